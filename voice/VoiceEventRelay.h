// The host's event receiver for the voice connection controller: hands each
// event to a module's MumbleCallback on the framework's render thread, in
// the order the events happened. Without a callback it drops every event.
//
// Holds the module's callback (may be null) and nothing else. The
// controller calls it on the main thread; any thread works.
#pragma once

#include <memory>

#include "voice/MumbleCallback.h"
#include "voice/protocol/CALLBACKdelgate.h"

class VoiceEventRelay : public CALLBACKdelgate {
public:
    explicit VoiceEventRelay(std::shared_ptr<MumbleCallback> callback) : callback_(std::move(callback)) {}

    void didReceivedConnectServer() override;
    // Reaches the module's didReceivedDisconectServer().
    void didReceivedDisconectServer() override;
    // The talk state narrowed to 32 bits (its values are 0 to 3).
    void didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) override;

private:
    const std::shared_ptr<MumbleCallback> callback_;
};
