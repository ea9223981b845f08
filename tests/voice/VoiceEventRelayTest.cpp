// The relay between the connection controller and a module's callback: each
// event reaches the callback on the render thread, in order; an event raised
// on the render thread (as the voice library's tasks raise them) reaches it
// at once, not a frame later; without a callback nothing is posted.
#include <gtest/gtest.h>

#include <thread>

#include "tests/voice/support/RenderLoop.h"
#include "voice/VoiceEventRelay.h"

namespace krtest {
namespace {

using namespace std::chrono_literals;

class Callback : public MumbleCallback {
public:
    explicit Callback(fw::Application& application) : application_(application) {}
    void didReceivedConnectServer() override { record("connect"); }
    void didReceivedDisconectServer() override { record("disconnect"); }
    void didReceivedVoicePacket(const std::string& name, std::int32_t talkState) override {
        record("talk:" + name + ":" + std::to_string(talkState));
    }

    std::vector<std::string> events;  // render thread only
    int offRenderThread = 0;           // render thread only, if the relay is right

private:
    void record(std::string event) {
        if (!application_.isRenderThread()) ++offRenderThread;
        events.push_back(std::move(event));
    }
    fw::Application& application_;
};

TEST(VoiceEventRelay, EventsReachTheCallbackOnTheRenderThreadInOrder) {
    RenderLoop loop;
    auto callback = std::make_shared<Callback>(loop.application());
    VoiceEventRelay relay(callback);

    std::thread main([&] {
        relay.didReceivedConnectServer();
        relay.didReceivedVoicePacketTalkState("ann", 1);
        relay.didReceivedVoicePacketTalkState("ann", 3);
        relay.didReceivedVoicePacketTalkState("ann", 0);
        relay.didReceivedDisconectServer();
    });
    main.join();
    EXPECT_TRUE(callback->events.empty());  // nothing before the next frame

    loop.runUntil([&] { return callback->events.size() == 5; }, 5s);
    EXPECT_EQ(callback->events,
              (std::vector<std::string>{"connect", "talk:ann:1", "talk:ann:3", "talk:ann:0", "disconnect"}));
    EXPECT_EQ(callback->offRenderThread, 0);
}

TEST(VoiceEventRelay, AnEventRaisedInAFrameReachesTheCallbackInThatFrame) {
    RenderLoop loop;
    auto callback = std::make_shared<Callback>(loop.application());
    VoiceEventRelay relay(callback);
    // As the voice library's main-thread task does.
    loop.application().postRunnable([&] {
        relay.didReceivedConnectServer();
        relay.didReceivedVoicePacketTalkState("ann", 1);
    });
    loop.application().runFrame(0.016f);
    EXPECT_EQ(callback->events, (std::vector<std::string>{"connect", "talk:ann:1"}));
    EXPECT_EQ(callback->offRenderThread, 0);
}

// An event from another thread waits for the next frame; one raised on the
// render thread while it waits must not overtake it.
TEST(VoiceEventRelay, RenderThreadEventsStayBehindOnesStillPosted) {
    RenderLoop loop;
    auto callback = std::make_shared<Callback>(loop.application());
    VoiceEventRelay relay(callback);
    loop.application().postRunnable([&] { relay.didReceivedConnectServer(); });
    std::thread other([&] { relay.didReceivedVoicePacketTalkState("ann", 1); });
    other.join();
    loop.application().postRunnable([&] { relay.didReceivedVoicePacketTalkState("ann", 0); });

    loop.application().runFrame(0.016f);
    loop.application().runFrame(0.016f);
    EXPECT_EQ(callback->events, (std::vector<std::string>{"talk:ann:1", "connect", "talk:ann:0"}));
    EXPECT_EQ(callback->offRenderThread, 0);
}

// A module's status callback: the three events and the failures and join
// outcomes, in one list.
class StatusCallback : public MumbleStatusCallback {
  public:
    explicit StatusCallback(fw::Application& application) : application_(application) {}
    void didReceivedConnectServer() override { record("connect"); }
    void didReceivedDisconectServer() override { record("disconnect"); }
    void didReceivedVoicePacket(const std::string& name, std::int32_t talkState) override {
        record("talk:" + name + ":" + std::to_string(talkState));
    }
    void didFailToConnectServer(const std::string& reason) override { record("fail:" + reason); }
    void didFailServerTrust(const std::string& fingerprint, const std::string& reason) override {
        record("trust:" + fingerprint + ":" + reason);
    }
    void didReceivedReject(std::int32_t type, const std::string& reason) override {
        record("reject:" + std::to_string(type) + ":" + reason);
    }
    void didLoseServer(const std::string& reason) override { record("lost:" + reason); }
    void didJoinChannel(std::int32_t channelId) override {
        record("joined:" + std::to_string(channelId));
    }
    void didFailToJoinChannel(std::int32_t channelId, const std::string& reason) override {
        record("joinfail:" + std::to_string(channelId) + ":" + reason);
    }

    std::vector<std::string> events;  // render thread only
    int offRenderThread = 0;          // render thread only, if the relay is right

  private:
    void record(std::string event) {
        if (!application_.isRenderThread()) ++offRenderThread;
        events.push_back(std::move(event));
    }
    fw::Application& application_;
};

void raiseEveryEvent(VoiceEventRelay& relay) {
    relay.didFailToConnectServer("refused");
    relay.didFailServerTrust("ab:cd", "self-signed");
    relay.didReceivedReject(4, "wrong password");
    relay.didReceivedDisconectServer();
    relay.didReceivedConnectServer();
    relay.didJoinChannel(1);
    relay.didFailToJoinChannel(2, "no permission");
    relay.didLoseServer("gone");
}

// A status callback gets every event on the render thread, in order; a
// plain callback, as a module built before these events has, gets only its
// own three and is never called with the others.
TEST(VoiceEventRelay, FailuresAndJoinOutcomesReachOnlyAStatusCallback) {
    RenderLoop loop;
    auto status = std::make_shared<StatusCallback>(loop.application());
    auto plain = std::make_shared<Callback>(loop.application());
    VoiceEventRelay statusRelay(status);
    VoiceEventRelay plainRelay(plain);
    std::thread main([&] {
        raiseEveryEvent(statusRelay);
        raiseEveryEvent(plainRelay);
    });
    main.join();
    loop.runUntil([&] { return status->events.size() == 8 && plain->events.size() == 2; }, 5s);
    EXPECT_EQ(status->events,
              (std::vector<std::string>{"fail:refused", "trust:ab:cd:self-signed",
                                        "reject:4:wrong password", "disconnect", "connect",
                                        "joined:1", "joinfail:2:no permission", "lost:gone"}));
    EXPECT_EQ(status->offRenderThread, 0);
    loop.runFor(50ms);
    EXPECT_EQ(plain->events, (std::vector<std::string>{"disconnect", "connect"}));
}

TEST(VoiceEventRelay, WithoutACallbackNothingIsPosted) {
    RenderLoop loop;
    int tasks = 0;
    VoiceEventRelay relay(nullptr);
    relay.didReceivedConnectServer();
    relay.didReceivedVoicePacketTalkState("ann", 1);
    relay.didReceivedDisconectServer();
    loop.application().postRunnable([&] { ++tasks; });
    loop.runFor(50ms);
    EXPECT_EQ(tasks, 1);  // only the test's own task ran
}

}  // namespace
}  // namespace krtest
