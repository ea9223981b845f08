// The capture side of the audio engine: 10 ms frames of 48 kHz mono audio
// in, client-to-server voice packets out.
//
// Per frame: microphone boost, the optional preprocessor (noise suppression,
// gain control, echo cancellation), the transmit decision (push-to-talk,
// voice activity or continuous), and Opus encoding of `audioPerPacket`
// frames into one packet. The last packet of a transmission carries the
// terminator flag. Used by one thread at a time (SDL's capture thread), except
// playbackReference, which the playback side calls.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ThreadAnnotations.h"
#include "mumble/AudioSettings.h"

struct OpusEncoder;
struct SpeexPreprocessState_;
struct SpeexEchoState_;

namespace mumble::detail {

inline constexpr int kSampleRate = 48000;
inline constexpr int kFrameSamples = 480;  // 10 ms

// The frames per packet that Opus can encode as one frame (10, 20, 40 or
// 60 ms), nearest below the setting (at least one).
int framesPerPacket(int setting);

class AudioInput {
public:
    struct Context {
        AudioSettings settings;
        bool forceTransmit = false;
        bool opusEnabled = true;
        std::uint8_t target = 0;
        std::uint32_t maxBandwidth = 0;  // the server's limit in bits/s; 0 when unknown
    };
    using PacketSink = std::function<void(const std::string& packet)>;
    using TransmitSink = std::function<void(bool transmitting)>;
    using SidetoneSink = std::function<void(const std::int16_t* frame, float volume)>;

    AudioInput(PacketSink packets, TransmitSink transmit, SidetoneSink sidetone = {});
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Takes any number of samples; full frames are processed at once.
    void feed(const std::int16_t* samples, std::size_t count, const Context& context);
    // Ends a transmission in progress (with its terminating packet).
    void stopTransmitting(const Context& context);
    bool isTransmitting() const { return transmitting_; }
    // A played frame, the reference for echo cancellation.
    void playbackReference(const std::int16_t* frame) EXCLUDES(echoMutex_);

    // The bit rate used for `settings` under a server limit (0: none): the
    // setting, lowered so that audio and packet overhead fit the limit.
    static int effectiveBitrate(const AudioSettings& settings, std::uint32_t maxBandwidth);

private:
    void processFrame(std::int16_t* frame, const Context& context);
    bool decideTransmit(const std::int16_t* frame, const Context& context);
    void configure(const Context& context);
    void encodeAndSend(const Context& context, bool terminator);

    PacketSink packets_;
    TransmitSink transmit_;
    SidetoneSink sidetone_;
    std::vector<std::int16_t> pending_;  // samples not yet a full frame
    std::vector<std::int16_t> packet_;   // frames of the packet being gathered

    OpusEncoder* encoder_ = nullptr;
    int encoderApplication_ = 0;
    int encoderBitrate_ = -1;
    SpeexPreprocessState_* preprocessor_ = nullptr;
    int preprocessorSuppression_ = 0;
    float preprocessorAmplification_ = 0;
    Mutex echoMutex_;
    SpeexEchoState_* echo_ GUARDED_BY(echoMutex_) = nullptr;

    bool transmitting_ = false;
    bool voiceActive_ = false;
    int holdFrames_ = 0;  // voice activity hang-over left, in frames
    std::uint64_t sequence_ = 0;
};

}  // namespace mumble::detail
