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
// The failures and join outcomes reach only a callback that is a
// MumbleStatusCallback; a module's plain MumbleCallback, perhaps built
// before those events existed, is never called with them.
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
    void didFailToConnectServer(const std::string& reason) override;
    void didFailServerTrust(const std::string& fingerprint, const std::string& reason) override;
    void didReceivedReject(std::int32_t type, const std::string& reason) override;
    void didLoseServer(const std::string& reason) override;
    void didJoinChannel(std::int32_t channelId) override;
    void didFailToJoinChannel(std::int32_t channelId, const std::string& reason) override;

  private:
    struct Pending {
        fw::Mutex mutex;
        int posted GUARDED_BY(mutex) = 0;
    };

    void deliver(std::function<void(MumbleCallback&)> call);
    // For the events of a MumbleStatusCallback; nothing for a plain callback.
    void deliverStatus(std::function<void(MumbleStatusCallback&)> call);

    const std::shared_ptr<MumbleCallback> callback_;
    // callback_ when it also takes the failures and join outcomes.
    const std::shared_ptr<MumbleStatusCallback> status_;
    const std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};
