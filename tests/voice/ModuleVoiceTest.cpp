// Voice end to end through a module: the iOS host installs the voice
// service at launch, a module loaded through the host's loadGame connects
// with an access token, hears another user, talks, joins a channel and hangs
// up. Its callbacks arrive on the render thread; without a callback the
// events are dropped. The other user is the voice-chat library's helper
// client in a process of its own; both sides use SDL's disk audio driver.
#include <gtest/gtest.h>

#include <csignal>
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

// The events without their reasons ("reject:4|wrong password" -> "reject:4").
std::vector<std::string> kinds(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.substr(0, event.find('|')));
    return out;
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

    // Launch and activation, as the platform drives the host, and the
    // module's screen.
    std::shared_ptr<VoiceProbe> launchProbe() {
        auto& application = ios::UIApplication::sharedApplication();
        launcher_ = std::make_unique<IOSMoeLauncher>();
        launcher_->applicationDidFinishLaunchingWithOptions(application, {});
        launcher_->applicationDidBecomeActive(application);
        return std::static_pointer_cast<VoiceProbe>(
            launcher_->loadGame(VOICE_PROBE_MODULE, VoiceProbe::ENTRY));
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

    // Joining the token channel, chosen by id alone, is confirmed.
    probe->listen(true);
    probe->join(1);
    EXPECT_TRUE(runUntil([&] {
        const auto* model = MUConnectionController::sharedController().currentServerModel();
        const auto user = model != nullptr ? model->connectedUser() : std::nullopt;
        return user && user->channelId == 1;
    }));
    EXPECT_TRUE(runUntil([&] { return count(probe->events(), "joined:1") == 1; }))
        << dump(probe->events());

    probe->hangUp();
    EXPECT_FALSE(probe->connected());
    EXPECT_EQ(probe->callbacksOffRenderThread(), 0);
}

// A rejection reaches a module with its type and reason when the module
// takes the failure events, and as didReceivedDisconectServer alone when
// its callback is a plain one (a module built before those events).
TEST_F(ModuleVoiceTest, RejectionReachesTheModuleAndClosesTheConnection) {
    auto probe = launchProbe();
    ASSERT_NE(probe, nullptr);
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain callback" : "status callback");
        const auto before = probe->events().size();
        if (plain) {
            probe->listenPlain();
        } else {
            probe->listen(true);
        }
        probe->connect("127.0.0.1", server_->port(), "redtoken", "no spaces allowed");
        ASSERT_TRUE(
            runUntil([&] { return count(probe->events(), "disconnect") == (plain ? 2u : 1u); }));
        runFramesFor(*launcher_->application(), 200ms);
        const auto all = kinds(probe->events());
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before),
                                              all.end());
        EXPECT_EQ(events, plain ? std::vector<std::string>{"disconnect"}
                                : (std::vector<std::string>{"reject:2", "disconnect"}));
        EXPECT_FALSE(probe->connected());
    }
    EXPECT_EQ(probe->callbacksOffRenderThread(), 0);
}

// A server with a password: the wrong one is rejected with its type (4), the
// right one with several tokens is accepted; a join is refused while no
// token opens the channel, and confirmed once one of them does.
TEST_F(ModuleVoiceTest, PasswordAndTokensLetTheModuleInAndJoinsAreAnswered) {
    MurmurOptions options;
    options.sql = kRedChannelSql;
    options.serverPassword = "letmein";
    MurmurServer guarded(options);
    ASSERT_TRUE(guarded.start()) << guarded.error();
    fw::Settings settings;
    settings.caFile = guarded.caFile();
    fw::Settings::set(settings);
    auto probe = launchProbe();
    ASSERT_NE(probe, nullptr);
    probe->listen(true);

    probe->connectWithPassword("127.0.0.1", guarded.port(), {"redtoken"}, "wrong", "guesser");
    ASSERT_TRUE(runUntil([&] { return count(probe->events(), "disconnect") == 1; }))
        << dump(probe->events());
    EXPECT_FALSE(probe->connected());

    probe->connectWithPassword("127.0.0.1", guarded.port(), {"bluetoken"}, "letmein", "member");
    ASSERT_TRUE(runUntil([&] { return count(probe->events(), "connect") == 1; }))
        << dump(probe->events());
    probe->join(1);
    ASSERT_TRUE(runUntil([&] {
        return count(probe->events(), "joinfail:1|no permission to enter the channel") == 1;
    })) << dump(probe->events());

    probe->connectWithPassword("127.0.0.1", guarded.port(), {"bluetoken", "redtoken"}, "letmein",
                               "member");
    ASSERT_TRUE(runUntil([&] { return count(probe->events(), "connect") == 2; }))
        << dump(probe->events());
    probe->join(1);
    ASSERT_TRUE(runUntil([&] { return count(probe->events(), "joined:1") == 1; }))
        << dump(probe->events());
    EXPECT_TRUE(probe->connected());
    EXPECT_EQ(kinds(probe->events()),
              (std::vector<std::string>{"reject:4", "disconnect", "connect", "joinfail:1",
                                        "connect", "joined:1"}));
    probe->hangUp();
    EXPECT_EQ(probe->callbacksOffRenderThread(), 0);
}

// Each way a connection fails reaches the module, and isConnected() is false
// afterwards: an untrusted certificate, a closed port, and a server that is
// killed once it accepted the user.
TEST_F(ModuleVoiceTest, FailuresReachTheModuleAndReleaseTheConnection) {
    auto probe = launchProbe();
    ASSERT_NE(probe, nullptr);
    probe->listen(true);
    enum class Failure { Untrusted, ClosedPort, Killed };
    struct Case {
        const char* name;
        Failure failure;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"untrusted certificate", Failure::Untrusted, {"trust"}},
        {"closed port", Failure::ClosedPort, {"fail"}},
        {"server killed", Failure::Killed, {"connect", "lost"}},  // the last: the server is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fw::Settings settings;
        if (c.failure != Failure::Untrusted) settings.caFile = server_->caFile();
        fw::Settings::set(settings);
        const auto before = probe->events().size();
        const int port = c.failure == Failure::ClosedPort ? freePort() : server_->port();
        probe->connect("127.0.0.1", port, "redtoken", "failing");
        if (c.failure == Failure::Killed) {
            ASSERT_TRUE(runUntil([&] { return probe->events().size() == before + 1; }))
                << dump(probe->events());
            server_->stop(SIGKILL);
        }
        ASSERT_TRUE(runUntil([&] { return probe->events().size() == before + c.events.size(); }))
            << dump(probe->events());
        runFramesFor(*launcher_->application(), 200ms);
        const auto all = probe->events();
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before),
                                              all.end());
        EXPECT_EQ(kinds(events), c.events) << dump(events);
        // A reason comes with every failure.
        EXPECT_GT(events.back().size(), events.back().find('|') + 1) << events.back();
        EXPECT_FALSE(probe->connected());
    }
    EXPECT_EQ(probe->callbacksOffRenderThread(), 0);
}

}  // namespace
}  // namespace krtest
