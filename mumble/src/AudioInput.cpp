/*
 * Turns captured 48 kHz mono audio into Opus voice packets. feed cuts the samples into 480-sample
 * frames and runs each one through configure, which rebuilds the encoder, preprocessor and echo
 * canceller only when the settings ask for it. Each frame then gets mic boost, echo cancellation,
 * preprocessing and the transmit decision. While transmitting, frames are gathered until a
 * packet's worth is encoded and handed to the packet sink with a sequence number counted in
 * frames. Transmit start and end go to the transmit sink, and the end also sends a packet flagged
 * as the terminator.
 */
#include "AudioInput.h"

#include <opus/opus.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

#include "Internal.h"
#include "ThreadAnnotations.h"
#include "VoicePacket.h"

namespace mumble::detail {
namespace {

// Size of the output buffer for one encode call.
constexpr int kMaxOpusBytes = 1275;
// Bytes around each packet's audio on the wire: IPv4 and UDP headers,
// encryption header, voice header (type, sequence, length).
constexpr int kPacketOverheadBytes = 20 + 8 + 4 + 5;
// The lowest bit rate that a server limit can push the encoder down to.
constexpr int kMinBitrate = 8000;

// The frame's peak as a level from 0 (-96 dBFS and below) to 1 (full scale).
float amplitudeLevel(const std::int16_t* frame) {
    // Starting at 1 keeps log10 off zero. Peak 32768 gives 0 dBFS, level 1; peak 16384 gives about
    // -6 dBFS, level 0.94; peak 1 gives about -90.3 dBFS, level 0.06.
    int peak = 1;
    for (int i = 0; i < kFrameSamples; ++i) peak = std::max(peak, std::abs(static_cast<int>(frame[i])));
    const float dbfs = 20.0f * std::log10(static_cast<float>(peak) / 32768.0f);
    return std::clamp((dbfs + 96.0f) / 96.0f, 0.0f, 1.0f);
}

}  // namespace

// 10 becomes 6, 5 becomes 4, 3 becomes 2, and 1, 0 or any negative value becomes 1.
int framesPerPacket(int setting) {
    if (setting >= 6) return 6;
    if (setting >= 4) return 4;
    if (setting >= 2) return 2;
    return 1;
}

// audioPerPacket 2 gives 50 packets/s and 50 * 37 * 8 = 14800 bit/s of overhead. A limit of 72000
// leaves 57200, so quality 64000 drops to 57200, and quality 0 or less also becomes 57200. Without
// a limit the quality is returned unchanged.
int AudioInput::effectiveBitrate(const AudioSettings& settings, std::uint32_t maxBandwidth) {
    const int frames = framesPerPacket(settings.audioPerPacket);
    int bitrate = settings.quality;
    if (maxBandwidth > 0) {
        const int packetsPerSecond = 100 / frames;
        const int audioBudget = static_cast<int>(maxBandwidth) - packetsPerSecond * kPacketOverheadBytes * 8;
        const int limit = std::max(kMinBitrate, audioBudget);
        bitrate = bitrate <= 0 ? limit : std::min(bitrate, limit);
    }
    return bitrate;
}

AudioInput::AudioInput(PacketSink packets, TransmitSink transmit, SidetoneSink sidetone)
    : packets_(std::move(packets)), transmit_(std::move(transmit)), sidetone_(std::move(sidetone)) {}

AudioInput::~AudioInput() {
    if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
    if (preprocessor_ != nullptr) speex_preprocess_state_destroy(preprocessor_);
    if (echo_ != nullptr) speex_echo_state_destroy(echo_);
}

void AudioInput::configure(const Context& context) {
    const AudioSettings& s = context.settings;
    const int application = s.opusForceCELTMode ? OPUS_APPLICATION_RESTRICTED_LOWDELAY : OPUS_APPLICATION_VOIP;
    // The encoder is rebuilt only when it is missing or the application mode changed. Rebuilding
    // sets the cached bitrate to -1, so the rate is applied again below; VBR is turned off on each
    // new encoder.
    if (encoder_ == nullptr || application != encoderApplication_) {
        if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
        int error = 0;
        encoder_ = opus_encoder_create(kSampleRate, 1, application, &error);
        // encoder_ stays null, so processFrame does not transmit, and the next frame's configure
        // tries again.
        if (error != OPUS_OK) {
            encoder_ = nullptr;
            logError(kAudioTag, std::string("cannot create the Opus encoder: ") + opus_strerror(error));
            return;
        }
        encoderApplication_ = application;
        encoderBitrate_ = -1;
        opus_encoder_ctl(encoder_, OPUS_SET_VBR(0));
    }
    const int bitrate = effectiveBitrate(s, context.maxBandwidth);
    if (bitrate != encoderBitrate_) {
        // A bitrate of 0 or less leaves the choice to Opus.
        opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate > 0 ? bitrate : OPUS_AUTO));
        encoderBitrate_ = bitrate;
    }

    const bool wantPreprocessor = s.enablePreprocessor;
    if (wantPreprocessor && preprocessor_ == nullptr) {
        preprocessor_ = speex_preprocess_state_init(kFrameSamples, kSampleRate);
        int on = 1;
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_AGC, &on);
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_VAD, &on);
        preprocessorSuppression_ = 1;  // forces the settings below
        preprocessorAmplification_ = -1;
    } else if (!wantPreprocessor && preprocessor_ != nullptr) {
        speex_preprocess_state_destroy(preprocessor_);
        preprocessor_ = nullptr;
    }
    if (preprocessor_ != nullptr) {
        if (preprocessorSuppression_ != s.noiseSuppression) {
            int suppression = s.noiseSuppression;
            speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppression);
            preprocessorSuppression_ = s.noiseSuppression;
        }
        if (preprocessorAmplification_ != s.amplification) {
            // amplification is a linear factor given to the preprocessor in dB, with a floor of 0:
            // 10 becomes 20 dB, and 0.5 becomes 0.
            int maxGain = static_cast<int>(20.0f * std::log10(std::max(1.0f, s.amplification)));
            speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &maxGain);
            preprocessorAmplification_ = s.amplification;
        }
    }

    // Echo state is shared with the playback thread's playbackReference, so it is built and
    // destroyed under echoMutex_. It exists only with the preprocessor, which is linked to it, and
    // its filter spans kSampleRate / 10 = 4800 samples (100 ms).
    MutexLock lock(echoMutex_);
    const bool wantEcho = wantPreprocessor && s.enableEchoCancellation;
    if (wantEcho && echo_ == nullptr) {
        echo_ = speex_echo_state_init(kFrameSamples, kSampleRate / 10);
        int rate = kSampleRate;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    } else if (!wantEcho && echo_ != nullptr) {
        // Unlinking first leaves the preprocessor holding no pointer to the freed echo state.
        if (preprocessor_ != nullptr) speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_ECHO_STATE, nullptr);
        speex_echo_state_destroy(echo_);
        echo_ = nullptr;
    }
}

