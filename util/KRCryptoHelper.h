// Encryption of game-server bodies: AES in CBC mode with PKCS#5 padding under
// the key and initialisation vector shared with the game server. Ciphertext
// travels as raw bytes.
//
// The key and the vector come from the deployment settings
// communicationCryptKey (COMMUNICATIONCRYPTKEY) and communicationAuthKey
// (COMMUNICATIONAUTHKEY), each Base64 of 16 bytes; there is no built-in
// value. They are decoded once, on first use, with the lenient Base64 decoding
// (util/Base64.h), and kept for the life of the process. A key that does not
// decode to 16, 24 or 32 bytes, or a vector that does not decode to 16 bytes,
// makes every encrypt() and decrypt() fail. checkKeys() tells, without a key,
// whether the settings are fit for the game server (both set, 16 bytes each
// once decoded); the game-server client logs its answer when it connects.
//
// Failures of encrypt(plainText) and decrypt(encryptedText) are written to the
// log at error level (tag "KRCryptoHelper", never with a key or the data) and
// give an absent result. The forms with an explicit key return the failure.
//
// Thread safe: the decoding happens once behind a one-time guard; every call
// makes its own cipher context.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/core/Result.h"

class KRCryptoHelper {
public:
    static constexpr const char* ALGORITHM = "AES";
    static constexpr const char* TRANSFORMATION = "AES/CBC/PKCS5Padding";
    static constexpr const char* CHARACTER_ENCODING = "UTF-8";

    // The ciphertext of `plainText`: 16 * (n / 16 + 1) bytes for n bytes.
    static std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plainText);
    // The plaintext as UTF-8 text (ill-formed sequences become U+FFFD).
    static std::optional<std::string> decrypt(std::span<const std::uint8_t> encryptedText);

    static fw::Result<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plainText,
                                                         std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> initialVector);
    static fw::Result<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> cipherText,
                                                         std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> initialVector);

    // Ok when both settings are set and decode to 16 bytes each; otherwise
    // a Crypto failure naming each setting that is not and its decoded
    // length, never its value. Decided once, from the settings in use.
    static fw::Status checkKeys();
    // The same check for the given setting texts (absent: not set).
    static fw::Status checkKeySettings(const std::optional<std::string>& cryptKey,
                                       const std::optional<std::string>& authKey);

    KRCryptoHelper() = delete;

private:
    // The decoded settings, decoded on the first call of either.
    static const std::vector<std::uint8_t>& GetDecodedCryptKey();
    static const std::vector<std::uint8_t>& GetDecodedAuthKey();
};
