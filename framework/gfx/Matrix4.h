// A 4x4 float matrix in column-major order (val[col * 4 + row]), the layout
// the camera and the sprite batch share. A plain value type.
#pragma once

#include <array>

#include "framework/gfx/Vector3.h"

namespace fw {

class Matrix4 {
  public:
    // Element indices: Mrc is row r, column c.
    static constexpr int M00 = 0, M10 = 1, M20 = 2, M30 = 3;
    static constexpr int M01 = 4, M11 = 5, M21 = 6, M31 = 7;
    static constexpr int M02 = 8, M12 = 9, M22 = 10, M32 = 11;
    static constexpr int M03 = 12, M13 = 13, M23 = 14, M33 = 15;

    std::array<float, 16> val{};

    Matrix4() { idt(); }

    Matrix4& idt();
    Matrix4& set(const Matrix4& other) { return *this = other; }
    // this = this * other
    Matrix4& mul(const Matrix4& other);
    // this = other * this
    Matrix4& mulLeft(const Matrix4& other);
    Matrix4 operator*(const Matrix4& other) const {
        Matrix4 m = *this;
        return m.mul(other);
    }
    // Inverts in place; a singular matrix is left unchanged and false returned.
    bool inv();
    float det() const;

    Matrix4& setToOrtho(float left, float right, float bottom, float top, float near, float far);
    // Orthographic projection of the rectangle (x, y, width, height), near 0, far 1.
    Matrix4& setToOrtho2D(float x, float y, float width, float height);
    Matrix4& setToTranslation(float x, float y, float z);
    Matrix4& setToScaling(float x, float y, float z);
    Matrix4& setToRotationZ(float degrees);
    Matrix4& setToLookAt(const Vector3& position, const Vector3& target, const Vector3& up);

    // Post-multiply by a translation, scaling or rotation about z.
    Matrix4& translate(float x, float y, float z);
    Matrix4& scale(float x, float y, float z);
    Matrix4& rotate(float degreesZ);

    bool operator==(const Matrix4& other) const { return val == other.val; }
    bool isIdentity() const;
};

}  // namespace fw
