// The host's event receiver for the voice connection controller: hands each
// event to a module's MumbleCallback on the framework's render thread, in
// the order the events happened. Without a callback it drops every event.
//
// The controller's events arrive in a task that the voice library posted to
// the render thread, so the relay calls the module there and then: the
// module hears of an event in the frame after it happened, not a frame
// later. An event raised on another thread is posted to the render thread;
// while such a post is pending, later events are posted behind it to keep
// their order.
//
// Holds the module's callback (may be null) and the count of events posted
// but not yet delivered. The controller calls it on the main thread; any
// thread works.
#pragma once

#include <functional>
#include <memory>

#include "framework/core/ThreadAnnotations.h"
#include "voice/MumbleCallback.h"
#include "voice/protocol/CALLBACKdelgate.h"

class VoiceEventRelay : public CALLBACKdelgate {
public:
    explicit VoiceEventRelay(std::shared_ptr<MumbleCallback> callback);

    void didReceivedConnectServer() override;
    // Reaches the module's didReceivedDisconectServer().
    void didReceivedDisconectServer() override;
    // The talk state narrowed to 32 bits (its values are 0 to 3).
    void didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) override;

private:
    struct Pending {
        fw::Mutex mutex;
        int posted GUARDED_BY(mutex) = 0;
    };

    void deliver(std::function<void(MumbleCallback&)> call);

    const std::shared_ptr<MumbleCallback> callback_;
    const std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};
