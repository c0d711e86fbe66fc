#pragma once
// A position over int or float whose coordinates are also reachable as the members x and y.

#include <cstddef>
#include <functional>

template <typename T>
class CPointx
{
    T m_x;
    T m_y;

public:
    // Bound to this object's own values in every constructor; copies never rebind them.
    T& x;
    T& y;

    CPointx() : m_x(0), m_y(0), x(m_x), y(m_y) {}
    CPointx(T px, T py) : m_x(px), m_y(py), x(m_x), y(m_y) {}
    CPointx(const CPointx& other) : m_x(other.m_x), m_y(other.m_y), x(m_x), y(m_y) {}

    CPointx& operator=(const CPointx& other)
    {
        x = other.x;
        y = other.y;
        return *this;
    }

    void setX(T value) { x = value; }
    void setY(T value) { y = value; }
    T x_sc() const { return m_x; }
    T y_sc() const { return m_y; }

    bool operator==(const CPointx& other) const { return m_x == other.m_x && m_y == other.m_y; }
    bool operator!=(const CPointx& other) const { return !(*this == other); }

    CPointx operator+(const CPointx& other) const { return CPointx(m_x + other.m_x, m_y + other.m_y); }
    CPointx operator-(const CPointx& other) const { return CPointx(m_x - other.m_x, m_y - other.m_y); }
    CPointx& operator+=(const CPointx& other)
    {
        x += other.x;
        y += other.y;
        return *this;
    }
    CPointx& operator-=(const CPointx& other)
    {
        x -= other.x;
        y -= other.y;
        return *this;
    }
};

using CPoint = CPointx<int>;
using CPointf = CPointx<float>;

// Points key hash containers (for example sets of grid cells).
template <typename T>
struct std::hash<CPointx<T>>
{
    size_t operator()(const CPointx<T>& p) const noexcept
    {
        const size_t hx = std::hash<T>()(p.x_sc());
        const size_t hy = std::hash<T>()(p.y_sc());
        return hx ^ (hy + 0x9e3779b97f4a7c15ull + (hx << 6) + (hx >> 2));
    }
};
