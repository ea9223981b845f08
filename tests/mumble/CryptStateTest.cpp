// OCB2-AES128 and the voice datagrams' IV tracking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptState.h"

namespace {

using mumble::detail::Block;
using mumble::detail::CryptState;
using mumble::detail::Ocb2Aes128;

// Reads two hex digits at a time. A trailing odd digit is ignored, and an empty string gives an
// empty vector.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Gives first, first+1, and so on, so counting(3, 7) is 07 08 09. The uint8_t cast makes values
// wrap past 0xFF.
std::vector<std::uint8_t> counting(std::size_t length, std::uint8_t first = 0) {
    std::vector<std::uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The bytes 00 to 0F, used as both key and nonce for the vectors below.
Block countingBlock() {
    Block block;
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    return block;
}

// The published OCB2 test vectors for AES-128: key and nonce 00 01 .. 0F,
// messages 00 01 02 ... of the given length, no header.
TEST(Ocb2Aes128, MatchesThePublishedVectors) {
    struct Vector {
        std::size_t length;
        std::string cipher;
        std::string tag;
    };
    // The lengths run from the empty message through whole blocks to a trailing partial block of 8
    // bytes.
    const Vector vectors[] = {
        {0, "", "BF3108130773AD5EC70EC69E7875A7B0"},
        {8, "C636B3A868F429BB", "A45F5FDEA5C088D1D7C8BE37CABC8C5C"},
        {16, "52E48F5D19FE2D9869F0C4A4B3D2BE57", "F7EE49AE7AA5B5E6645DB6B3966136F9"},
        {24, "F75D6BC8B4DC8D66B836A2B08B32A636CC579E145D323BEB", "A1A50F822819D6E0A216784AC24AC84C"},
        {32, "F75D6BC8B4DC8D66B836A2B08B32A636CEC3C555037571709DA25E1BB0421A27", "09CA6C73F0B5C6C5FD587122D75F2AA3"},
        {40, "F75D6BC8B4DC8D66B836A2B08B32A6369F1CD3C5228D79FD6C267F5F6AA7B231C7DFB9D59951AE9C",
         "9DB0CDF880F73E3E10D4EB3217766688"},
    };
    Ocb2Aes128 ocb(countingBlock());
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.length);
        const auto plain = counting(v.length);
        std::vector<std::uint8_t> cipher(v.length);
        Block tag;
        // Ciphertext goes to a caller buffer the size of the plaintext, and the tag goes to a
        // separate block.
        ocb.encrypt(plain, countingBlock(), cipher.data(), tag);
        EXPECT_EQ(cipher, fromHex(v.cipher));
        EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.end()), fromHex(v.tag));

        std::vector<std::uint8_t> decrypted(v.length);
        Block decryptTag;
        // Decrypting gives a tag computed over the recovered plaintext, which must equal the one
        // from encryption.
        ocb.decrypt(cipher, countingBlock(), decrypted.data(), decryptTag);
        EXPECT_EQ(decrypted, plain);
        EXPECT_EQ(decryptTag, tag);
    }
}

// Two ends with mirrored IVs, as the server's CryptSetup gives them.
struct Pair {
    // The receiver gets the two IVs swapped, so the IV the sender encrypts with is the one the
    // receiver decrypts with.
    Pair() {
        const auto key = counting(16, 0x40);
        const auto clientIv = counting(16, 0x10);
        const auto serverIv = counting(16, 0xA0);
        sender.setKey(key, clientIv, serverIv);
        receiver.setKey(key, serverIv, clientIv);
    }
    // Each call advances the sender's encrypt IV. Payload bytes start at 7.
    std::vector<std::uint8_t> send(std::size_t length = 60) {
        std::vector<std::uint8_t> datagram;
        sender.encrypt(counting(length, 7), datagram);
        return datagram;
    }
    // Only the accept or refuse result is kept. The plaintext is discarded.
    bool receive(const std::vector<std::uint8_t>& datagram) {
        std::vector<std::uint8_t> plain;
        return receiver.decrypt(datagram, plain);
    }
    CryptState sender;
    CryptState receiver;
};

TEST(CryptState, RoundTripsDatagramsOfEverySize) {
    Pair pair;
    // The lengths sit on each side of the 16- and 32-byte block edges, and 0 sends the header
    // alone.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1020u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> datagram;
        ASSERT_TRUE(pair.sender.encrypt(counting(length, 3), datagram));
        // There is no padding: the datagram is the fixed header plus exactly as many bytes as the
        // plaintext.
        ASSERT_EQ(datagram.size(), length + CryptState::kHeaderSize);
        // The first header byte matches the sender's encrypt IV as it stands after the call.
        EXPECT_EQ(datagram[0], pair.sender.encryptIv()[0]);
        std::vector<std::uint8_t> plain;
        ASSERT_TRUE(pair.receiver.decrypt(datagram, plain));
        EXPECT_EQ(plain, counting(length, 3));
    }
    // Ten lengths, so ten good datagrams.
    EXPECT_EQ(pair.receiver.stats().good, 10u);
}

