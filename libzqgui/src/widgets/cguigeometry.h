#pragma once
// CGuiPoint, CGuiSize, CGuiRect: widget positions, sizes and rectangles kept in
// device-independent units together with the density factor (pixels per unit) of the screen
// they belong to. Pixel accessors multiply by that factor and truncate toward zero; arithmetic
// and comparison use the stored units and ignore the factor.

#include "math/point.h"

class CGuiSize;

class CGuiPoint : public CPointx<float>
{
public:
    CGuiPoint() = default;
    // x and y in pixels, divided by the density factor once, here.
    CGuiPoint(int x, int y, float density);
    static CGuiPoint fromUnits(float x, float y, float density);

    int x() const;
    int y() const;
    float xf() const;
    float yf() const;
    float unitsX() const { return x_sc(); }
    float unitsY() const { return y_sc(); }

    float densityFactor() const { return m_density; }
    void setDensityFactor(float density) { m_density = density; }

    // Adds the other point's units; this point keeps its own density factor.
    CGuiPoint& operator+=(const CGuiPoint& other);
    // Equal when both coordinates lie within 1e-6 units of each other.
    bool operator==(const CGuiPoint& other) const;
    bool operator!=(const CGuiPoint& other) const { return !(*this == other); }

private:
    float m_density = 1.0f;
};

class CGuiSize
{
public:
    CGuiSize() = default;
    // width and height in pixels, divided by the density factor once, here.
    CGuiSize(float width, float height, float density);
    static CGuiSize fromUnits(float width, float height, float density);

    int width() const;
    int height() const;
    float widthf() const;
    float heightf() const;
    float unitsWidth() const { return m_width; }
    float unitsHeight() const { return m_height; }

    float densityFactor() const { return m_density; }
    void setDensityFactor(float density) { m_density = density; }

private:
    float m_width = 0.0f;
    float m_height = 0.0f;
    float m_density = 1.0f;
};

class CGuiRect
{
public:
    CGuiRect() = default;
    // The four edges in pixels (right and bottom are edges, not a width and height).
    CGuiRect(int left, int top, int right, int bottom, float density);
    // Units of both; the density factor is the point's.
    CGuiRect(const CGuiPoint& topLeft, const CGuiSize& size);
    // At the origin, with the size's density factor.
    explicit CGuiRect(const CGuiSize& size);
    static CGuiRect fromUnits(float left, float top, float right, float bottom, float density);

    int left() const;
    int top() const;
    int right() const;
    int bottom() const;
    float leftf() const;
    float topf() const;
    int width() const;
    int height() const;
    float widthf() const;
    float heightf() const;

    float unitsLeft() const { return m_left; }
    float unitsRight() const { return m_right; }
    float unitsTop() const { return m_top; }
    float unitsBottom() const { return m_bottom; }
    void setUnits(float left, float top, float right, float bottom);

    CGuiPoint topLeft() const;
    CGuiSize size() const;
    // Keeps left and top and adds the size's units as they are; the rectangle's factor stays.
    void setSize(const CGuiSize& size);

    float densityFactor() const { return m_density; }
    void setDensityFactor(float density) { m_density = density; }

private:
    float m_left = 0.0f;
    float m_right = 0.0f;
    float m_top = 0.0f;
    float m_bottom = 0.0f;
    float m_density = 1.0f;
};
