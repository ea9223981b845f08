/*
 * Fills 16 bytes from std::random_device, four bytes per 32-bit draw taken low byte first, sets
 * the version and variant bits, then splits the hex text into 8-4-4-4-12 groups.
 */
#include "host/app/RandomUuid.h"

#include <array>
#include <cstdint>
#include <random>

#include "framework/core/Text.h"

std::string randomUuid() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t b = 0; b < 4; ++b)
            bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    // Byte 6 is hex digits 12 and 13, so the third group always starts with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    const std::string hex = fw::toHex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}
