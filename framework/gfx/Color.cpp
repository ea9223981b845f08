/*
 * Converts colours between hex text, packed 0xRRGGBBAA integers and float components. Parsing and
 * unpacking map a byte b to b / 255, and packing maps back with rounding.
 */
#include "framework/gfx/Color.h"

#include <algorithm>
#include <cmath>

namespace fw {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint32_t toByte(float v) {
    // Clamping first keeps out-of-range components at 0 or 255; for example, 0.5 gives
    // lround(127.5) = 128.
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Color Color::valueOf(std::string_view hex) {
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // Any other length, such as "FFF", gives opaque white rather than a partial colour, as does a
    // non-hex digit below.
    if (hex.size() != 6 && hex.size() != 8) return WHITE;
    // Starting every part at 1 leaves alpha opaque when only six digits are given.
    float parts[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return WHITE;
        parts[i / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

std::uint32_t Color::toRgba8888() const {
    return (toByte(r) << 24) | (toByte(g) << 16) | (toByte(b) << 8) | toByte(a);
}

Color Color::fromRgba8888(std::uint32_t rgba) {
    return {static_cast<float>((rgba >> 24) & 0xFF) / 255.0f,
            static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
            static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgba & 0xFF) / 255.0f};
}

}  // namespace fw
