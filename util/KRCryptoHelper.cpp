/*
 * Supplies the game-server cipher. Both Base64 settings are read and decoded once into a
 * function-local static, together with the result of checkKeySettings. Every later key accessor
 * and checkKeys return that stored copy. The span overloads go straight to the framework's AES-CBC
 * functions. The one-argument overloads pass the decoded crypt key as the key and the decoded auth
 * key as the initialisation vector, log any failure and return absent.
 */
#include "util/KRCryptoHelper.h"

#include <memory>
#include <mutex>

#include "framework/core/Crypto.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "util/Base64.h"
#include "util/Utf8.h"

namespace {

constexpr std::size_t KEY_SIZE = 16;

struct DecodedSettings {
    std::vector<std::uint8_t> cryptKey;
    std::vector<std::uint8_t> authKey;
    // Defaults to ok only until the one-time decoding overwrites it.
    fw::Status check = fw::Status::ok();
};

const DecodedSettings& decodedSettings() {
    static std::once_flag once;
    static DecodedSettings decoded;
    // call_once makes the first caller on any thread do the decoding while other callers wait. The
    // settings are never read again, so a change after first use is not seen.
    std::call_once(once, [] {
        const fw::Settings settings = fw::Settings::get();
        // An unset setting decodes as an empty text, which gives an empty key rather than a
        // built-in one.
        decoded.cryptKey = Base64::decodeBase64(settings.communicationCryptKey.value_or(""));
        decoded.authKey = Base64::decodeBase64(settings.communicationAuthKey.value_or(""));
        // The check gets the raw optional settings, not the decoded bytes, so it can tell "not
        // set" apart from "is empty".
        decoded.check = KRCryptoHelper::checkKeySettings(settings.communicationCryptKey,
                                                         settings.communicationAuthKey);
    });
    return decoded;
}

// What is wrong with one setting, empty when nothing is. Never the value.
std::string settingProblem(const char* name, const std::optional<std::string>& setting) {
    if (!setting) return std::string(name) + " is not set";
    if (setting->empty()) return std::string(name) + " is empty";
    // Only the decoded length is judged: a setting that decodes to 24 bytes is reported as
    // "decodes to 24 bytes, not 16", even though the cipher itself would take that size as a key.
    const std::size_t size = Base64::decodeBase64(*setting).size();
    if (size == KEY_SIZE) return {};
    return std::string(name) + " decodes to " + std::to_string(size) + " bytes, not " +
           std::to_string(KEY_SIZE);
}

}  // namespace

fw::Status KRCryptoHelper::checkKeySettings(const std::optional<std::string>& cryptKey,
                                            const std::optional<std::string>& authKey) {
    std::string problems = settingProblem("communicationCryptKey", cryptKey);
    const std::string vector = settingProblem("communicationAuthKey", authKey);
    // Both problems are joined with ", ", so a single failure can read "game-server keys:
    // communicationCryptKey is not set, communicationAuthKey is empty".
    if (!vector.empty()) problems += (problems.empty() ? "" : ", ") + vector;
    if (problems.empty()) return fw::Status::ok();
    return fw::Status::failure(fw::ErrorKind::Crypto, "game-server keys: " + problems);
}

fw::Status KRCryptoHelper::checkKeys() {
    return decodedSettings().check;
}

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
    // The decoded auth key serves as the initialisation vector here, the same one on every call.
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
