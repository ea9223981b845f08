// What a connection hands to the server model built on it. Every call comes
// from the connection's thread, except handleLocalTransmit, which comes from
// the audio engine's capture thread; the connection serialises them.
#pragma once

#include <chrono>
#include <cstdint>

#include "ControlFrame.h"
#include "VoicePacket.h"

namespace mumble::detail {

class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual void handleMessage(MessageType type, const google::protobuf::MessageLite& message) = 0;
    virtual void handleVoice(const VoicePacket& packet) = 0;
    // About every 20 ms while the connection runs.
    virtual void handleTick(std::chrono::steady_clock::time_point now) = 0;
    // The audio engine started or stopped sending the local user's voice.
    virtual void handleLocalTransmit(bool transmitting) = 0;
    // The connection ended.
    virtual void handleClosed() = 0;
};

}  // namespace mumble::detail
