// The playback side of the audio engine: one stream per speaking user, each
// with its own jitter buffer (speexdsp) and Opus decoder, mixed into 10 ms
// frames of 48 kHz mono audio. Packets are timed by their own duration and
// the sender's way of counting sequence numbers (SequenceTimeline), so 10,
// 20, 40 and 60 ms packets play without gaps from any sender.
//
// `receive` and `sourceEnded` come from connection threads, `mix` from SDL's
// playback thread; the mixer locks its streams.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ThreadAnnotations.h"
#include "VoicePacket.h"

struct JitterBuffer_;
struct OpusDecoder;

namespace mumble::detail {

class AudioMixer {
public:
    struct Options {
        int jitterFrames = 0;   // extra buffering, in 10 ms frames
        int delayFrames = 0;    // silence before each new stream, in 10 ms frames
    };

    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Buffers an Opus packet from user `session` of connection `source`.
    void receive(std::uint64_t source, const VoicePacket& packet, const Options& options);
    void sourceEnded(std::uint64_t source) EXCLUDES(mutex_);
    void clear() EXCLUDES(mutex_);

    // Mixes the next 10 ms of every stream into `out` (480 samples), scaled
    // by `volume`. Silence when nobody speaks.
    void mix(std::int16_t* out, float volume);
    std::size_t streamCount() const EXCLUDES(mutex_);

private:
    struct Stream;
    using Key = std::pair<std::uint64_t, std::uint32_t>;
    // Adds the stream's next 10 ms to `sum`.
    void pull(Stream& stream, float* sum);
    // Takes the next packet (or a concealment) from the stream's jitter buffer.
    void takePacket(Stream& stream);

    mutable Mutex mutex_;
    std::map<Key, std::unique_ptr<Stream>> streams_ GUARDED_BY(mutex_);
    std::vector<float> sum_;
};

}  // namespace mumble::detail
