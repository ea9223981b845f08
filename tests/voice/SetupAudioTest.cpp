// The voice audio settings: the record the user defaults give, the
// registered defaults, and the talk switches on a running audio engine
// (SDL's dummy audio driver).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "mumble/AudioEngine.h"
#include "mumble/Version.h"
#include "tests/support/LogCapture.h"
#include "tests/voice/support/Sandbox.h"
#include "voice/SetupAudio.h"

namespace krtest {
namespace {

using Value = ios::NSUserDefaults::Value;

// Each test runs in the sandbox that SandboxTest provides, with SDL on its dummy audio driver, so
// the shared audio engine can start without sound hardware.
class SetupAudioTest : public SandboxTest {
protected:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        SandboxTest::SetUp();
    }

    // What setupVersion hands the audio engine.
    static mumble::AudioSettings setUp() {
        // setupVersion both prepares the settings and starts the engine (the two-step test splits
        // these), so the returned record is what a running engine holds after one full setup.
        SetupAudio::setupVersion();
        return mumble::AudioEngine::shared().settings();
    }
};

TEST_F(SetupAudioTest, EmptyStoreGivesTheRegisteredDefaults) {
    // Opus is switched off first, so the later check that it is on shows that setupVersion turned
    // it on.
    mumble::Version::setOpusEnabled(false);
    const mumble::AudioSettings s = setUp();

    EXPECT_EQ(s.codec, mumble::kCodecOpus);
    EXPECT_EQ(s.transmitType, mumble::kTransmitPushToTalk);
    EXPECT_FLOAT_EQ(s.volume, 1.0f);
    EXPECT_FLOAT_EQ(s.vadMax, 0.6f);
    EXPECT_FLOAT_EQ(s.vadMin, 0.3f);
    EXPECT_EQ(s.vadKind, 1);
    EXPECT_EQ(s.quality, 40000);
    EXPECT_EQ(s.audioPerPacket, 2);
    EXPECT_EQ(s.noiseSuppression, -42);
    EXPECT_FLOAT_EQ(s.amplification, 20.0f);
    EXPECT_EQ(s.jitterBufferSize, 0);
    EXPECT_EQ(s.outputDelay, 0);
    EXPECT_FLOAT_EQ(s.micBoost, 1.0f);
    EXPECT_FALSE(s.enablePreprocessor);
    EXPECT_FALSE(s.enableEchoCancellation);
    EXPECT_FALSE(s.enableSideTone);
    EXPECT_FLOAT_EQ(s.sidetoneVolume, 1.0f);
    EXPECT_FALSE(s.enableComfortNoise);
    EXPECT_EQ(s.comfortNoiseLevel, 0.0f);
    EXPECT_FALSE(s.enableVadGate);
    EXPECT_EQ(s.vadGateTimeSeconds, 0.0);
    EXPECT_FALSE(s.preferReceiverOverSpeaker);
    // With nothing stored, both of these come out true, unlike the other switches, which stay off.
    EXPECT_TRUE(s.opusForceCELTMode);
    EXPECT_TRUE(s.audioMixerDebug);

    EXPECT_TRUE(mumble::Version::isOpusEnabled());
    auto& engine = mumble::AudioEngine::shared();
    EXPECT_TRUE(engine.isRunning());
    // The default transmit type is push-to-talk, so a freshly started engine does not force
    // transmission.
    EXPECT_FALSE(engine.forceTransmit());  // silent until push-to-talk
}

// setupVersion in two steps: the settings first, the engine's start after.
TEST_F(SetupAudioTest, PrepareSetsTheSettingsAndStartEngineStartsIt) {
    auto& engine = mumble::AudioEngine::shared();
    // The engine is stopped first, so the test can show that prepareVersion alone leaves it
    // stopped.
    engine.stop();
    mumble::Version::setOpusEnabled(false);
    // A stored "high" quality kind shows up as 72000 below, which shows that prepareVersion reads
    // the store rather than only the defaults.
    ios::NSUserDefaults::standardUserDefaults().setObject(Value(std::string("high")), "AudioQualityKind");

    SetupAudio::prepareVersion();
    EXPECT_TRUE(mumble::Version::isOpusEnabled());
    EXPECT_EQ(engine.settings().quality, 72000);
    EXPECT_TRUE(engine.settings().audioMixerDebug);
    EXPECT_FALSE(engine.isRunning());

    SetupAudio::startEngine();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(engine.forceTransmit());
    // A second call on a running engine leaves it running, with no restart visible to the caller.
    SetupAudio::startEngine();  // running: kept as it is
    EXPECT_TRUE(engine.isRunning());
}

// The registered defaults answer reads through the standard store, yet a reopened store holds none
// of them. Only AudioMixerDebug is written back, as true, even over a stored false.
TEST_F(SetupAudioTest, DefaultsAreRegisteredNotStoredExceptTheMixerDebugFlag) {
    auto& defaults = ios::NSUserDefaults::standardUserDefaults();
    defaults.setBool(false, "AudioMixerDebug");
    setUp();

    EXPECT_EQ(defaults.stringForKey("DefaultUserName"), "MumbleUser");
    EXPECT_EQ(defaults.stringForKey("AudioTransmitMethod"), "vad");
    EXPECT_FALSE(defaults.boolForKey("NetworkForceTCP"));

    // reopenedDefaults gives the store as read again, so only values that were actually written
    // appear there.
    auto& next = reopenedDefaults();
    EXPECT_EQ(next.objectForKey("AudioMixerDebug"), Value(true));
    for (const char* key : {"AudioQualityKind", "AudioOutputVolume", "DefaultUserName", "NetworkForceTCP"}) {
        EXPECT_FALSE(next.objectForKey(key).has_value()) << key;
    }
}

// Each case stores only its own keys and then checks the record that setUp returns.
TEST_F(SetupAudioTest, StoredValuesShapeTheRecord) {
    struct Case {
        const char* name;
        std::map<std::string, Value> stored;
        std::function<void(const mumble::AudioSettings&)> check;
    };
    // Worked results: echo cancelling turns on only when the preprocessor is on too. An unknown
    // quality kind gives 0/0 unless a bitrate and a frame count are stored; with 24000 and 4
    // stored, it uses those. "High" with a capital letter counts as unknown, because the kind is
    // compared exactly. An unknown VAD kind gives 1, the same as "amplitude".
    const Case cases[] = {
        {"EchoCancelNeedsThePreprocessor", {{"AudioEchoCancel", Value(true)}},
         [](const auto& s) {
             EXPECT_FALSE(s.enablePreprocessor);
             EXPECT_FALSE(s.enableEchoCancellation);
         }},
        {"EchoCancelWithThePreprocessor", {{"AudioEchoCancel", Value(true)}, {"AudioPreprocessor", Value(true)}},
         [](const auto& s) {
             EXPECT_TRUE(s.enablePreprocessor);
             EXPECT_TRUE(s.enableEchoCancellation);
         }},
        {"Low", {{"AudioQualityKind", Value(std::string("low"))}},
         [](const auto& s) {
             EXPECT_EQ(s.quality, 16000);
             EXPECT_EQ(s.audioPerPacket, 6);
         }},
        {"High", {{"AudioQualityKind", Value(std::string("high"))}},
         [](const auto& s) {
             EXPECT_EQ(s.quality, 72000);
             EXPECT_EQ(s.audioPerPacket, 1);
         }},
        {"OpusIsHigh", {{"AudioQualityKind", Value(std::string("opus"))}},
         [](const auto& s) {
             EXPECT_EQ(s.quality, 72000);
             EXPECT_EQ(s.audioPerPacket, 1);
             EXPECT_EQ(s.codec, mumble::kCodecOpus);
         }},
        {"UnknownKindWithoutBitRateOrFrames", {{"AudioQualityKind", Value(std::string("custom"))}},
         [](const auto& s) {
             EXPECT_EQ(s.quality, 0);
             EXPECT_EQ(s.audioPerPacket, 0);
         }},
        {"UnknownKindWithBitRateAndFrames",
         {{"AudioQualityKind", Value(std::string("custom"))},
          {"AudioQualityBitrate", Value(std::int64_t{24000})},
          {"AudioQualityFrames", Value(std::int64_t{4})}},
         [](const auto& s) {
             EXPECT_EQ(s.quality, 24000);
             EXPECT_EQ(s.audioPerPacket, 4);
         }},
        {"KindIsComparedExactly", {{"AudioQualityKind", Value(std::string("High"))}},
         [](const auto& s) { EXPECT_EQ(s.quality, 0); }},
        {"Snr", {{"AudioVADKind", Value(std::string("snr"))}}, [](const auto& s) { EXPECT_EQ(s.vadKind, 0); }},
        {"Amplitude", {{"AudioVADKind", Value(std::string("amplitude"))}},
         [](const auto& s) { EXPECT_EQ(s.vadKind, 1); }},
        {"UnknownVadKind", {{"AudioVADKind", Value(std::string("loudness"))}},
         [](const auto& s) { EXPECT_EQ(s.vadKind, 1); }},
        {"Receiver", {{"AudioSpeakerPhoneMode", Value(false)}},
         [](const auto& s) { EXPECT_TRUE(s.preferReceiverOverSpeaker); }},
        {"Levels",
         {{"AudioOutputVolume", Value(0.5)},
          {"AudioMicBoost", Value(2.0)},
          {"AudioVADAbove", Value(0.8)},
          {"AudioVADBelow", Value(0.1)},
          {"AudioSidetone", Value(true)},
          {"AudioSidetoneVolume", Value(0.25)},
          {"AudioOpusCodecForceCELTMode", Value(false)}},
         [](const auto& s) {
             EXPECT_FLOAT_EQ(s.volume, 0.5f);
             EXPECT_FLOAT_EQ(s.micBoost, 2.0f);
             EXPECT_FLOAT_EQ(s.vadMax, 0.8f);
             EXPECT_FLOAT_EQ(s.vadMin, 0.1f);
             EXPECT_TRUE(s.enableSideTone);
             EXPECT_FLOAT_EQ(s.sidetoneVolume, 0.25f);
             EXPECT_FALSE(s.opusForceCELTMode);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides the reset, every key any case uses is removed one by one, so no value from an
        // earlier case can shape this one.
        ios::NSUserDefaults::resetStandardUserDefaults();
        auto& defaults = ios::NSUserDefaults::standardUserDefaults();
        for (const char* key : {"AudioEchoCancel", "AudioPreprocessor", "AudioQualityKind", "AudioQualityBitrate",
                                "AudioQualityFrames", "AudioVADKind", "AudioSpeakerPhoneMode", "AudioOutputVolume",
                                "AudioMicBoost", "AudioVADAbove", "AudioVADBelow", "AudioSidetone",
                                "AudioSidetoneVolume", "AudioOpusCodecForceCELTMode"}) {
            defaults.removeObjectForKey(key);
        }
        for (const auto& [key, value] : c.stored) defaults.setObject(value, key);
        // setUp runs again for every case, so each record reflects only the store as this case
        // left it.
        c.check(setUp());
    }
}

// setTransmit and endSound turn forced transmission on and off. Muting is a separate flag that
// leaves transmission as it is. startSound on a stopped engine both starts it and forces
// transmission.
TEST_F(SetupAudioTest, TalkSwitchesDriveTheAudioEngine) {
    setUp();
    auto& engine = mumble::AudioEngine::shared();

    SetupAudio::setTransmit(true);
    EXPECT_TRUE(engine.forceTransmit());
    SetupAudio::endSound();
    EXPECT_FALSE(engine.forceTransmit());

    SetupAudio::setMute(true);
    EXPECT_TRUE(engine.isMuted());
    // Mute and forced transmission are independent flags; setting one leaves the other untouched.
    EXPECT_FALSE(engine.forceTransmit());  // muting leaves the microphone alone
    SetupAudio::setMute(false);
    EXPECT_FALSE(engine.isMuted());

    // The engine is stopped here, so startSound has to restart it as well as switch transmission
    // on.
    engine.stop();
    SetupAudio::startSound();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(engine.forceTransmit());
    // Transmission is switched off again, so the shared engine is not left transmitting after the
    // test.
    SetupAudio::setTransmit(false);
}

// checkIFStartAudioNeeded does nothing and logs nothing while the engine runs. On a stopped
// engine, it starts the engine and logs exactly one message under "SetupAudio".
TEST_F(SetupAudioTest, CheckStartsOnlyAStoppedEngine) {
    setUp();
    auto& engine = mumble::AudioEngine::shared();
    LogCapture log;

    SetupAudio::checkIFStartAudioNeeded();
    // A running engine produces no log line at all, which shows that the check leaves it alone.
    EXPECT_TRUE(log.messages("SetupAudio").empty());

    engine.stop();
    SetupAudio::checkIFStartAudioNeeded();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(log.messages("SetupAudio"),
              std::vector<std::string>{"the audio engine is not running; starting it"});
}

}  // namespace
}  // namespace krtest
