#include "util/KRCryptoHelper.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "framework/Log.h"
#include "framework/Settings.h"
#include "util/Base64.h"
#include "util/Utf8.h"

namespace {

constexpr std::size_t BLOCK_SIZE = 16;

struct DecodedSettings {
    std::vector<std::uint8_t> cryptKey;
    std::vector<std::uint8_t> authKey;
};

const DecodedSettings& decodedSettings() {
    static std::once_flag once;
    static DecodedSettings decoded;
    std::call_once(once, [] {
        const fw::Settings settings = fw::Settings::get();
        decoded.cryptKey = Base64::decodeBase64(settings.communicationCryptKey.value_or(""));
        decoded.authKey = Base64::decodeBase64(settings.communicationAuthKey.value_or(""));
    });
    return decoded;
}

const EVP_CIPHER* cipherForKey(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

fw::Result<std::vector<std::uint8_t>> runCipher(bool encrypting, std::span<const std::uint8_t> input,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    const EVP_CIPHER* cipher = cipherForKey(key.size());
    if (cipher == nullptr) {
        return fw::Status::failure("Invalid AES key length: " + std::to_string(key.size()) +
                                   " bytes");
    }
    if (initialVector.size() != BLOCK_SIZE) {
        return fw::Status::failure("Wrong IV length: must be 16 bytes long");
    }
    if (!encrypting && input.size() % BLOCK_SIZE != 0) {
        return fw::Status::failure(
            "Input length must be multiple of 16 when decrypting with padded cipher");
    }
    if (input.size() > static_cast<std::size_t>(INT32_MAX) - BLOCK_SIZE) {
        return fw::Status::failure("Input too long");
    }
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return fw::Status::failure("no cipher context available");
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), initialVector.data(),
                          encrypting ? 1 : 0) != 1) {
        return fw::Status::failure("cipher not available");
    }
    std::vector<std::uint8_t> output(input.size() + BLOCK_SIZE);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return fw::Status::failure("cipher update failed");
    }
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) {
        return fw::Status::failure(encrypting ? "cipher final failed"
                                              : "Given final block not properly padded");
    }
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

}  // namespace

const std::vector<std::uint8_t>& KRCryptoHelper::GetDecodedCryptKey() {
    return decodedSettings().cryptKey;
}

const std::vector<std::uint8_t>& KRCryptoHelper::GetDecodedAuthKey() {
    return decodedSettings().authKey;
}

fw::Result<std::vector<std::uint8_t>> KRCryptoHelper::encrypt(
    std::span<const std::uint8_t> plainText, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> initialVector) {
    return runCipher(true, plainText, key, initialVector);
}

fw::Result<std::vector<std::uint8_t>> KRCryptoHelper::decrypt(
    std::span<const std::uint8_t> cipherText, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> initialVector) {
    return runCipher(false, cipherText, key, initialVector);
}

std::optional<std::vector<std::uint8_t>> KRCryptoHelper::encrypt(
    std::span<const std::uint8_t> plainText) {
    auto result = encrypt(plainText, GetDecodedCryptKey(), GetDecodedAuthKey());
    if (!result) {
        fw::Log::error("KRCryptoHelper", "encrypt failed: " + result.error());
        return std::nullopt;
    }
    return std::move(*result);
}

std::optional<std::string> KRCryptoHelper::decrypt(std::span<const std::uint8_t> encryptedText) {
    auto result = decrypt(encryptedText, GetDecodedCryptKey(), GetDecodedAuthKey());
    if (!result) {
        fw::Log::error("KRCryptoHelper", "decrypt failed: " + result.error());
        return std::nullopt;
    }
    return decodeUtf8(*result);
}
