// Digests and ciphers over OpenSSL: MD5 (module file checksums) and AES in
// CBC mode with PKCS#5 padding (game-server bodies).
//
// Threads: every object belongs to one thread at a time; the functions keep
// no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "framework/core/Result.h"

// A message digest fed in pieces.
class MessageDigest {
  public:
    virtual ~MessageDigest() = default;
    // Starts a new digest, dropping anything fed before.
    virtual fw::Status reset() = 0;
    virtual fw::Status update(const void* data, std::size_t size) = 0;
    // The digest of everything fed since reset().
    virtual fw::Result<std::vector<std::uint8_t>> finish() = 0;
};

// MD5 (RFC 1321) over OpenSSL's EVP interface.
class Md5Digest : public MessageDigest {
  public:
    Md5Digest();
    ~Md5Digest() override;
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    fw::Status reset() override;
    fw::Status update(const void* data, std::size_t size) override;
    fw::Result<std::vector<std::uint8_t>> finish() override;

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

namespace fw {

// AES-128/192/256 (by the key's size) in CBC mode with PKCS#5 padding.
// Fails on a key of another size, a vector that is not 16 bytes, a cipher
// text that is not whole blocks, or bad padding.
Result<std::vector<std::uint8_t>> aesCbcEncrypt(std::span<const std::uint8_t> plainText,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector);
Result<std::vector<std::uint8_t>> aesCbcDecrypt(std::span<const std::uint8_t> cipherText,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector);

}  // namespace fw
