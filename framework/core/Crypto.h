// Digests, ciphers and signatures over OpenSSL: MD5 (module file checksums),
// SHA-256 (signed releases), AES in CBC mode with PKCS#5 padding
// (game-server bodies) and Ed25519 (signed releases).
//
// Threads: every object belongs to one thread at a time; the functions keep
// no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// A digest of OpenSSL's EVP interface.
class EvpDigest : public MessageDigest {
  public:
    ~EvpDigest() override;
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    fw::Status reset() override;
    fw::Status update(const void* data, std::size_t size) override;
    fw::Result<std::vector<std::uint8_t>> finish() override;

  protected:
    // `algorithm` is OpenSSL's name of the digest ("MD5", "SHA256").
    explicit EvpDigest(const char* algorithm);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// MD5 (RFC 1321).
class Md5Digest : public EvpDigest {
  public:
    Md5Digest() : EvpDigest("MD5") {}
};

// SHA-256 (FIPS 180-4).
class Sha256Digest : public EvpDigest {
  public:
    Sha256Digest() : EvpDigest("SHA256") {}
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

// The SHA-256 of `data` as 64 lowercase hexadecimal digits.
Result<std::string> sha256Hex(std::span<const std::uint8_t> data);
// The MD5 of `data` as 32 lowercase hexadecimal digits.
Result<std::string> md5Hex(std::span<const std::uint8_t> data);

// Ed25519 (RFC 8032). A private key is read from PEM text (as made by
// `openssl genpkey -algorithm ed25519`); a public key is its 32 raw bytes.
struct Ed25519KeyPair {
    std::string privatePem;
    std::vector<std::uint8_t> publicKey;
};
// A new key pair from the system's random source.
Result<Ed25519KeyPair> ed25519Generate();
// The public key of a private key in PEM.
Result<std::vector<std::uint8_t>> ed25519PublicKey(std::string_view privatePem);
// The 64-byte signature of `message`.
Result<std::vector<std::uint8_t>> ed25519Sign(std::string_view privatePem,
                                              std::span<const std::uint8_t> message);
// True when `signature` is the signature of `message` by `publicKey`;
// false for a key or signature of the wrong size.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace fw
