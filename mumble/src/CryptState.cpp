/*
 * Implements OCB2 with AES-128 on OpenSSL ECB contexts and, on top of it, the voice datagram
 * state. Ocb2Aes128 holds an encrypting and a decrypting AES context made from one key and runs
 * the OCB2 chain of offsets, checksum and tag over a whole message. CryptState keeps the key, both
 * IV counters, a table of accepted IVs indexed by low byte, and the statistics. setKey must
 * succeed before encrypt or decrypt do anything; each sent datagram advances the sending IV, and
 * accepted ones advance the receiving IV or are counted late.
 */
#include "CryptState.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace mumble::detail {
namespace {

constexpr std::size_t kBlock = 16;

Block xorBlocks(const Block& a, const Block& b) {
    Block out;
    for (std::size_t i = 0; i < kBlock; ++i) out[i] = a[i] ^ b[i];
    return out;
}

// Multiplication by x in GF(2^128), the block read as a big-endian number.
Block times2(const Block& in) {
    Block out;
    const std::uint8_t carry = in[0] >> 7;
    for (std::size_t i = 0; i + 1 < kBlock; ++i) out[i] = static_cast<std::uint8_t>(in[i] << 1 | in[i + 1] >> 7);
    // A carry out of the top bit is reduced by XORing 0x87 into the last byte.
    out[kBlock - 1] = static_cast<std::uint8_t>(in[kBlock - 1] << 1 ^ (carry ? 0x87 : 0));
    return out;
}

Block times3(const Block& in) { return xorBlocks(times2(in), in); }

// 8 * n as a 128-bit big-endian number.
Block lengthBlock(std::size_t bytes) {
    Block out{};
    // For example 5 bytes gives 40 bits, so the block ends in 0x28 and is zero elsewhere.
    std::uint64_t bits = static_cast<std::uint64_t>(bytes) * 8;
    for (std::size_t i = 0; i < 8; ++i) out[kBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return out;
}

Block load(const std::uint8_t* p, std::size_t n = kBlock) {
    Block out{};
    std::memcpy(out.data(), p, n);
    return out;
}

// Adds a signed amount to a 128-bit little-endian counter.
Block addToCounter(const Block& value, int amount) {
    // Low byte 0xFE plus 3 gives 0x01 and carries 1 into the next byte; low byte 0x02 minus 5
    // gives 0xFD and borrows 1 from the next. Each loop stops once nothing is left to carry or
    // borrow.
    Block out = value;
    if (amount >= 0) {
        unsigned carry = static_cast<unsigned>(amount);
        for (std::size_t i = 0; i < kBlock && carry != 0; ++i) {
            unsigned sum = out[i] + carry;
            out[i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
    } else {
        unsigned borrow = static_cast<unsigned>(-amount);
        for (std::size_t i = 0; i < kBlock && borrow != 0; ++i) {
            int diff = static_cast<int>(out[i]) - static_cast<int>(borrow & 0xFF);
            borrow >>= 8;
            if (diff < 0) {
                diff += 256;
                borrow += 1;
            }
            out[i] = static_cast<std::uint8_t>(diff);
        }
    }
    return out;
}

EVP_CIPHER_CTX* makeContext(const Block& key, bool encrypt) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return nullptr;
    if (EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    // ECB without padding makes every 16-byte update return exactly one 16-byte block, which
    // encryptBlock and decryptBlock rely on.
    EVP_CIPHER_CTX_set_padding(context, 0);
    return context;
}

}  // namespace

Ocb2Aes128::Ocb2Aes128(const Block& key) : encryptor_(makeContext(key, true)), decryptor_(makeContext(key, false)) {}

Ocb2Aes128::~Ocb2Aes128() {
    EVP_CIPHER_CTX_free(encryptor_);
    EVP_CIPHER_CTX_free(decryptor_);
}

Block Ocb2Aes128::encryptBlock(const Block& in) const {
    Block out{};
    int length = 0;
    EVP_CipherUpdate(encryptor_, out.data(), &length, in.data(), static_cast<int>(kBlock));
    return out;
}

Block Ocb2Aes128::decryptBlock(const Block& in) const {
    Block out{};
    int length = 0;
    EVP_CipherUpdate(decryptor_, out.data(), &length, in.data(), static_cast<int>(kBlock));
    return out;
}

void Ocb2Aes128::encrypt(std::span<const std::uint8_t> in, const Block& nonce, std::uint8_t* out, Block& tag) const {
    // Offsets start from the encrypted nonce and are doubled before each block. The loop leaves
    // the final block (full, partial or empty) to the tail step: 40 bytes gives two loop blocks
    // and an 8-byte tail, 32 bytes one block and a 16-byte tail, 0 bytes no block and an empty
    // tail.
    Block delta = encryptBlock(nonce);
    Block checksum{};
    std::size_t pos = 0;
    while (in.size() - pos > kBlock) {
        delta = times2(delta);
        const Block plain = load(in.data() + pos);
        const Block cipher = xorBlocks(delta, encryptBlock(xorBlocks(delta, plain)));
        std::memcpy(out + pos, cipher.data(), kBlock);
        checksum = xorBlocks(checksum, plain);
        pos += kBlock;
    }
    const std::size_t last = in.size() - pos;
    delta = times2(delta);
    // The final block is XORed with a pad, the encryption of the offset XOR its bit length,
    // instead of going through AES, so it may be any length.
    const Block pad = encryptBlock(xorBlocks(delta, lengthBlock(last)));
    Block tail = pad;  // M || pad[last..16)
    for (std::size_t i = 0; i < last; ++i) {
        out[pos + i] = in[pos + i] ^ pad[i];
        tail[i] = in[pos + i];
    }
    checksum = xorBlocks(checksum, tail);
    // The 16-byte tag is E(3·offset XOR checksum); CryptState keeps only its first three bytes.
    tag = encryptBlock(xorBlocks(times3(delta), checksum));
}

void Ocb2Aes128::decrypt(std::span<const std::uint8_t> in, const Block& nonce, std::uint8_t* out, Block& tag) const {
    Block delta = encryptBlock(nonce);
    Block checksum{};
    std::size_t pos = 0;
    while (in.size() - pos > kBlock) {
        delta = times2(delta);
        const Block cipher = load(in.data() + pos);
        const Block plain = xorBlocks(delta, decryptBlock(xorBlocks(delta, cipher)));
        std::memcpy(out + pos, plain.data(), kBlock);
        checksum = xorBlocks(checksum, plain);
        pos += kBlock;
    }
    const std::size_t last = in.size() - pos;
    delta = times2(delta);
    // As when encrypting, the tail pad comes from the encrypting context, and the checksum is
    // built from the recovered plaintext, so the tag matches the sender's only if nothing was
    // altered.
    const Block pad = encryptBlock(xorBlocks(delta, lengthBlock(last)));
    Block tail = pad;
    for (std::size_t i = 0; i < last; ++i) {
        out[pos + i] = in[pos + i] ^ pad[i];
        tail[i] = out[pos + i];
    }
    checksum = xorBlocks(checksum, tail);
    tag = encryptBlock(xorBlocks(times3(delta), checksum));
}

bool CryptState::setKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> encryptIv,
                        std::span<const std::uint8_t> decryptIv) {
    if (key.size() != kBlock || encryptIv.size() != kBlock || decryptIv.size() != kBlock) return false;
    cipher_ = std::make_unique<Ocb2Aes128>(load(key.data()));
    encryptIv_ = load(encryptIv.data());
    decryptIv_ = load(decryptIv.data());
    // A new key starts a new sequence, so the replay table and counters start empty.
    seenValid_.fill(false);
    stats_ = Stats{};
    return true;
}

bool CryptState::setDecryptIv(std::span<const std::uint8_t> iv) {
    if (iv.size() != kBlock) return false;
    decryptIv_ = load(iv.data());
    // The replay table is cleared along with the IV; the statistics are kept.
    seenValid_.fill(false);
    return true;
}

bool CryptState::encrypt(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& datagram) {
    datagram.clear();
    if (!cipher_) return false;
    // The counter moves before use, so the first datagram after setKey carries the installed IV
    // plus one.
    encryptIv_ = addToCounter(encryptIv_, 1);

    // A last full block before the final one that is all zeros is the shape
    // that forgeries against OCB2 build on; the server never encrypts one (it
    // flips a bit of such a block) and neither does the client.
    std::vector<std::uint8_t> message(plain.begin(), plain.end());
    // For 40 bytes fullBlocks is 2 and bytes 16..31 are checked; for 32 bytes it is 1 and bytes
    // 0..15 are checked. The receiver gets the flipped byte as it was sent.
    if (message.size() > kBlock) {
        const std::size_t fullBlocks = (message.size() - 1) / kBlock;
        std::uint8_t* block = message.data() + (fullBlocks - 1) * kBlock;
        if (std::all_of(block, block + kBlock, [](std::uint8_t b) { return b == 0; })) block[0] ^= 1;
    }

    datagram.resize(kHeaderSize + message.size());
    Block tag;
    cipher_->encrypt(message, encryptIv_, datagram.data() + kHeaderSize, tag);
    // Only the IV's low byte is sent; the receiver rebuilds the rest from its own counter.
    datagram[0] = encryptIv_[0];
    std::memcpy(datagram.data() + 1, tag.data(), 3);
    return true;
}

bool CryptState::decrypt(std::span<const std::uint8_t> datagram, std::vector<std::uint8_t>& plain) {
    if (!cipher_ || datagram.size() < kHeaderSize) return false;
    // Signed distance from the last accepted IV, in -128..127: last 0xFE and received 0x02 give 4
    // (ahead); last 0x05 and received 0xF0 give 235, folded to -21 (late).
    int distance = (datagram[0] - decryptIv_[0]) & 0xFF;
    if (distance > 127) distance -= 256;
    // Zero is the IV last accepted (or one a full turn ahead): a replay.
    if (distance == 0 || distance <= -kLateWindow) return false;

    // Carries and borrows reach the upper bytes when the low byte wraps, so 0xFE plus 4 also
    // raises byte 1.
    const Block iv = addToCounter(decryptIv_, distance);
    // A replay is an IV already accepted, stored under its low byte; a later IV with the same low
    // byte overwrites that slot once accepted.
    if (seenValid_[iv[0]] && seen_[iv[0]] == iv) return false;

    const auto cipherText = datagram.subspan(kHeaderSize);
    std::vector<std::uint8_t> out(cipherText.size());
    Block tag;
    cipher_->decrypt(cipherText, iv, out.data(), tag);
    // Constant-time comparison of the three tag bytes sent; nothing has changed yet, so a failure
    // leaves the state as it was.
    if (CRYPTO_memcmp(tag.data(), datagram.data() + 1, 3) != 0) return false;

    seen_[iv[0]] = iv;
    seenValid_[iv[0]] = true;
    // Ahead by 4 means 3 datagrams were skipped and counted lost; a late one was among those
    // counted, so lost drops by one, never below zero.
    if (distance > 0) {
        decryptIv_ = iv;
        stats_.lost += static_cast<std::uint32_t>(distance - 1);
    } else {
        stats_.late += 1;
        if (stats_.lost > 0) stats_.lost -= 1;
    }
    stats_.good += 1;
    plain = std::move(out);
    return true;
}

}  // namespace mumble::detail
