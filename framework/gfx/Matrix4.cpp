/*
 * A 4x4 float matrix stored column-major, element (row, col) at val[col * 4 + row], as the loop in
 * mul reads it. mul multiplies this on the right by its argument and mulLeft on the left;
 * translate, scale and rotate post-multiply, so the new step acts on points before the transform
 * already held. The setTo methods start from the identity. Vector3::mul applies only the top three
 * rows, treating w as 1, and prj divides by the bottom row's w.
 */
#include "framework/gfx/Matrix4.h"

#include <cmath>
#include <numbers>

#include "framework/gfx/Vector2.h"

namespace fw {

Matrix4& Matrix4::idt() {
    val.fill(0.0f);
    val[M00] = val[M11] = val[M22] = val[M33] = 1.0f;
    return *this;
}

bool Matrix4::isIdentity() const {
    return *this == Matrix4();
}

// Results go to a temporary because every element of val is read for each output. Example:
// translation by (5, 0, 0) times scaling by 2 maps x to 2x + 5, the scaling applied first.
Matrix4& Matrix4::mul(const Matrix4& o) {
    std::array<float, 16> r{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += val[k * 4 + row] * o.val[col * 4 + k];
            r[col * 4 + row] = s;
        }
    }
    val = r;
    return *this;
}

// Computes this = o * this; mul changes its receiver, so a copy of o takes that role.
Matrix4& Matrix4::mulLeft(const Matrix4& o) {
    Matrix4 m = o;
    m.mul(*this);
    return *this = m;
}

// Expands the determinant over 2x2 minors of the first two columns (a) and the last two (b), the
// same terms inv reuses.
float Matrix4::det() const {
    const auto& m = val;
    const float a0 = m[0] * m[5] - m[1] * m[4];
    const float a1 = m[0] * m[6] - m[2] * m[4];
    const float a2 = m[0] * m[7] - m[3] * m[4];
    const float a3 = m[1] * m[6] - m[2] * m[5];
    const float a4 = m[1] * m[7] - m[3] * m[5];
    const float a5 = m[2] * m[7] - m[3] * m[6];
    const float b0 = m[8] * m[13] - m[9] * m[12];
    const float b1 = m[8] * m[14] - m[10] * m[12];
    const float b2 = m[8] * m[15] - m[11] * m[12];
    const float b3 = m[9] * m[14] - m[10] * m[13];
    const float b4 = m[9] * m[15] - m[11] * m[13];
    const float b5 = m[10] * m[15] - m[11] * m[14];
    return a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
}

bool Matrix4::inv() {
    // Cofactor expansion over 2x2 sub-determinants.
    const auto& m = val;
    const float a0 = m[0] * m[5] - m[1] * m[4];
    const float a1 = m[0] * m[6] - m[2] * m[4];
    const float a2 = m[0] * m[7] - m[3] * m[4];
    const float a3 = m[1] * m[6] - m[2] * m[5];
    const float a4 = m[1] * m[7] - m[3] * m[5];
    const float a5 = m[2] * m[7] - m[3] * m[6];
    const float b0 = m[8] * m[13] - m[9] * m[12];
    const float b1 = m[8] * m[14] - m[10] * m[12];
    const float b2 = m[8] * m[15] - m[11] * m[12];
    const float b3 = m[9] * m[14] - m[10] * m[13];
    const float b4 = m[9] * m[15] - m[11] * m[13];
    const float b5 = m[10] * m[15] - m[11] * m[14];
    const float d = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    // A zero determinant leaves the matrix unchanged and returns false; only exact zero counts, so
    // nearly singular input is still inverted.
    if (d == 0.0f) return false;
    const float id = 1.0f / d;
    std::array<float, 16> r{};
    r[0] = (m[5] * b5 - m[6] * b4 + m[7] * b3) * id;
    r[1] = (-m[1] * b5 + m[2] * b4 - m[3] * b3) * id;
    r[2] = (m[13] * a5 - m[14] * a4 + m[15] * a3) * id;
    r[3] = (-m[9] * a5 + m[10] * a4 - m[11] * a3) * id;
    r[4] = (-m[4] * b5 + m[6] * b2 - m[7] * b1) * id;
    r[5] = (m[0] * b5 - m[2] * b2 + m[3] * b1) * id;
    r[6] = (-m[12] * a5 + m[14] * a2 - m[15] * a1) * id;
    r[7] = (m[8] * a5 - m[10] * a2 + m[11] * a1) * id;
    r[8] = (m[4] * b4 - m[5] * b2 + m[7] * b0) * id;
    r[9] = (-m[0] * b4 + m[1] * b2 - m[3] * b0) * id;
    r[10] = (m[12] * a4 - m[13] * a2 + m[15] * a0) * id;
    r[11] = (-m[8] * a4 + m[9] * a2 - m[11] * a0) * id;
    r[12] = (-m[4] * b3 + m[5] * b1 - m[6] * b0) * id;
    r[13] = (m[0] * b3 - m[1] * b1 + m[2] * b0) * id;
    r[14] = (-m[12] * a3 + m[13] * a1 - m[14] * a0) * id;
    r[15] = (m[8] * a3 - m[9] * a1 + m[10] * a0) * id;
    val = r;
    return true;
}

