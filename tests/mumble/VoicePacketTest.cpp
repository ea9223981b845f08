// Varints and the legacy voice packet format.
#include <gtest/gtest.h>

#include <cstring>

#include "Varint.h"
#include "VoicePacket.h"

namespace {

using namespace mumble::detail;

using Bytes = std::vector<std::uint8_t>;

// Copies the string byte for byte.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Varint, EncodesEachRangeInItsShortestForm) {
    struct Case {
        std::uint64_t value;
        Bytes encoded;
    };
    // Each row is the edge of one length. One byte holds up to 0x7F. Prefix bits 10 give 14 bits,
    // so 0x80 becomes 0x80 0x80. Prefix 110 gives 21 bits and 1110 gives 28. 0xF0 is followed by a
    // full 32-bit value, and 0xF4 by a 64-bit one.
    const Case cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x80, 0x80}},
        {0x3FFF, {0xBF, 0xFF}},
        {0x4000, {0xC0, 0x40, 0x00}},
        {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
        {0x200000, {0xE0, 0x20, 0x00, 0x00}},
        {0xFFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
        {0x10000000, {0xF0, 0x10, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x100000000, {0xF4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        appendVarint(out, c.value);
        EXPECT_EQ(bytes(out), c.encoded);
        std::size_t pos = 0;
        // readVarint returns an optional and moves pos past the bytes it consumed.
        EXPECT_EQ(readVarint(c.encoded, pos), c.value);
        EXPECT_EQ(pos, c.encoded.size());
    }
}

TEST(Varint, ReadsComplementsAndRefusesTruncation) {
    std::size_t pos = 0;
    // 0xFC and 0xFD decode to the complement of the small value in their low bits. 0xF8
    // complements the varint after it, so 0xF8 0x05 gives ~5.
    EXPECT_EQ(readVarint(Bytes{0xFC}, pos), ~std::uint64_t{0});
    pos = 0;
    EXPECT_EQ(readVarint(Bytes{0xFD}, pos), ~std::uint64_t{1});
    pos = 0;
    EXPECT_EQ(readVarint(Bytes{0xF8, 0x05}, pos), ~std::uint64_t{5});
    // Each input is shorter than its prefix requires. A complement prefix followed by another
    // complement prefix is refused as well.
    for (const Bytes& truncated : {Bytes{}, Bytes{0x80}, Bytes{0xC0, 0x01}, Bytes{0xE0, 1, 2}, Bytes{0xF0, 1, 2, 3},
                                   Bytes{0xF4, 1, 2, 3, 4, 5, 6, 7}, Bytes{0xF8}, Bytes{0xF8, 0xF8, 0x01}}) {
        pos = 0;
        EXPECT_FALSE(readVarint(truncated, pos).has_value()) << truncated.size();
    }
}

// The server relays a client's packet with the sender's session inserted
// after the first byte.
Bytes relayed(const std::string& fromClient, std::uint32_t session) {
    // Keeps the type-and-target byte, inserts the session varint, then appends the rest.
    // fromClient must not be empty.
    std::string out(1, fromClient[0]);
    appendVarint(out, session);
    out += fromClient.substr(1);
    return bytes(out);
}

TEST(VoicePacket, OpusPacketsSurviveTheServersRelay) {
    const Bytes opus = {0x78, 0x01, 0x02, 0x03, 0xFF};
    struct Case {
        std::uint8_t target;
        std::uint64_t sequence;
        bool terminator;
    };
    for (const Case& c : {Case{0, 0, false}, Case{0, 1234567, true}, Case{31, 200, false}, Case{5, 1, true}}) {
        const std::string packet = encodeOpusPacket(c.target, c.sequence, opus, c.terminator);
        // Opus sets the first byte's high bits to 0x80, with the target in the low five bits.
        EXPECT_EQ(static_cast<std::uint8_t>(packet[0]), 0x80 | c.target);
        auto decoded = decodeVoicePacket(relayed(packet, 42), true);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->type, VoiceType::Opus);
        EXPECT_EQ(decoded->target, c.target);
        EXPECT_EQ(decoded->session, 42u);
        EXPECT_EQ(decoded->sequence, c.sequence);
        EXPECT_EQ(decoded->terminator, c.terminator);
        EXPECT_EQ(decoded->audio, opus);
        // No bytes follow the audio, so there is no position.
        EXPECT_FALSE(decoded->position.has_value());
    }
}

TEST(VoicePacket, ReadsPositionalData) {
    std::string packet = encodeOpusPacket(0, 9, Bytes{1, 2, 3}, false);
    const float position[3] = {1.5f, -2.0f, 100.25f};
    // The three floats go after the audio as little-endian 32-bit words, and the decoder reads
    // them back as the position.
    for (float value : position) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i) packet.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    auto decoded = decodeVoicePacket(relayed(packet, 7), true);
    ASSERT_TRUE(decoded && decoded->position);
    EXPECT_EQ((*decoded->position)[0], 1.5f);
    EXPECT_EQ((*decoded->position)[1], -2.0f);
    EXPECT_EQ((*decoded->position)[2], 100.25f);
}

TEST(VoicePacket, SkipsOverOtherCodecsFrames) {
    // CELT alpha, session 3, sequence 10, a 2-byte frame that continues, then
    // an empty one that ends the transmission.
    const Bytes celt = {0x00, 0x03, 0x0A, 0x82, 0xAA, 0xBB, 0x00};
    // CELT frames are walked and skipped: no audio is kept, and the terminator comes from the
    // empty final frame.
    auto decoded = decodeVoicePacket(celt, true);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, VoiceType::CeltAlpha);
    EXPECT_TRUE(decoded->terminator);
    EXPECT_TRUE(decoded->audio.empty());
}

TEST(VoicePacket, RefusesMalformedPackets) {
    const std::string good = encodeOpusPacket(0, 300, Bytes(40, 0x11), false);
    const Bytes full = relayed(good, 1000);
    ASSERT_TRUE(decodeVoicePacket(full, true).has_value());
    // Every prefix from 0 bytes up to two bytes short of the full packet must be refused.
    for (std::size_t cut = 0; cut < full.size() - 1; ++cut) {
        Bytes truncated(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        // Cut inside the audio or a header: never a packet.
        EXPECT_FALSE(decodeVoicePacket(truncated, true).has_value()) << cut;
    }
    EXPECT_FALSE(decodeVoicePacket(Bytes{0x20, 0x05}, true).has_value());  // a ping
    EXPECT_FALSE(decodeVoicePacket(Bytes{0xA0, 0x01, 0x01}, true).has_value());  // type 5 is unknown
    EXPECT_FALSE(decodeVoicePacket(Bytes{0x02, 0x01, 0x01, 0x85, 0x01}, true).has_value());  // frame overruns
}

TEST(VoicePacket, PingsCarryATimestamp) {
    const std::string ping = encodePing(123456789);
    EXPECT_EQ(static_cast<std::uint8_t>(ping[0]), 0x20);
    // packetType reads the type from the first byte alone.
    EXPECT_EQ(packetType(bytes(ping)), VoiceType::Ping);
    EXPECT_EQ(decodePing(bytes(ping)), 123456789u);
    // decodePing refuses a packet whose type is not ping.
    EXPECT_FALSE(decodePing(Bytes{0x80, 0x01}).has_value());
}

}  // namespace
