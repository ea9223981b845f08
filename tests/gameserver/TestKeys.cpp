/*
 * Makes one random 16-byte key and one 16-byte IV per process and stores them as Base64 settings
 * in fw::Settings. It also offers helpers that encrypt and decrypt with the raw bytes.
 * installTestKeys keeps the keys in a function-local static, so makeKeys, and with it
 * Settings::set, runs only on the first call. The helpers call it as well, so the keys are
 * installed whichever is used first. Crypto failures are recorded as test failures and give empty
 * vectors.
 */
#include "tests/gameserver/TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>

#include "framework/core/Settings.h"
#include "util/Base64.h"
#include "util/KRCryptoHelper.h"

namespace krtest {
namespace {

std::vector<std::uint8_t> randomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // RAND_bytes returns 1 on success; anything else aborts.
    if (RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) std::abort();
    return bytes;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        // High nibble first: 0xA7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TestKeys makeKeys() {
    TestKeys keys;
    keys.key = randomBytes(16);
    keys.iv = randomBytes(16);
    keys.keyHex = hex(keys.key);
    keys.ivHex = hex(keys.iv);
    const std::string key64 = Base64::encodeBase64String(keys.key);
    // 16 bytes make 24 Base64 characters, split 10, 6 and 8 by a line break with two spaces and by
    // one space (10 + 6 + 8 = 24).
    keys.keySetting = key64.substr(0, 10) + "\n  " + key64.substr(10, 6) + " " + key64.substr(16);
    keys.ivSetting = Base64::encodeBase64URLSafeString(keys.iv);
    fw::Settings settings;
    settings.communicationCryptKey = keys.keySetting;
    settings.communicationAuthKey = keys.ivSetting;
    fw::Settings::set(settings);
    return keys;
}

}  // namespace

const TestKeys& installTestKeys() {
    // Function-local static, so the keys are made and installed exactly once.
    static const TestKeys keys = makeKeys();
    return keys;
}

std::vector<std::uint8_t> encryptWithTestKeys(std::span<const std::uint8_t> plain) {
    const TestKeys& keys = installTestKeys();
    auto result = KRCryptoHelper::encrypt(plain, keys.key, keys.iv);
    EXPECT_TRUE(result.isOk()) << result.error();
    return result ? *result : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> decryptWithTestKeys(std::span<const std::uint8_t> cipher) {
    const TestKeys& keys = installTestKeys();
    auto result = KRCryptoHelper::decrypt(cipher, keys.key, keys.iv);
    EXPECT_TRUE(result.isOk()) << result.error();
    return result ? *result : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string textOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace krtest
