// An RGBA colour with float components in [0, 1]. A plain value type.
#pragma once

#include <cstdint>
#include <string_view>

namespace fw {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr Color() = default;
    constexpr Color(float red, float green, float blue, float alpha = 1.0f)
        : r(red), g(green), b(blue), a(alpha) {}

    static const Color WHITE;
    static const Color BLACK;
    static const Color CLEAR;
    static const Color RED;
    static const Color GREEN;
    static const Color BLUE;
    static const Color YELLOW;
    static const Color GRAY;

    // Parses "RRGGBB" or "RRGGBBAA", with or without a leading '#'. Alpha is
    // 1 when absent; an unreadable text gives opaque white.
    static Color valueOf(std::string_view hex);

    Color& set(float red, float green, float blue, float alpha) {
        r = red;
        g = green;
        b = blue;
        a = alpha;
        return *this;
    }
    // Component-wise product, as a tint applies.
    Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
    bool operator==(const Color& o) const = default;

    // 0xRRGGBBAA with each component clamped and rounded to 8 bits.
    std::uint32_t toRgba8888() const;
    static Color fromRgba8888(std::uint32_t rgba);
};

inline const Color Color::WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline const Color Color::BLACK{0.0f, 0.0f, 0.0f, 1.0f};
inline const Color Color::CLEAR{0.0f, 0.0f, 0.0f, 0.0f};
inline const Color Color::RED{1.0f, 0.0f, 0.0f, 1.0f};
inline const Color Color::GREEN{0.0f, 1.0f, 0.0f, 1.0f};
inline const Color Color::BLUE{0.0f, 0.0f, 1.0f, 1.0f};
inline const Color Color::YELLOW{1.0f, 1.0f, 0.0f, 1.0f};
inline const Color Color::GRAY{0.5f, 0.5f, 0.5f, 1.0f};

}  // namespace fw