TEST(CryptState, AnyChangedByteFailsTheTag) {
    Pair pair;
    const auto datagram = pair.send(40);
    // Byte 0 is left out of the loop. Every other byte, header and ciphertext alike, must make
    // decrypt fail when one bit of it flips.
    for (std::size_t i = 1; i < datagram.size(); ++i) {
        auto changed = datagram;
        changed[i] ^= 0x01;
        EXPECT_FALSE(pair.receive(changed)) << "byte " << i;
    }
    EXPECT_FALSE(pair.receive({datagram.begin(), datagram.begin() + 3}));  // shorter than the header
    // The original being accepted afterwards shows that neither the bad tags nor the short
    // datagram moved the decrypt IV or marked anything as seen.
    EXPECT_TRUE(pair.receive(datagram));  // the failures left the state as it was
}

TEST(CryptState, TracksLateLostAndReplayedDatagrams) {
    Pair pair;
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 10; ++i) sent.push_back(pair.send());

    EXPECT_TRUE(pair.receive(sent[0]));
    // Jumping from 0 to 3 counts 1 and 2 as lost.
    EXPECT_TRUE(pair.receive(sent[3]));   // 1 and 2 missing so far
    EXPECT_EQ(pair.receiver.stats().lost, 2u);
    // A late arrival moves one datagram from lost to late, leaving only 2 lost.
    EXPECT_TRUE(pair.receive(sent[1]));   // late, no longer lost
    EXPECT_EQ(pair.receiver.stats().late, 1u);
    EXPECT_EQ(pair.receiver.stats().lost, 1u);
    EXPECT_FALSE(pair.receive(sent[1]));  // replayed late packet
    EXPECT_FALSE(pair.receive(sent[3]));  // replayed newest packet
    // Jumping from 3 to 9 adds 4 through 8 to the one still lost, for 6. The good count is 0, 3, 1
    // and 9, which makes 4.
    EXPECT_TRUE(pair.receive(sent[9]));
    EXPECT_EQ(pair.receiver.stats().lost, 6u);
    EXPECT_EQ(pair.receiver.stats().good, 4u);
}

TEST(CryptState, FollowsTheIvAcrossTheLowByteWrap) {
    Pair pair;
    // 600 datagrams take the low byte of the IV round more than twice; every
    // fourth one is held back and delivered late, after the next three.
    std::vector<std::vector<std::uint8_t>> held;
    int delivered = 0;
    for (int i = 0; i < 600; ++i) {
        auto datagram = pair.send(20);
        // Datagram i with i divisible by 4 is held and delivered after i+3, so all 600 arrive: 150
        // of them late and none lost.
        if (i % 4 == 0) {
            held.push_back(datagram);
            continue;
        }
        ASSERT_TRUE(pair.receive(datagram)) << i;
        ++delivered;
        if (i % 4 == 3) {
            ASSERT_TRUE(pair.receive(held.back())) << "late " << i;
            ++delivered;
        }
    }
    EXPECT_EQ(pair.receiver.stats().good, static_cast<std::uint32_t>(delivered));
    EXPECT_EQ(pair.receiver.stats().late, 150u);
    EXPECT_EQ(pair.receiver.stats().lost, 0u);
    // Matching IVs at the end show the receiver carried every low-byte wrap into the higher bytes.
    EXPECT_EQ(pair.receiver.decryptIv(), pair.sender.encryptIv());
}

TEST(CryptState, RefusesDatagramsTooLateToPlay) {
    Pair pair;
    const auto old = pair.send();
    // kLateWindow+1 newer datagrams push the first one out of the window, so it is refused
    // although it was never seen.
    for (int i = 0; i < CryptState::kLateWindow + 1; ++i) ASSERT_TRUE(pair.receive(pair.send()));
    EXPECT_FALSE(pair.receive(old));
}

TEST(CryptState, ResynchronisesOnANewDecryptIv) {
    Pair pair;
    ASSERT_TRUE(pair.receive(pair.send()));
    // The sender jumps far ahead (as after a server restart of its counter);
    // the receiver takes the server's new IV and follows again.
    for (int i = 0; i < 300; ++i) pair.send();
    // Three hundred unseen datagrams put the sender beyond what the receiver follows, so it
    // refuses until setDecryptIv hands it the sender's current IV.
    EXPECT_FALSE(pair.receive(pair.send()));
    ASSERT_TRUE(pair.receiver.setDecryptIv(pair.sender.encryptIv()));
    EXPECT_TRUE(pair.receive(pair.send()));
}

TEST(CryptState, NeverEncryptsAnAllZeroBlockBeforeTheLast) {
    Pair pair;
    std::vector<std::uint8_t> message(40, 0x55);
    // The 40 bytes are two full blocks plus 8. The zeroed block is the last full one, and it comes
    // back with the low bit of its first byte flipped.
    std::fill(message.begin() + 16, message.begin() + 32, 0);  // the block before the final 8 bytes
    std::vector<std::uint8_t> datagram;
    ASSERT_TRUE(pair.sender.encrypt(message, datagram));
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(pair.receiver.decrypt(datagram, plain));
    auto expected = message;
    expected[16] ^= 1;
    EXPECT_EQ(plain, expected);
}

TEST(CryptState, RefusesToWorkWithoutAKey) {
    CryptState state;
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(state.encrypt(counting(10), out));
    EXPECT_FALSE(state.decrypt(counting(10), out));
    // A 15-byte key is refused, and isValid stays false after the failed setKey.
    EXPECT_FALSE(state.setKey(counting(15), counting(16), counting(16)));
    EXPECT_FALSE(state.isValid());
}

}  // namespace
