#include "AudioMixer.h"

#include <opus/opus.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <string>

#include "AudioInput.h"
#include "Internal.h"
#include "SequenceTimeline.h"
#include "ThreadAnnotations.h"

namespace mumble::detail {
namespace {

constexpr int kMaxFrameSamples = kSampleRate * 120 / 1000;  // Opus's longest frame
// A stream that had nothing to play for this many 10 ms ticks in a row ends.
constexpr int kMaxMissing = 50;

}  // namespace

struct AudioMixer::Stream {
    Stream() {
        jitter = jitter_buffer_init(kFrameSamples);
        int error = 0;
        decoder = opus_decoder_create(kSampleRate, 1, &error);
        if (error != OPUS_OK) decoder = nullptr;
    }
    ~Stream() {
        if (jitter != nullptr) jitter_buffer_destroy(jitter);
        if (decoder != nullptr) opus_decoder_destroy(decoder);
    }
    JitterBuffer* jitter = nullptr;
    OpusDecoder* decoder = nullptr;
    SequenceTimeline timeline;
    std::vector<float> samples;  // decoded, not yet played
    std::size_t played = 0;
    bool started = false;
    bool terminated = false;  // the transmission's last packet was played
    int missing = 0;
};

AudioMixer::AudioMixer() = default;
AudioMixer::~AudioMixer() = default;

void AudioMixer::receive(std::uint64_t source, const VoicePacket& packet, const Options& options) {
    if (packet.type != VoiceType::Opus || packet.audio.empty()) return;
    const int samples = opus_packet_get_nb_samples(packet.audio.data(), static_cast<opus_int32>(packet.audio.size()),
                                                   kSampleRate);
    if (samples <= 0 || samples > kMaxFrameSamples) return;

    MutexLock lock(mutex_);
    auto& slot = streams_[{source, packet.session}];
    if (slot && slot->terminated) {
        // A new transmission while the last one still plays out.
        jitter_buffer_reset(slot->jitter);
        slot->timeline.restart();
        slot->terminated = false;
        slot->started = false;
        slot->missing = 0;
    }
    if (!slot) {
        slot = std::make_unique<Stream>();
        if (slot->jitter == nullptr || slot->decoder == nullptr) {
            streams_.erase({source, packet.session});
            return;
        }
        spx_int32_t margin = options.jitterFrames * kFrameSamples;
        jitter_buffer_ctl(slot->jitter, JITTER_BUFFER_SET_MARGIN, &margin);
        slot->samples.assign(static_cast<std::size_t>(std::max(0, options.delayFrames) * kFrameSamples), 0.0f);
    }
    JitterBufferPacket entry{};
    entry.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(packet.audio.data()));
    entry.len = static_cast<spx_uint32_t>(packet.audio.size());
    entry.timestamp = slot->timeline.place(packet.sequence, samples);
    entry.span = static_cast<spx_uint32_t>(samples);
    entry.user_data = packet.terminator ? 1 : 0;
    jitter_buffer_put(slot->jitter, &entry);
}

void AudioMixer::pull(Stream& stream, float* sum) {
    // The jitter buffer runs in 10 ms ticks: a packet is taken from it only
    // when the decoded samples run short, and otherwise it learns how much
    // is still buffered here, so that it can tell late packets from early ones.
    const auto buffered = [&stream] { return stream.samples.size() - stream.played; };
    if (buffered() < static_cast<std::size_t>(kFrameSamples) && !stream.terminated) {
        stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(stream.played));
        stream.played = 0;
        if (!stream.started) {
            spx_int32_t available = 0;
            jitter_buffer_ctl(stream.jitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &available);
            stream.started = available > 0;
        }
        if (stream.started) takePacket(stream);
    } else if (stream.started && !stream.terminated) {
        jitter_buffer_remaining_span(stream.jitter, static_cast<spx_uint32_t>(buffered() - kFrameSamples));
    }
    const std::size_t take = std::min(buffered(), static_cast<std::size_t>(kFrameSamples));
    for (std::size_t i = 0; i < take; ++i) sum[i] += stream.samples[stream.played + i];
    stream.played += take;
}

void AudioMixer::takePacket(Stream& stream) {
    char data[1500];
    JitterBufferPacket packet{};
    packet.data = data;
    packet.len = sizeof data;
    spx_int32_t offset = 0;
    const int result = jitter_buffer_get(stream.jitter, &packet, kFrameSamples, &offset);
    jitter_buffer_tick(stream.jitter);

    float decoded[kMaxFrameSamples];
    if (result == JITTER_BUFFER_OK) {
        const int count = opus_decode_float(stream.decoder, reinterpret_cast<const unsigned char*>(packet.data),
                                            static_cast<opus_int32>(packet.len), decoded, kMaxFrameSamples, 0);
        // The packet may start before the buffer's play position (the buffer
        // skips ahead to shed delay, e.g. when the sender's clock runs fast):
        // its first samples are then dropped. One that starts after it leaves
        // a gap, which stays silent.
        if (offset > 0) stream.samples.insert(stream.samples.end(), static_cast<std::size_t>(offset), 0.0f);
        const int skip = std::clamp(-offset, 0, std::max(count, 0));
        if (count > skip) stream.samples.insert(stream.samples.end(), decoded + skip, decoded + count);
        stream.missing = 0;
        if (packet.user_data != 0) stream.terminated = true;
        return;
    }
    if (result == JITTER_BUFFER_MISSING && ++stream.missing > kMaxMissing) {
        stream.terminated = true;  // the speaker went away without a last packet
        return;
    }
    // Lost, late, or more buffering wanted (an insertion of packet.span):
    // let the decoder conceal the gap, 10 ms at a time.
    const int span = result == JITTER_BUFFER_INSERTION ? static_cast<int>(packet.span) : kFrameSamples;
    for (int done = 0; done < std::min(span, kMaxFrameSamples); done += kFrameSamples) {
        const int count = opus_decode_float(stream.decoder, nullptr, 0, decoded, kFrameSamples, 0);
        if (count <= 0) break;
        stream.samples.insert(stream.samples.end(), decoded, decoded + count);
    }
}

void AudioMixer::mix(std::int16_t* out, float volume) {
    sum_.assign(kFrameSamples, 0.0f);
    {
        MutexLock lock(mutex_);
        for (auto it = streams_.begin(); it != streams_.end();) {
            Stream& stream = *it->second;
            pull(stream, sum_.data());
            if (stream.terminated && stream.played == stream.samples.size()) {
                it = streams_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int i = 0; i < kFrameSamples; ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(sum_[i] * volume * 32768.0f, -32768.0f, 32767.0f));
    }
}

void AudioMixer::sourceEnded(std::uint64_t source) {
    MutexLock lock(mutex_);
    std::erase_if(streams_, [source](const auto& entry) { return entry.first.first == source; });
}

void AudioMixer::clear() {
    MutexLock lock(mutex_);
    streams_.clear();
}

std::size_t AudioMixer::streamCount() const {
    MutexLock lock(mutex_);
    return streams_.size();
}

}  // namespace mumble::detail
