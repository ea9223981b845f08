/*
 * Reads and writes the legacy voice packets byte by byte, using the varint helpers for session,
 * sequence, Opus length and ping timestamp. decodeVoicePacket walks from the first byte to the
 * optional position trailer and refuses anything that runs past the end. encodeOpusPacket and
 * encodePing build the client's outgoing packets, which carry no session.
 */
#include "VoicePacket.h"

#include <cstring>

#include "Varint.h"

namespace mumble::detail {

std::optional<VoicePacket> decodeVoicePacket(std::span<const std::uint8_t> data, bool withSession) {
    if (data.empty()) return std::nullopt;
    VoicePacket packet;
    const std::uint8_t type = data[0] >> 5;
    // Pings have their own decoder, and type values 5 to 7 name no codec.
    if (type == static_cast<std::uint8_t>(VoiceType::Ping) || type > static_cast<std::uint8_t>(VoiceType::Opus)) {
        return std::nullopt;
    }
    packet.type = static_cast<VoiceType>(type);
    packet.target = data[0] & 0x1F;
    std::size_t pos = 1;
    if (withSession) {
        auto session = readVarint(data, pos);
        // A session wider than 32 bits cannot fit the field, so the packet counts as malformed.
        if (!session || *session > 0xFFFFFFFFu) return std::nullopt;
        packet.session = static_cast<std::uint32_t>(*session);
    }
    auto sequence = readVarint(data, pos);
    if (!sequence) return std::nullopt;
    packet.sequence = *sequence;

    if (packet.type == VoiceType::Opus) {
        auto header = readVarint(data, pos);
        if (!header) return std::nullopt;
        const std::size_t length = *header & kOpusLengthMask;
        packet.terminator = (*header & kOpusTerminator) != 0;
        if (data.size() - pos < length) return std::nullopt;
        packet.audio.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                            data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    } else {
        // CELT and Speex: frames of up to 127 bytes, each with a one-byte
        // header whose top bit says another frame follows. An empty frame
        // ends the transmission.
        bool more = true;
        // Only the frame lengths are checked and skipped, so `audio` stays empty. `terminator`
        // ends up reflecting the last frame read.
        while (more) {
            if (pos >= data.size()) return std::nullopt;
            const std::uint8_t header = data[pos++];
            const std::size_t length = header & 0x7F;
            more = (header & 0x80) != 0;
            if (data.size() - pos < length) return std::nullopt;
            pos += length;
            packet.terminator = length == 0;
        }
    }

    // Twelve or more remaining bytes are read as the position, and anything past the twelfth is
    // ignored. Fewer than twelve leave `position` empty.
    if (data.size() - pos >= 3 * sizeof(float)) {
        std::array<float, 3> position{};
        for (auto& value : position) {
            // Assembled little-endian by hand, so the result does not depend on the host's byte
            // order.
            std::uint32_t bits = static_cast<std::uint32_t>(data[pos]) | static_cast<std::uint32_t>(data[pos + 1]) << 8 |
                                 static_cast<std::uint32_t>(data[pos + 2]) << 16 |
                                 static_cast<std::uint32_t>(data[pos + 3]) << 24;
            std::memcpy(&value, &bits, sizeof value);
            pos += 4;
        }
        packet.position = position;
    }
    return packet;
}

std::string encodeOpusPacket(std::uint8_t target, std::uint64_t sequence, std::span<const std::uint8_t> opus,
                             bool terminator) {
    std::string out;
    // Twelve covers the type byte, a sequence varint of at most nine bytes, and a two-byte length
    // varint (length with 0x2000 stays below 0x4000).
    out.reserve(opus.size() + 12);
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(VoiceType::Opus) << 5 | (target & 0x1F)));
    appendVarint(out, sequence);
    const std::uint64_t length = opus.size() & kOpusLengthMask;
    // E.g. a 100-byte final frame gives 100 | 0x2000 = 0x2064, written as 0xA0 0x64.
    appendVarint(out, length | (terminator ? kOpusTerminator : 0));
    out.append(reinterpret_cast<const char*>(opus.data()), length);
    return out;
}

std::string encodePing(std::uint64_t timestamp) {
    std::string out;
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(VoiceType::Ping) << 5));
    appendVarint(out, timestamp);
    return out;
}

std::optional<std::uint64_t> decodePing(std::span<const std::uint8_t> data) {
    // packetType treats empty data as CeltAlpha, so an empty span also returns none here.
    if (packetType(data) != VoiceType::Ping) return std::nullopt;
    std::size_t pos = 1;
    return readVarint(data, pos);
}

}  // namespace mumble::detail
