/*
 * Converts bytes to lowercase hex text and parses hex text back into bytes, and compares strings
 * with only ASCII letters folded to lower case. The pointer overload of toHex wraps its buffer in
 * a span and defers to the span overload.
 */
#include "framework/core/Text.h"

#include <algorithm>

namespace fw {

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // The high nibble comes first: the byte 0xA7 gives 'a' and then '7'.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string toHex(const void* data, std::size_t size) {
    return toHex(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    // An odd length cannot pair into bytes: "abc" gives nullopt. Empty text gives an empty vector,
    // not nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        // One bad character anywhere, such as a blank or an "0x" prefix, rejects the whole text.
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        // Only A to Z are folded, so the bytes of multi-byte UTF-8 characters must match exactly.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The size check comes first, so the three-iterator std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace fw
