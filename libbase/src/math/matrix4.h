#pragma once
// CMatrix4f: the 4x4 single-precision matrix of the drawing layer, column-major in its own
// 16-byte-aligned storage, with the OpenGL transform formulas.

#include "math/angle.h"
#include "math/vector4.h"

class CMatrix4f
{
public:
    // All sixteen elements 0 (not the identity).
    CMatrix4f();
    // The elements in storage order: the first four form column 0.
    CMatrix4f(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7, float e8, float e9,
              float e10, float e11, float e12, float e13, float e14, float e15);
    explicit CMatrix4f(const float* p);
    CMatrix4f(const CMatrix4f& other);
    ~CMatrix4f();

    // Copies the values into this matrix's existing storage.
    CMatrix4f& operator=(const CMatrix4f& other);
    // Equal when no element differs by more than 1e-5.
    bool operator==(const CMatrix4f& other) const;
    // The four floats of column `index`.
    float* operator[](int index);

    CMatrix4f scale(float sx, float sy, float sz) const;
    CMatrix4f translate(float tx, float ty, float tz) const;
    CMatrix4f rotate(const CAngle& angle, float x, float y, float z) const;
    CMatrix4f multiply(const CMatrix4f& n) const;
    CMatrix4f operator*(const CMatrix4f& n) const;
    CMatrix4f add(const CMatrix4f& n) const;
    CMatrix4f substract(const CMatrix4f& n) const;
    CMatrix4f transpose() const;
    CVector4<float> multiply(const CVector4<float>& v) const;

    static CMatrix4f identity();
    static CMatrix4f makeRotation(const CAngle& angle, float x, float y, float z);
    static CMatrix4f makeRotationX(const CAngle& angle);
    static CMatrix4f makeRotationY(const CAngle& angle);
    static CMatrix4f makeRotationZ(const CAngle& angle);
    static CMatrix4f makeTranslate(float x, float y, float z);
    static CMatrix4f makeScale(float x, float y, float z);
    static CMatrix4f ortho2D(float left, float right, float bottom, float top, float near, float far);

    // One log line: each column's four elements, one column per text row.
    void toLog() const;

    // Storage in column-major order: row r, column c is m[4 * c + r].
    float* m;
};
