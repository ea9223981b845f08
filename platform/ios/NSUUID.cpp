/*
 * Creates, parses and prints 16-byte UUIDs. The constructor fills the bytes from the system random
 * source and stamps the version and variant bits. fromUUIDString overwrites all 16 bytes from
 * dashed text. UUIDString writes them back in upper case with dashes.
 */
#include "platform/ios/NSUUID.h"

#include <random>

namespace ios {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Offsets of the four dashes in the 36-character 8-4-4-4-12 form.
bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

NSUUID::NSUUID() {
    std::random_device device;
    // Each 32-bit draw fills four bytes, lowest byte first, so four draws cover all 16 bytes.
    for (std::size_t i = 0; i < bytes_.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t b = 0; b < 4; ++b) bytes_[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    // Keeps the low nibble and sets the high nibble to 4, so 0xA7 becomes 0x47. The next line
    // keeps the low six bits and sets the top two to 10, so 0xF3 becomes 0xB3.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<NSUUID> NSUUID::fromUUIDString(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    NSUUID uuid;
    std::size_t byte = 0;
    // A hex pair never straddles a dash or the end, because the runs of 8, 4, 4, 4 and 12 digits
    // give 4+2+2+2+6 = 16 bytes. Version and variant bits are not checked.
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string NSUUID::UUIDString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[bytes_[i] >> 4]);
        text.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

}  // namespace ios
