// Voice end to end through a module: the iOS host installs the voice
// service at launch, a module loaded through the host's loadGame connects
// with an access token, hears another user, talks, joins a channel and hangs
// up. Its callbacks arrive on the render thread; without a callback the
// events are dropped. The other user is the voice-chat library's helper
// client in a process of its own; both sides use SDL's disk audio driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/core/Settings.h"
#include "framework/gfx/Game.h"
#include "host/app/IOSMoeLauncher.h"
#include "platform/ios/NSUserDefaults.h"
#include "platform/ios/Simulator.h"
#include "platform/ios/UIApplication.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/voice/modules/VoiceProbe.h"
#include "tests/voice/support/RenderLoop.h"
#include "voice/HostVoiceService.h"
#include "voice/MUConnectionController.h"
#include "voice/MumbleInfo.h"

namespace krtest {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 15s;

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string dump(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

class ModuleVoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MurmurOptions options;
        options.sql = kRedChannelSql;
        server_ = std::make_unique<MurmurServer>(options);
        ASSERT_TRUE(server_->start()) << server_->error();

        const auto tone = runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
                                      "raw", (dir_ / "tone.raw").string(), "synth", "30", "sine", "1000", "vol", "0.5"});
        ASSERT_EQ(tone.exitCode, 0) << tone.output;
        // This process's audio engine: the module's microphone and speaker.
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILEIN", (dir_ / "tone.raw").c_str(), 1);
        ::setenv("SDL_DISKAUDIOFILE", (dir_ / "module-played.raw").c_str(), 1);

        ios::Simulator::setSandboxRoot((dir_ / "sandbox").string());
        ios::Simulator::reset();
        ios::Simulator::setDisplayMode(fw::DisplayMode::None);
        ios::NSUserDefaults::resetStandardUserDefaults();
        fw::Settings settings;
        settings.caFile = server_->caFile();
        fw::Settings::set(settings);
    }

    void TearDown() override {
        MUConnectionController::sharedController().disconnectFromServer();
        MUConnectionController::sharedController().setDelegate(nullptr);
        if (bob_.running()) {
            bob_.writeLine("quit");
            bob_.wait(10s);
        }
        launcher_.reset();
        MumbleInfo::mumbleVoice.reset();
        ios::Simulator::reset();
        fw::Settings::set(fw::Settings{});
    }

    // The other user, in the root channel, sending the tone on command.
    bool startBob() {
        return bob_.start({VOICE_CLIENT_PATH, "--port", std::to_string(server_->port()), "--ca", server_->caFile(),
                           "--user", "bob"},
                          {{"SDL_AUDIODRIVER", "disk"},
                           {"SDL_DISKAUDIOFILEIN", (dir_ / "tone.raw").string()},
                           {"SDL_DISKAUDIOFILE", (dir_ / "bob-played.raw").string()}}) &&
               bob_.waitForLine("joined", kWait);
    }

    bool runUntil(const std::function<bool()>& done) {
        return runFramesUntil(*launcher_->application(), done, kWait);
    }

    TempDir dir_;
    std::unique_ptr<MurmurServer> server_;
    ChildProcess bob_;
    std::unique_ptr<IOSMoeLauncher> launcher_;
};