// Maps left..right and bottom..top onto -1..1 and near..far onto -1..1 with z negated. For left 0
// and right 800, M00 = 0.0025 and M03 = -1, so x 0 goes to -1 and 800 to 1.
Matrix4& Matrix4::setToOrtho(float left, float right, float bottom, float top, float near,
                             float far) {
    idt();
    val[M00] = 2.0f / (right - left);
    val[M11] = 2.0f / (top - bottom);
    val[M22] = -2.0f / (far - near);
    val[M03] = -(right + left) / (right - left);
    val[M13] = -(top + bottom) / (top - bottom);
    val[M23] = -(far + near) / (far - near);
    return *this;
}

// With near 0 and far 1, z 0 maps to -1 and z -1 to 1.
Matrix4& Matrix4::setToOrtho2D(float x, float y, float width, float height) {
    return setToOrtho(x, x + width, y, y + height, 0.0f, 1.0f);
}

Matrix4& Matrix4::setToTranslation(float x, float y, float z) {
    idt();
    val[M03] = x;
    val[M13] = y;
    val[M23] = z;
    return *this;
}

Matrix4& Matrix4::setToScaling(float x, float y, float z) {
    idt();
    val[M00] = x;
    val[M11] = y;
    val[M22] = z;
    return *this;
}

// Positive angles turn counter-clockwise with y up: at 90 degrees c is about 0 and s is 1, so (1,
// 0) goes to (0, 1).
Matrix4& Matrix4::setToRotationZ(float degrees) {
    idt();
    const float rad = degrees * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    val[M00] = c;
    val[M01] = -s;
    val[M10] = s;
    val[M11] = c;
    return *this;
}

// The rows hold the right, up and backward axes; post-multiplying by a translation by -position
// then moves the eye to the origin before rotating.
Matrix4& Matrix4::setToLookAt(const Vector3& position, const Vector3& target, const Vector3& up) {
    const Vector3 f = (target - position).nor();
    const Vector3 s = f.crs(up).nor();
    const Vector3 u = s.crs(f).nor();
    idt();
    val[M00] = s.x;
    val[M01] = s.y;
    val[M02] = s.z;
    val[M10] = u.x;
    val[M11] = u.y;
    val[M12] = u.z;
    val[M20] = -f.x;
    val[M21] = -f.y;
    val[M22] = -f.z;
    Matrix4 t;
    t.setToTranslation(-position.x, -position.y, -position.z);
    return mul(t);
}

Matrix4& Matrix4::translate(float x, float y, float z) {
    Matrix4 t;
    t.setToTranslation(x, y, z);
    return mul(t);
}

Matrix4& Matrix4::scale(float x, float y, float z) {
    Matrix4 t;
    t.setToScaling(x, y, z);
    return mul(t);
}

Matrix4& Matrix4::rotate(float degreesZ) {
    Matrix4 t;
    t.setToRotationZ(degreesZ);
    return mul(t);
}

Vector3& Vector3::mul(const Matrix4& m) {
    const auto& v = m.val;
    const float nx =
        x * v[Matrix4::M00] + y * v[Matrix4::M01] + z * v[Matrix4::M02] + v[Matrix4::M03];
    const float ny =
        x * v[Matrix4::M10] + y * v[Matrix4::M11] + z * v[Matrix4::M12] + v[Matrix4::M13];
    const float nz =
        x * v[Matrix4::M20] + y * v[Matrix4::M21] + z * v[Matrix4::M22] + v[Matrix4::M23];
    return set(nx, ny, nz);
}

// w comes from the original coordinates, before mul overwrites them; the divide is skipped when w
// is 0 or 1.
Vector3& Vector3::prj(const Matrix4& m) {
    const auto& v = m.val;
    const float w =
        x * v[Matrix4::M30] + y * v[Matrix4::M31] + z * v[Matrix4::M32] + v[Matrix4::M33];
    mul(m);
    if (w != 0.0f && w != 1.0f) set(x / w, y / w, z / w);
    return *this;
}

// The 2D point is taken at z 0 and its z result dropped.
Vector2& Vector2::mul(const Matrix4& m) {
    Vector3 p(x, y, 0.0f);
    p.mul(m);
    return set(p.x, p.y);
}

}  // namespace fw
