// The voice events a module receives, implemented by the module and handed
// to the voice service with iMumbleVoice::setMumbleCallback.
//
// Every call arrives on the framework's render thread, where module code
// runs, in the order the events happened.
#pragma once

#include <cstdint>
#include <string>

class MumbleCallback {
public:
    virtual ~MumbleCallback() = default;

    // The voice server accepted the user; channels can be joined now.
    virtual void didReceivedConnectServer() = 0;
    // The voice server rejected the connection; it has been closed.
    virtual void didReceivedDisconectServer() = 0;
    // A user's talk state changed: 0 silent, 1 talking, 2 voice sent to a
    // target other than a channel, 3 voice sent to a channel.
    virtual void didReceivedVoicePacket(const std::string& name, std::int32_t talkState) = 0;
};
