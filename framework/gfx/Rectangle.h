// An axis-aligned rectangle: lower-left corner and size. A plain value type.
#pragma once

#include <algorithm>

namespace fw {

struct Rectangle {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    constexpr Rectangle() = default;
    constexpr Rectangle(float px, float py, float w, float h) : x(px), y(py), width(w), height(h) {}

    Rectangle& set(float px, float py, float w, float h) {
        x = px;
        y = py;
        width = w;
        height = h;
        return *this;
    }
    bool contains(float px, float py) const {
        return x <= px && x + width >= px && y <= py && y + height >= py;
    }
    // Strict overlap: rectangles that only touch do not overlap.
    bool overlaps(const Rectangle& r) const {
        return x < r.x + r.width && x + width > r.x && y < r.y + r.height && y + height > r.y;
    }
    bool operator==(const Rectangle& o) const = default;
};

}  // namespace fw
