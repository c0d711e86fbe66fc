#include "widgets/cguigeometry.h"

#include <cmath>

namespace {

// A factor that is not positive (or not a number) would make every stored unit infinite or
// meaningless; such a value is taken as an ordinary screen's 1.0.
float usableDensity(float density)
{
    return density > 0.0f && std::isfinite(density) ? density : 1.0f;
}

int toPixels(float units, float density)
{
    return static_cast<int>(std::trunc(units * density));
}

} // namespace

CGuiPoint::CGuiPoint(int x, int y, float density)
    : CPointx<float>(static_cast<float>(x) / usableDensity(density), static_cast<float>(y) / usableDensity(density)),
      m_density(usableDensity(density))
{
}

CGuiPoint CGuiPoint::fromUnits(float x, float y, float density)
{
    CGuiPoint p;
    p.setX(x);
    p.setY(y);
    p.m_density = density;
    return p;
}

int CGuiPoint::x() const
{
    return toPixels(x_sc(), m_density);
}

int CGuiPoint::y() const
{
    return toPixels(y_sc(), m_density);
}

float CGuiPoint::xf() const
{
    return x_sc() * m_density;
}

float CGuiPoint::yf() const
{
    return y_sc() * m_density;
}

CGuiPoint& CGuiPoint::operator+=(const CGuiPoint& other)
{
    setX(x_sc() + other.x_sc());
    setY(y_sc() + other.y_sc());
    return *this;
}

bool CGuiPoint::operator==(const CGuiPoint& other) const
{
    // A NaN coordinate never compares within the tolerance, so such points are unequal.
    return std::fabs(x_sc() - other.x_sc()) <= 1e-6f && std::fabs(y_sc() - other.y_sc()) <= 1e-6f;
}

CGuiSize::CGuiSize(float width, float height, float density)
    : m_width(width / usableDensity(density)), m_height(height / usableDensity(density)),
      m_density(usableDensity(density))
{
}

CGuiSize CGuiSize::fromUnits(float width, float height, float density)
{
    CGuiSize s;
    s.m_width = width;
    s.m_height = height;
    s.m_density = density;
    return s;
}

int CGuiSize::width() const
{
    return toPixels(m_width, m_density);
}

int CGuiSize::height() const
{
    return toPixels(m_height, m_density);
}

float CGuiSize::widthf() const
{
    return m_width * m_density;
}

float CGuiSize::heightf() const
{
    return m_height * m_density;
}

CGuiRect::CGuiRect(int left, int top, int right, int bottom, float density) : m_density(usableDensity(density))
{
    m_left = static_cast<float>(left) / m_density;
    m_top = static_cast<float>(top) / m_density;
    m_right = static_cast<float>(right) / m_density;
    m_bottom = static_cast<float>(bottom) / m_density;
}

CGuiRect::CGuiRect(const CGuiPoint& topLeft, const CGuiSize& size)
    : m_left(topLeft.unitsX()), m_right(topLeft.unitsX() + size.unitsWidth()), m_top(topLeft.unitsY()),
      m_bottom(topLeft.unitsY() + size.unitsHeight()), m_density(topLeft.densityFactor())
{
}

CGuiRect::CGuiRect(const CGuiSize& size)
    : m_right(size.unitsWidth()), m_bottom(size.unitsHeight()), m_density(size.densityFactor())
{
}

CGuiRect CGuiRect::fromUnits(float left, float top, float right, float bottom, float density)
{
    CGuiRect r;
    r.setUnits(left, top, right, bottom);
    r.m_density = density;
    return r;
}

void CGuiRect::setUnits(float left, float top, float right, float bottom)
{
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
}

int CGuiRect::left() const
{
    return toPixels(m_left, m_density);
}

int CGuiRect::top() const
{
    return toPixels(m_top, m_density);
}

int CGuiRect::right() const
{
    return toPixels(m_right, m_density);
}

int CGuiRect::bottom() const
{
    return toPixels(m_bottom, m_density);
}

float CGuiRect::leftf() const
{
    return m_left * m_density;
}

float CGuiRect::topf() const
{
    return m_top * m_density;
}

int CGuiRect::width() const
{
    return toPixels(m_right - m_left, m_density);
}

int CGuiRect::height() const
{
    return toPixels(m_bottom - m_top, m_density);
}

float CGuiRect::widthf() const
{
    return (m_right - m_left) * m_density;
}

float CGuiRect::heightf() const
{
    return (m_bottom - m_top) * m_density;
}

CGuiPoint CGuiRect::topLeft() const
{
    return CGuiPoint::fromUnits(m_left, m_top, m_density);
}

CGuiSize CGuiRect::size() const
{
    return CGuiSize::fromUnits(m_right - m_left, m_bottom - m_top, m_density);
}

void CGuiRect::setSize(const CGuiSize& size)
{
    m_right = m_left + size.unitsWidth();
    m_bottom = m_top + size.unitsHeight();
}
