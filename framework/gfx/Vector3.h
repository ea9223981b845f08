// A 3D point or direction. A plain value type.
#pragma once

#include <cmath>

namespace fw {

class Matrix4;

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float px, float py, float pz) : x(px), y(py), z(pz) {}

    Vector3& set(float px, float py, float pz) {
        x = px;
        y = py;
        z = pz;
        return *this;
    }
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    bool operator==(const Vector3& o) const = default;
    float len() const { return std::sqrt(x * x + y * y + z * z); }
    Vector3 nor() const {
        const float l = len();
        return l == 0.0f ? *this : Vector3{x / l, y / l, z / l};
    }
    Vector3 crs(const Vector3& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    float dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }

    // Transforms the point by `m` (w = 1), without a perspective divide.
    Vector3& mul(const Matrix4& m);
    // Transforms the point by `m` and divides by the resulting w.
    Vector3& prj(const Matrix4& m);
};

}  // namespace fw
