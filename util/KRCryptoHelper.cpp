#include "util/KRCryptoHelper.h"

#include <memory>
#include <mutex>

#include "framework/core/Crypto.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "util/Base64.h"
#include "util/Utf8.h"

namespace {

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
    return fw::aesCbcEncrypt(plainText, key, initialVector);
}

fw::Result<std::vector<std::uint8_t>> KRCryptoHelper::decrypt(
    std::span<const std::uint8_t> cipherText, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> initialVector) {
    return fw::aesCbcDecrypt(cipherText, key, initialVector);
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
