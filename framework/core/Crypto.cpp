#include "framework/core/Crypto.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <string>

struct Md5Digest::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {}
Md5Digest::~Md5Digest() = default;

fw::Status Md5Digest::reset() {
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "MD5: cannot start a digest");
    }
    return fw::Status::ok();
}

fw::Status Md5Digest::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(context_->ctx, data, size) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "MD5: cannot update the digest");
    }
    return fw::Status::ok();
}

fw::Result<std::vector<std::uint8_t>> Md5Digest::finish() {
    std::vector<std::uint8_t> bytes(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->ctx, bytes.data(), &size) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "MD5: cannot finish the digest");
    }
    bytes.resize(size);
    return bytes;
}

namespace fw {

namespace {

constexpr std::size_t BLOCK_SIZE = 16;

const EVP_CIPHER* cipherForKey(std::size_t keySize) {
    switch (keySize) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

fw::Result<std::vector<std::uint8_t>> runCipher(bool encrypting,
                                                std::span<const std::uint8_t> input,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    const EVP_CIPHER* cipher = cipherForKey(key.size());
    if (cipher == nullptr) {
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            "Invalid AES key length: " + std::to_string(key.size()) + " bytes");
    }
    if (initialVector.size() != BLOCK_SIZE) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "Wrong IV length: must be 16 bytes long");
    }
    if (!encrypting && input.size() % BLOCK_SIZE != 0) {
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            "Input length must be multiple of 16 when decrypting with padded cipher");
    }
    if (input.size() > static_cast<std::size_t>(INT32_MAX) - BLOCK_SIZE) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "Input too long");
    }
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return fw::Status::failure(fw::ErrorKind::Crypto, "no cipher context available");
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), initialVector.data(),
                          encrypting ? 1 : 0) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "cipher not available");
    }
    std::vector<std::uint8_t> output(input.size() + BLOCK_SIZE);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "cipher update failed");
    }
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) {
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            encrypting ? "cipher final failed" : "Given final block not properly padded");
    }
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

}  // namespace

Result<std::vector<std::uint8_t>> aesCbcEncrypt(std::span<const std::uint8_t> plainText,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    return runCipher(true, plainText, key, initialVector);
}

Result<std::vector<std::uint8_t>> aesCbcDecrypt(std::span<const std::uint8_t> cipherText,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    return runCipher(false, cipherText, key, initialVector);
}

}  // namespace fw
