/*
 * Builds a random version-4 UUID as text: sixteen bytes from std::random_device, the version and
 * variant bits forced, then 36 lowercase hexadecimal characters with dashes.
 */
#include "host/RandomUuid.h"

#include <array>
#include <cstdint>
#include <random>

std::string randomUuid() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    // Each draw fills four bytes, lowest byte first, so four draws cover all sixteen.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}
