// The audio engine, one per process: captures the microphone, encodes it
// with Opus and hands it to every synchronised connection; decodes the voice
// the connections receive, buffers it per user against jitter and mixes it
// for playback. Uses SDL's audio devices (48 kHz, mono).
//
// Threads. Any thread may call the engine; it locks what it shares. Capture
// and playback run on SDL's audio threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "mumble/AudioSettings.h"

namespace mumble {
namespace detail {
struct AudioEngineAccess;
}

class AudioEngine {
public:
    static AudioEngine& shared();

    // Replaces the settings record. The bit rate, frames per packet, volume,
    // transmit type, boost and preprocessor apply from the next audio frame.
    void setSettings(const AudioSettings& settings);
    AudioSettings settings() const;

    // Opens the capture and playback devices with force transmit off. True
    // when both are open. A start while running does nothing and returns true.
    bool start();
    // Closes the devices and forgets buffered voice.
    void stop();
    bool isRunning() const;

    // With push-to-talk, voice is sent only while force transmit is on, and
    // received voice is dropped unplayed while it is on.
    void setForceTransmit(bool on);
    bool forceTransmit() const;
    // While muted, received voice is dropped unplayed; the microphone is not
    // affected.
    void setMuted(bool muted);
    bool isMuted() const;

    // True while the engine sends voice.
    bool isTransmitting() const;

    // The voice target of outgoing packets: 0 normal, 1-30 a registered
    // voice target, 31 the server's loopback (for diagnostics).
    void setVoiceTarget(std::uint8_t target);

    // Diagnostics: `capture` sees each buffer as the capture device delivers
    // it, `playback` each buffer as it is handed to the playback device (48 kHz
    // mono once resampled). Called on SDL's audio threads; empty to remove.
    // Set them while the engine is stopped.
    using AudioTap = std::function<void(const std::int16_t* samples, std::size_t count)>;
    void setTaps(AudioTap capture, AudioTap playback);

    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

private:
    friend struct detail::AudioEngineAccess;
    AudioEngine();
    ~AudioEngine();
    struct Impl;
    Impl* impl_;
};

}  // namespace mumble
