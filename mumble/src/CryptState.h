// Encryption of the voice datagrams: OCB2 with AES-128.
//
// A datagram is [low byte of the IV][first 3 bytes of the tag][ciphertext].
// The sender increments its 16-byte IV (a little-endian counter) before each
// datagram; the receiver rebuilds the full IV from the low byte, which
// lets it take packets that arrive late (up to kLateWindow behind), count the
// ones that never came, and refuse replays.
//
// Not thread-safe: the connection thread owns its CryptState.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mumble::detail {

using Block = std::array<std::uint8_t, 16>;

// OCB2-AES128 on whole messages.
class Ocb2Aes128 {
public:
    explicit Ocb2Aes128(const Block& key);
    ~Ocb2Aes128();
    Ocb2Aes128(const Ocb2Aes128&) = delete;
    Ocb2Aes128& operator=(const Ocb2Aes128&) = delete;

    // `out` receives in.size() bytes.
    void encrypt(std::span<const std::uint8_t> in, const Block& nonce, std::uint8_t* out, Block& tag) const;
    void decrypt(std::span<const std::uint8_t> in, const Block& nonce, std::uint8_t* out, Block& tag) const;

private:
    Block encryptBlock(const Block& in) const;
    Block decryptBlock(const Block& in) const;
    EVP_CIPHER_CTX* encryptor_;
    EVP_CIPHER_CTX* decryptor_;
};

class CryptState {
public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr int kLateWindow = 30;

    struct Stats {
        std::uint32_t good = 0;
        std::uint32_t late = 0;
        std::uint32_t lost = 0;
        std::uint32_t resync = 0;
    };

    // Installs the key and both IVs (16 bytes each). False, and no change,
    // when a size is wrong.
    bool setKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> encryptIv,
                std::span<const std::uint8_t> decryptIv);
    // A fresh decrypt IV from the server (after a resync request).
    bool setDecryptIv(std::span<const std::uint8_t> iv);
    bool isValid() const { return cipher_ != nullptr; }

    // Appends the datagram for `plain` to `datagram` (cleared first).
    bool encrypt(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& datagram);
    // Decrypts `datagram` into `plain`. False for a datagram that is too
    // short, too late, replayed, or whose tag does not match; the state is
    // then unchanged.
    bool decrypt(std::span<const std::uint8_t> datagram, std::vector<std::uint8_t>& plain);

    const Block& encryptIv() const { return encryptIv_; }
    const Block& decryptIv() const { return decryptIv_; }
    Stats& stats() { return stats_; }
    const Stats& stats() const { return stats_; }

private:
    std::unique_ptr<Ocb2Aes128> cipher_;
    Block encryptIv_{};
    Block decryptIv_{};
    std::array<Block, 256> seen_{};          // the last IV accepted per low byte
    std::array<bool, 256> seenValid_{};
    Stats stats_;
};

}  // namespace mumble::detail
