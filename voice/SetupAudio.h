// The voice audio settings and the talk switches: prepares the voice-chat
// library's audio engine before every voice connection, and switches
// push-to-talk and mute during a session.
//
// The settings live in the platform's user defaults (standard store).
// setupVersion() registers their defaults, reads them back into the
// library's audio settings record and starts the audio engine. Two choices
// are fixed: the Opus codec and push-to-talk transmission, so after
// setupVersion() the user is silent until setTransmit(true).
//
// Keys (registered default): "AudioOutputVolume" (1.0), "AudioVADAbove"
// (0.6), "AudioVADBelow" (0.3), "AudioVADKind" ("amplitude"),
// "AudioTransmitMethod" ("vad"), "AudioPreprocessor" (false),
// "AudioEchoCancel" (false), "AudioMicBoost" (1.0), "AudioQualityKind"
// ("balanced"), "AudioSidetone" (false), "AudioSidetoneVolume" (1.0),
// "AudioSpeakerPhoneMode" (true), "AudioOpusCodecForceCELTMode" (true),
// "NetworkForceTCP" (false), "DefaultUserName" ("MumbleUser"); read without
// a default: "AudioQualityBitrate", "AudioQualityFrames" (0 when absent) and
// "AudioMixerDebug", which setupVersion() stores as true.
//
// No state of its own. Threads: the host calls it on the render thread; the
// audio engine locks what it shares.
#pragma once

#include "mumble/AudioSettings.h"

class SetupAudio {
public:
    SetupAudio() = delete;

    // Enables Opus, registers the defaults, stores "AudioMixerDebug" true,
    // hands the audio engine the record of audioSettings() and starts it
    // (a start while it runs keeps it running as it is): prepareVersion(),
    // then startEngine().
    static void setupVersion();
    // setupVersion() without the engine start: everything a connection
    // reads when it authenticates (the Opus flag) is set on return.
    static void prepareVersion();
    // Starts the audio engine (a start while it runs keeps it running as it
    // is); a failure is logged.
    static void startEngine();

    // The audio settings record that the user defaults give now.
    static mumble::AudioSettings audioSettings();

    // Starts the audio engine when it is not running (logged).
    static void checkIFStartAudioNeeded();
    // Push-to-talk pressed (true) or released: while on, the microphone is
    // sent and received voice is dropped unplayed.
    static void setTransmit(bool on);
    // While on, received voice is dropped unplayed; the microphone is not
    // affected.
    static void setMute(bool on);
    // The counterpart of endSound: makes sure the audio engine runs, then
    // turns force transmit on, so the microphone is sent.
    static void startSound();
    // Turns force transmit off: the microphone is no longer sent.
    static void endSound();
};
