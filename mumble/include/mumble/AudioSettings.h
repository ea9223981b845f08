// The audio settings record that the host hands to the audio engine.
#pragma once

#include <cstdint>

namespace mumble {

inline constexpr std::int32_t kCodecSpeex = 0;
inline constexpr std::int32_t kCodecCELT = 1;
inline constexpr std::int32_t kCodecOpus = 2;

inline constexpr std::int32_t kTransmitVoiceActivity = 0;
inline constexpr std::int32_t kTransmitPushToTalk = 1;
inline constexpr std::int32_t kTransmitContinuous = 2;

inline constexpr std::int32_t kVadKindSignalToNoise = 0;
inline constexpr std::int32_t kVadKindAmplitude = 1;

struct AudioSettings {
    std::int32_t codec = kCodecOpus;  // only Opus is encoded
    std::int32_t transmitType = kTransmitPushToTalk;
    std::int32_t vadKind = kVadKindAmplitude;
    float vadMax = 0.6f;  // voice activity starts above this level (0..1)
    float vadMin = 0.3f;  // and ends below this one
    std::int32_t quality = 40000;       // encoder bit rate, bits per second (0: the encoder's choice)
    std::int32_t audioPerPacket = 2;    // 10 ms frames per packet: 1, 2, 4 or 6
    std::int32_t noiseSuppression = -42;  // dB, for the preprocessor
    float amplification = 20.0f;        // the preprocessor's largest gain (factor)
    std::int32_t jitterBufferSize = 0;  // extra playback buffering, in 10 ms frames
    float volume = 1.0f;                // playback volume factor
    std::int32_t outputDelay = 0;       // extra output buffering, in 10 ms frames
    float micBoost = 1.0f;              // capture gain factor
    bool enablePreprocessor = false;    // noise suppression and gain control
    bool enableEchoCancellation = false;  // needs the preprocessor
    bool enableSideTone = false;        // hear one's own voice while sending
    float sidetoneVolume = 1.0f;
    bool enableComfortNoise = false;    // faint noise under the playback
    float comfortNoiseLevel = 0.0f;     // its level (0..1 of full scale)
    bool enableVadGate = false;         // voice activity: keep sending a while after the voice ends
    double vadGateTimeSeconds = 0.0;    // for this long
    bool preferReceiverOverSpeaker = false;  // a phone's audio route; SDL's devices have no choice
    bool opusForceCELTMode = true;      // Opus in its low-delay (CELT-only) mode
    bool audioMixerDebug = false;       // kept for the host; the engine has no mixer diagnostics
};

}  // namespace mumble
