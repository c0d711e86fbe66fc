#pragma once
// The transform of one layer of a stack: a shift, a rotation about a centre and a scale
// that map reference coordinates to coordinates of the image being aligned, plus the
// brightness factor that brings the layer to the reference's brightness.

// Reference point (x, y) maps to
//   x' = scaleX (cos a (x - centerX) - sin a (y - centerY)) + targetX
//   y' = scaleY (sin a (x - centerX) + cos a (y - centerY)) + targetY
// with a = -rotation * pi / 180. The shift is target minus centre.
struct ZQAlignmentParams {
    float centerX = 0.f;
    float centerY = 0.f;
    float targetX = 0.f;
    float targetY = 0.f;
    float rotation = 0.f; // degrees
    float scaleX = 1.f;
    float scaleY = 1.f;
    float brightness = 1.f;

    // Composes other after this transform (this centre stays); the brightness factors
    // multiply only with withBrightness. Always true.
    bool Add(const ZQAlignmentParams& other, bool withBrightness);

    // The same transform on an image resampled by `factor` (0.5: the half-size image whose
    // pixel i averages pixels 2i and 2i + 1). Pixel i is centred on i in either image, so
    // a position p becomes (p + 0.5) * factor - 0.5, not p * factor: the plain product
    // moves every point of a scaled or rotated layer by up to half a pixel's share of
    // that scale or rotation.
    ZQAlignmentParams Resampled(float factor) const;
};

// A ZQAlignmentParams with its sines, cosines and quotients worked out once, so that
// mapping a point costs a few multiply-adds. A quotient by a scale of exactly 0 holds
// 1000000.
struct ZQAlignment {
    float sinScaleX = 0.f, sinScaleY = 0.f, sinDivScaleX = 0.f, sinDivScaleY = 0.f;
    float cosScaleX = 1.f, cosScaleY = 1.f, cosDivScaleX = 1.f, cosDivScaleY = 1.f;
    float centerX = 0.f, centerY = 0.f, targetX = 0.f, targetY = 0.f;
    float c = 1.f, s = 0.f, angle = 0.f;
    float scaleX = 1.f, scaleY = 1.f, brightness = 1.f;

    ZQAlignment() = default;
    explicit ZQAlignment(const ZQAlignmentParams& params);

    // Reference point to aligned-image point.
    float MapX(float x, float y) const { return cosScaleX * (x - centerX) - sinScaleX * (y - centerY) + targetX; }
    float MapY(float x, float y) const { return sinScaleY * (x - centerX) + cosScaleY * (y - centerY) + targetY; }

    // Maps the corners of the box (x0, y0)-(x1, y1) forward (reference to aligned image) or
    // back, and gives the bounding rectangle of the result or, with inscribed, the largest
    // centred rectangle of the box's proportions inside it. Always true.
    bool TransformBox(float x0, float y0, float x1, float y1, float* left, float* top, float* right, float* bottom,
                      bool forward, bool inscribed) const;
};

// The angle in radians for a rotation in degrees, in single precision.
inline float ZQAlignmentAngle(float degrees)
{
    return -degrees * 3.1415927f / 180.f;
}
