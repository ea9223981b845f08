// The event receiver of the voice connection controller (MUConnectionController).
//
// The controller calls these on the host's main thread (on the simulated iOS
// host and the desktop: the framework's render thread). The host's receiver
// is VoiceEventRelay, which hands the events on to a module.
#pragma once

#include <cstdint>
#include <string>

class CALLBACKdelgate {
public:
    virtual ~CALLBACKdelgate() = default;

    // The server accepted the user and sent its state.
    virtual void didReceivedConnectServer() = 0;
    // The server rejected the connection.
    virtual void didReceivedDisconectServer() = 0;
    // A user's talk state changed: 0 silent, 1 talking, 2 voice sent to a
    // target other than a channel, 3 voice sent to a channel.
    virtual void didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) = 0;

    // Failures and join outcomes, as MumbleStatusCallback describes them.
    // The connection is already closed when a failure is raised.
    virtual void didFailToConnectServer(const std::string& reason) {}
    virtual void didFailServerTrust(const std::string& fingerprint, const std::string& reason) {}
    // Raised just before didReceivedDisconectServer().
    virtual void didReceivedReject(std::int32_t type, const std::string& reason) {}
    virtual void didLoseServer(const std::string& reason) {}
    virtual void didJoinChannel(std::int32_t channelId) {}
    virtual void didFailToJoinChannel(std::int32_t channelId, const std::string& reason) {}
};
