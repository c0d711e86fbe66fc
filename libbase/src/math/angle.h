#pragma once
// CAngle: an angle kept as single-precision radians, built from and read back in either unit.

#include <cmath>

enum OS_AngleUnit {
    os_degrees = 0,
    os_radians = 1,
};

class CAngle
{
public:
    // Single-precision pi and two pi; every conversion and normalisation uses these values.
    static constexpr float kPi = 3.14159265358979323846f;
    static constexpr float kTwoPi = 6.28318530717958647692f;

    CAngle() = default;
    CAngle(float value, OS_AngleUnit unit) : m_radians(unit == os_radians ? value : degreesToRadians(value)) {}

    static CAngle fromRadians(float value) { return CAngle(value, os_radians); }
    static CAngle fromDegrees(float value) { return CAngle(value, os_degrees); }

    void setRadians(float value) { m_radians = value; }
    void setDegrees(float value) { m_radians = degreesToRadians(value); }

    float toRadians() const { return m_radians; }
    float toDegrees() const
    {
        const float scaled = m_radians * 180.0f;
        return scaled / kPi;
    }

    // Brings the angle into [0, 2pi).
    CAngle& normalize()
    {
        float r = std::fmod(m_radians, kTwoPi);
        if (r < 0.0f)
            r = r + kTwoPi;
        m_radians = r;
        return *this;
    }

    // Brings the angle into (-pi, pi]; pi itself stays pi.
    CAngle& normalize180()
    {
        normalize();
        if (m_radians > kPi)
            m_radians = m_radians - kTwoPi;
        return *this;
    }

    void operator+=(const CAngle& other) { m_radians += other.m_radians; }
    void operator-=(const CAngle& other) { m_radians -= other.m_radians; }
    void operator*=(const CAngle& other) { m_radians *= other.m_radians; }
    void operator/=(const CAngle& other) { m_radians /= other.m_radians; }

    CAngle operator+(const CAngle& other) const { return fromRadians(m_radians + other.m_radians); }
    CAngle operator-(const CAngle& other) const { return fromRadians(m_radians - other.m_radians); }
    CAngle operator*(const CAngle& other) const { return fromRadians(m_radians * other.m_radians); }
    CAngle operator/(const CAngle& other) const { return fromRadians(m_radians / other.m_radians); }
    CAngle operator*(float factor) const { return fromRadians(m_radians * factor); }
    CAngle operator/(float factor) const { return fromRadians(m_radians / factor); }

    // Plain comparisons of the stored radians: 0 and 2pi are different angles.
    bool operator<(const CAngle& other) const { return m_radians < other.m_radians; }
    bool operator<=(const CAngle& other) const { return m_radians <= other.m_radians; }
    bool operator>(const CAngle& other) const { return m_radians > other.m_radians; }
    bool operator>=(const CAngle& other) const { return m_radians >= other.m_radians; }
    bool operator==(const CAngle& other) const { return m_radians == other.m_radians; }
    bool operator!=(const CAngle& other) const { return m_radians != other.m_radians; }

private:
    static float degreesToRadians(float degrees)
    {
        const float scaled = degrees * kPi;
        return scaled / 180.0f;
    }

    float m_radians = 0.0f;
};
