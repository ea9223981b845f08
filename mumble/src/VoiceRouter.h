// The process-wide meeting point of the audio engine and the connections.
//
// A connection registers as a voice sink once the server has synced it and
// leaves when it ends. The audio engine's capture side hands each encoded
// packet to every sink; the connections hand received voice to the engine's
// playback side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VoicePacket.h"

namespace mumble::detail {

class VoiceSink {
public:
    virtual ~VoiceSink() = default;
    // A client-to-server voice packet; called on the capture thread.
    virtual void sendVoice(const std::string& packet) = 0;
    virtual void localTransmitChanged(bool transmitting) = 0;
    // The server's voice bandwidth limit in bits/s (0: unknown).
    virtual std::uint32_t maxBandwidth() const = 0;
};

class VoiceRouter {
public:
    static void addSink(const std::shared_ptr<VoiceSink>& sink);
    static void removeSink(const VoiceSink* sink);
    static bool hasSinks();

    // Capture side.
    static void sendVoice(const std::string& packet);
    static void localTransmitChanged(bool transmitting);
    // The lowest limit among the sinks (0: none known).
    static std::uint32_t maxBandwidth();

    // Connection side: `source` tells connections apart.
    static void receiveVoice(std::uint64_t source, const VoicePacket& packet);
    static void sourceEnded(std::uint64_t source);
};

// Implemented by the audio engine.
void audioReceiveVoice(std::uint64_t source, const VoicePacket& packet);
void audioSourceEnded(std::uint64_t source);

}  // namespace mumble::detail
