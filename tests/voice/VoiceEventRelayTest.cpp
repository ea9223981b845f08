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