TEST_F(ModuleVoiceTest, ModuleConnectsHearsTalksAndJoinsThroughTheVoiceService) {
    ASSERT_TRUE(startBob()) << dump(bob_.lines());

    // Launch and activation, as the platform drives the host.
    auto& application = ios::UIApplication::sharedApplication();
    launcher_ = std::make_unique<IOSMoeLauncher>();
    launcher_->applicationDidFinishLaunchingWithOptions(application, {});
    ASSERT_NE(launcher_->application(), nullptr);
    EXPECT_NE(dynamic_cast<HostVoiceService*>(MumbleInfo::mumbleVoice.get()), nullptr);
    launcher_->applicationDidBecomeActive(application);
    EXPECT_EQ(IOSMoeLauncher::muConnectionController, &MUConnectionController::sharedController());

    auto screen = launcher_->loadGame(VOICE_PROBE_MODULE, VoiceProbe::ENTRY);
    ASSERT_NE(screen, nullptr);
    launcher_->lobbyInfo->gameObj->setScreen(screen);
    auto probe = std::static_pointer_cast<VoiceProbe>(screen);
    ASSERT_TRUE(probe->hasVoiceService());
    EXPECT_FALSE(probe->connected());

    // Connect with the token; the server's acceptance arrives as a callback.
    probe->listen(true);
    probe->connect("127.0.0.1", server_->port(), "redtoken", "moduleuser");
    EXPECT_TRUE(probe->connected());
    ASSERT_TRUE(runUntil([&] { return count(probe->events(), "connect") == 1; }));

    // Bob talks: the module hears him start and stop.
    bob_.writeLine("transmit on");
    EXPECT_TRUE(runUntil([&] { return count(probe->events(), "talk:bob:1") == 1; })) << dump(probe->events());
    bob_.writeLine("transmit off");
    EXPECT_TRUE(runUntil([&] { return count(probe->events(), "talk:bob:0") == 1; })) << dump(probe->events());

    // The module talks (push-to-talk): bob hears it, and the module sees its
    // own talk state.
    probe->talk(true);
    EXPECT_TRUE(runUntil([&] { return count(bob_.lines(), "talk moduleuser 1") == 1; })) << dump(bob_.lines());
    probe->talk(false);
    EXPECT_TRUE(runUntil([&] { return count(bob_.lines(), "talk moduleuser 0") == 1; })) << dump(bob_.lines());
    EXPECT_EQ(count(probe->events(), "talk:moduleuser:1"), 1u) << dump(probe->events());
    EXPECT_TRUE(runUntil([&] { return count(probe->events(), "talk:moduleuser:0") == 1; })) << dump(probe->events());

    // Without a callback the events are dropped.
    probe->listen(false);
    const auto heard = probe->events();
    bob_.writeLine("transmit on");
    EXPECT_TRUE(runUntil([&] { return count(bob_.lines(), "talk bob 1") == 2; })) << dump(bob_.lines());
    bob_.writeLine("transmit off");
    EXPECT_TRUE(runUntil([&] { return count(bob_.lines(), "talk bob 0") == 2; })) << dump(bob_.lines());
    runFramesFor(*launcher_->application(), 500ms);
    EXPECT_EQ(probe->events(), heard);

    // Joining the token channel, chosen by id alone.
    probe->listen(true);
    probe->join(1);
    EXPECT_TRUE(runUntil([&] {
        const auto* model = MUConnectionController::sharedController().currentServerModel();
        const auto user = model != nullptr ? model->connectedUser() : std::nullopt;
        return user && user->channelId == 1;
    }));

    probe->hangUp();
    EXPECT_FALSE(probe->connected());
    EXPECT_EQ(probe->callbacksOffRenderThread(), 0);
}

TEST_F(ModuleVoiceTest, RejectionReachesTheModuleAndClosesTheConnection) {
    auto& application = ios::UIApplication::sharedApplication();
    launcher_ = std::make_unique<IOSMoeLauncher>();
    launcher_->applicationDidFinishLaunchingWithOptions(application, {});
    launcher_->applicationDidBecomeActive(application);
    auto probe = std::static_pointer_cast<VoiceProbe>(launcher_->loadGame(VOICE_PROBE_MODULE, VoiceProbe::ENTRY));
    ASSERT_NE(probe, nullptr);

    probe->listen(true);
    probe->connect("127.0.0.1", server_->port(), "redtoken", "no spaces allowed");
    ASSERT_TRUE(runUntil([&] { return !probe->events().empty(); }));
    EXPECT_EQ(probe->events(), std::vector<std::string>{"disconnect"});
    EXPECT_FALSE(probe->connected());
    EXPECT_EQ(probe->callbacksOffRenderThread(), 0);
}

}  // namespace
}  // namespace krtest