// Frames are processed in place inside pending_, and any remainder under one frame waits for the
// next call: 1000 new samples with nothing pending make two frames and leave 40.
void AudioInput::feed(const std::int16_t* samples, std::size_t count, const Context& context) {
    pending_.insert(pending_.end(), samples, samples + count);
    std::size_t used = 0;
    while (pending_.size() - used >= static_cast<std::size_t>(kFrameSamples)) {
        processFrame(pending_.data() + used, context);
        used += kFrameSamples;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

// Called on the playback thread; ignored while echo cancellation is off.
void AudioInput::playbackReference(const std::int16_t* frame) {
    MutexLock lock(echoMutex_);
    if (echo_ != nullptr) speex_echo_playback(echo_, frame);
}

void AudioInput::processFrame(std::int16_t* frame, const Context& context) {
    // configure runs on every frame, so a settings change takes effect from the next frame.
    configure(context);
    const AudioSettings& s = context.settings;
    if (s.micBoost != 1.0f) {
        for (int i = 0; i < kFrameSamples; ++i) {
            frame[i] = static_cast<std::int16_t>(std::clamp(frame[i] * s.micBoost, -32768.0f, 32767.0f));
        }
    }
    {
        MutexLock lock(echoMutex_);
        if (echo_ != nullptr) {
            std::int16_t cleaned[kFrameSamples];
            speex_echo_capture(echo_, frame, cleaned);
            std::copy(cleaned, cleaned + kFrameSamples, frame);
        }
    }
    if (preprocessor_ != nullptr) speex_preprocess_run(preprocessor_, frame);

    // Sending also needs a working encoder and Opus enabled. On a start the encoder state and the
    // gathered frames are reset, so the first packet carries nothing from an earlier transmission.
    const bool transmit = decideTransmit(frame, context) && encoder_ != nullptr && context.opusEnabled;
    if (transmit && !transmitting_) {
        transmitting_ = true;
        opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
        packet_.clear();
        if (transmit_) transmit_(true);
    } else if (!transmit && transmitting_) {
        stopTransmitting(context);
    }
    // Sidetone and frame gathering happen only while transmitting.
    if (!transmitting_) return;

    if (s.enableSideTone && sidetone_) sidetone_(frame, s.sidetoneVolume);
    packet_.insert(packet_.end(), frame, frame + kFrameSamples);
    // audioPerPacket 2 gathers 960 samples, so one packet goes out every 20 ms.
    if (packet_.size() >= static_cast<std::size_t>(framesPerPacket(s.audioPerPacket) * kFrameSamples)) {
        encodeAndSend(context, false);
    }
}

// Push-to-talk follows forceTransmit, and continuous always sends. Otherwise voice activity uses
// hysteresis: a level at or above vadMax turns it on and reloads the hold, a level between vadMin
// and vadMax keeps the current state, and below vadMin the hold counts down before it turns off. A
// hold of 0.25 s is 25 frames.
bool AudioInput::decideTransmit(const std::int16_t* frame, const Context& context) {
    const AudioSettings& s = context.settings;
    switch (s.transmitType) {
        case kTransmitPushToTalk: return context.forceTransmit;
        case kTransmitContinuous: return true;
        default: break;
    }
    float level = amplitudeLevel(frame);
    // With the preprocessor present, signal-to-noise detection uses its speech probability in
    // percent in place of the amplitude.
    if (s.vadKind == kVadKindSignalToNoise && preprocessor_ != nullptr) {
        int probability = 0;
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_GET_PROB, &probability);
        level = static_cast<float>(probability) / 100.0f;
    }
    if (level >= s.vadMax) {
        voiceActive_ = true;
        holdFrames_ = s.enableVadGate ? static_cast<int>(s.vadGateTimeSeconds * 100.0) : 0;
    } else if (level < s.vadMin) {
        if (holdFrames_ > 0) {
            --holdFrames_;
        } else {
            voiceActive_ = false;
        }
    }
    // forceTransmit also sends under voice activity detection.
    return voiceActive_ || context.forceTransmit;
}

// A short packet, such as a terminator cut off mid-packet, is padded with silence to the full
// frame count. The gathered frames are dropped even when encoding fails, but the sequence advances
// only after a successful encode, by the packet's frame count: 2-frame packets carry 0, 2, 4, and
// so on.
void AudioInput::encodeAndSend(const Context& context, bool terminator) {
    const int frames = framesPerPacket(context.settings.audioPerPacket);
    packet_.resize(static_cast<std::size_t>(frames * kFrameSamples), 0);  // a short last packet is padded
    unsigned char opus[kMaxOpusBytes];
    const int length = opus_encode(encoder_, packet_.data(), frames * kFrameSamples, opus, kMaxOpusBytes);
    packet_.clear();
    if (length < 0) {
        logError(kAudioTag, std::string("Opus encoding failed: ") + opus_strerror(length));
        return;
    }
    if (packets_) {
        packets_(encodeOpusPacket(context.target, sequence_, {opus, static_cast<std::size_t>(length)}, terminator));
    }
    sequence_ += static_cast<std::uint64_t>(frames);
}

// Does nothing unless transmitting. It clears voiceActive_, so voice activity must reach vadMax
// again before sending resumes.
void AudioInput::stopTransmitting(const Context& context) {
    if (!transmitting_) return;
    if (encoder_ != nullptr) encodeAndSend(context, true);
    transmitting_ = false;
    voiceActive_ = false;
    if (transmit_) transmit_(false);
}

}  // namespace mumble::detail
