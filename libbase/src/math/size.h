#pragma once
// A width and a height over int or float, the size type of geometry, layout and variants.

#include "core/logger.h"
#include "text/cstring.h"

template <typename T>
class CSizex
{
public:
    CSizex() : m_width(0), m_height(0) {}
    CSizex(T width, T height) : m_width(width), m_height(height) {}

    T width() const { return m_width; }
    T height() const { return m_height; }
    void setWidth(T width) { m_width = width; }
    void setHeight(T height) { m_height = height; }

    bool operator==(const CSizex& other) const { return m_width == other.m_width && m_height == other.m_height; }
    bool operator!=(const CSizex& other) const { return !(*this == other); }

private:
    T m_width;
    T m_height;
};

using CSize = CSizex<int>;
using CSizef = CSizex<float>;

// A size in a log line reads "{width, height}".
template <typename T>
Logger& Logger::operator<<(const CSizex<T>& size)
{
    return *this << CString("{%1, %2}").arg(CString(size.width())).arg(CString(size.height()));
}
