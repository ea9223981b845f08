// A 2D point or direction. A plain value type.
#pragma once

#include <cmath>

namespace fw {

class Matrix4;

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float px, float py) : x(px), y(py) {}

    Vector2& set(float px, float py) {
        x = px;
        y = py;
        return *this;
    }
    Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Vector2& o) const = default;
    float len() const { return std::sqrt(x * x + y * y); }
    float dst(const Vector2& o) const { return (*this - o).len(); }
    // Transforms the point by `m` (z = 0, w = 1, no perspective divide).
    Vector2& mul(const Matrix4& m);
};

}  // namespace fw
