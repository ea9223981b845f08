// The relay between the connection controller and a module's callback: each
// event reaches the callback on the render thread, in order; without a
// callback nothing is posted.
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
