// The legacy voice packet format, used over UDP and inside UDPTunnel messages.
//
// Byte 0: type << 5 | target. From the server a varint session follows
// (the sender); then a varint sequence number (some senders count the 10 ms
// frames sent, others one per packet); then the audio. For Opus: a varint
// holding the frame length with 0x2000 set on the last packet of a
// transmission, then the Opus bytes. Optionally three little-endian floats
// of positional data close the packet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mumble::detail {

enum class VoiceType : std::uint8_t { CeltAlpha = 0, Ping = 1, Speex = 2, CeltBeta = 3, Opus = 4 };

inline constexpr std::uint8_t kTargetNormal = 0;
inline constexpr std::uint8_t kTargetLoopback = 31;
inline constexpr std::uint64_t kOpusTerminator = 0x2000;
inline constexpr std::uint64_t kOpusLengthMask = 0x1FFF;

struct VoicePacket {
    VoiceType type = VoiceType::Opus;
    std::uint8_t target = 0;
    std::uint32_t session = 0;  // the sender; 0 in packets that carry none
    std::uint64_t sequence = 0;
    // The Opus frame; empty for the other codecs, which the library does
    // not decode.
    std::vector<std::uint8_t> audio;
    bool terminator = false;
    std::optional<std::array<float, 3>> position;
};

// Decodes a voice packet (not a ping). `withSession` is true for packets
// that came from the server. None when the packet is malformed.
std::optional<VoicePacket> decodeVoicePacket(std::span<const std::uint8_t> data, bool withSession);

// An Opus voice packet from the client to the server.
std::string encodeOpusPacket(std::uint8_t target, std::uint64_t sequence, std::span<const std::uint8_t> opus,
                             bool terminator);

// A voice-channel ping: 0x20 and a varint timestamp.
std::string encodePing(std::uint64_t timestamp);
std::optional<std::uint64_t> decodePing(std::span<const std::uint8_t> data);

inline VoiceType packetType(std::span<const std::uint8_t> data) {
    return static_cast<VoiceType>(data.empty() ? 0 : data[0] >> 5);
}

}  // namespace mumble::detail
