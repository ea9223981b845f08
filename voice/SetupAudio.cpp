/*
 * Registers the voice defaults, turns the user defaults into the voice library's audio settings
 * record, and drives the shared audio engine's start, transmit and mute switches. prepareVersion
 * installs the library hooks, enables Opus and hands audioSettings() to the engine; startEngine
 * and checkIFStartAudioNeeded start it; the talk switches only flip the engine's force-transmit
 * and mute flags. Each entry point that may be the first to touch the library calls
 * VoiceLibraryHooks::install, and only its first call installs.
 */
#include "voice/SetupAudio.h"

#include <map>
#include <string>

#include "framework/core/Log.h"
#include "mumble/AudioEngine.h"
#include "mumble/Version.h"
#include "platform/ios/NSUserDefaults.h"
#include "voice/VoiceLibraryHooks.h"

namespace {

constexpr const char* kTag = "SetupAudio";

using Value = ios::NSUserDefaults::Value;

// A function-local static, so the map is built once, on the first call, and kept for the process.
const std::map<std::string, Value>& voiceDefaults() {
    static const std::map<std::string, Value> defaults = {
        {"AudioOutputVolume", Value(1.0)},
        {"AudioVADAbove", Value(0.6)},
        {"AudioVADBelow", Value(0.3)},
        {"AudioVADKind", Value(std::string("amplitude"))},
        {"AudioTransmitMethod", Value(std::string("vad"))},
        {"AudioPreprocessor", Value(false)},
        {"AudioEchoCancel", Value(false)},
        {"AudioMicBoost", Value(1.0)},
        {"AudioQualityKind", Value(std::string("balanced"))},
        {"AudioSidetone", Value(false)},
        {"AudioSidetoneVolume", Value(1.0)},
        {"AudioSpeakerPhoneMode", Value(true)},
        {"AudioOpusCodecForceCELTMode", Value(true)},
        {"NetworkForceTCP", Value(false)},
        {"DefaultUserName", Value(std::string("MumbleUser"))},
    };
    return defaults;
}

}  // namespace

void SetupAudio::setupVersion() {
    prepareVersion();
    startEngine();
}

void SetupAudio::prepareVersion() {
    VoiceLibraryHooks::install();
    mumble::Version::setOpusEnabled(true);
    auto& defaults = ios::NSUserDefaults::standardUserDefaults();
    defaults.registerDefaults(voiceDefaults());
    // Stored rather than registered, so the mixer debug flag that audioSettings reads is true
    // after every setup.
    defaults.setBool(true, "AudioMixerDebug");
    // This must follow registerDefaults, because audioSettings reads keys that may hold only their
    // registered values.
    mumble::AudioEngine::shared().setSettings(audioSettings());
}

void SetupAudio::startEngine() {
    VoiceLibraryHooks::install();
    // A true return means the engine runs; only a failed start is logged.
    if (mumble::AudioEngine::shared().start()) return;
    fw::Log::error(kTag, "the audio engine did not start");
}

mumble::AudioSettings SetupAudio::audioSettings() {
    const auto& defaults = ios::NSUserDefaults::standardUserDefaults();
    mumble::AudioSettings s;
    s.codec = mumble::kCodecOpus;
    // Push-to-talk is fixed whatever "AudioTransmitMethod" holds, so nothing is sent until force
    // transmit is turned on.
    s.transmitType = mumble::kTransmitPushToTalk;
    // Any kind other than "snr", an absent key included, gives amplitude detection.
    s.vadKind = defaults.stringForKey("AudioVADKind") == "snr" ? mumble::kVadKindSignalToNoise
                                                                : mumble::kVadKindAmplitude;
    s.vadMax = defaults.floatForKey("AudioVADAbove");
    s.vadMin = defaults.floatForKey("AudioVADBelow");

    // An absent key becomes the empty string and so takes the custom branch below.
    const std::string quality = defaults.stringForKey("AudioQualityKind").value_or("");
    if (quality == "low") {
        s.quality = 16000;
        s.audioPerPacket = 6;
    } else if (quality == "balanced") {
        s.quality = 40000;
        s.audioPerPacket = 2;
    } else if (quality == "high" || quality == "opus") {
        s.quality = 72000;
        s.audioPerPacket = 1;
    } else {
        // Custom quality: the bitrate and frame count come from their own keys, which have no
        // registered default.
        s.quality = static_cast<std::int32_t>(defaults.integerForKey("AudioQualityBitrate"));
        s.audioPerPacket = static_cast<std::int32_t>(defaults.integerForKey("AudioQualityFrames"));
    }

    s.noiseSuppression = -42;
    s.amplification = 20.0f;
    s.jitterBufferSize = 0;
    s.volume = defaults.floatForKey("AudioOutputVolume");
    s.outputDelay = 0;
    s.micBoost = defaults.floatForKey("AudioMicBoost");
    s.enablePreprocessor = defaults.boolForKey("AudioPreprocessor");
    // Echo cancellation needs the preprocessor: with "AudioPreprocessor" false it stays off
    // whatever "AudioEchoCancel" holds.
    s.enableEchoCancellation = s.enablePreprocessor && defaults.boolForKey("AudioEchoCancel");
    s.enableSideTone = defaults.boolForKey("AudioSidetone");
    s.sidetoneVolume = defaults.floatForKey("AudioSidetoneVolume");
    s.enableComfortNoise = false;
    s.comfortNoiseLevel = 0.0f;
    s.enableVadGate = false;
    s.vadGateTimeSeconds = 0.0;
    // The speaker-phone key is inverted here, so its default true means the speaker is preferred
    // over the receiver.
    s.preferReceiverOverSpeaker = !defaults.boolForKey("AudioSpeakerPhoneMode");
    s.opusForceCELTMode = defaults.boolForKey("AudioOpusCodecForceCELTMode");
    s.audioMixerDebug = defaults.boolForKey("AudioMixerDebug");
    return s;
}

void SetupAudio::checkIFStartAudioNeeded() {
    if (mumble::AudioEngine::shared().isRunning()) return;
    fw::Log::log(kTag, "the audio engine is not running; starting it");
    // The hooks are installed before the start here too; startEngine's own install call then does
    // nothing.
    VoiceLibraryHooks::install();
    startEngine();
}

void SetupAudio::setTransmit(bool on) { mumble::AudioEngine::shared().setForceTransmit(on); }

void SetupAudio::setMute(bool on) { mumble::AudioEngine::shared().setMuted(on); }

// The engine is checked and started first, so force transmit is set on an engine that has been
// asked to run.
void SetupAudio::startSound() {
    checkIFStartAudioNeeded();
    mumble::AudioEngine::shared().setForceTransmit(true);
}

// The engine keeps running; only the sending of the microphone stops.
void SetupAudio::endSound() { mumble::AudioEngine::shared().setForceTransmit(false); }
