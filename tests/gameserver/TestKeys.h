// The game-server key and vector of one test process: random, made on first
// use and installed as the deployment settings. The settings are written the
// way an operator might: the key broken by a line break and spaces, the vector
// in the URL-safe alphabet, so every test also exercises the lenient decoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace krtest {

struct TestKeys {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> iv;
    std::string keyHex;
    std::string ivHex;
    std::string keySetting;
    std::string ivSetting;
};

const TestKeys& installTestKeys();

// Ciphertext and plaintext under the test keys (through the explicit-key
// forms, which never touch the settings).
std::vector<std::uint8_t> encryptWithTestKeys(std::span<const std::uint8_t> plain);
std::vector<std::uint8_t> decryptWithTestKeys(std::span<const std::uint8_t> cipher);

std::vector<std::uint8_t> bytesOf(std::string_view text);
std::string textOf(std::span<const std::uint8_t> bytes);

}  // namespace krtest
