#include "zqalignment.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kZeroScaleQuotient = 1000000.f;

} // namespace

bool ZQAlignmentParams::Add(const ZQAlignmentParams& q, bool withBrightness)
{
    const float a = ZQAlignmentAngle(q.rotation);
    const float s = std::sin(a);
    const float c = std::cos(a);
    const float dx = targetX - q.centerX;
    const float dy = targetY - q.centerY;
    const float x = q.scaleX * c * dx - q.scaleX * s * dy + q.targetX;
    const float y = q.scaleY * s * dx + q.scaleY * c * dy + q.targetY;
    targetX = x;
    targetY = y;
    scaleX *= q.scaleX;
    scaleY *= q.scaleY;
    rotation += q.rotation;
    if (withBrightness)
        brightness *= q.brightness;
    return true;
}

ZQAlignmentParams ZQAlignmentParams::Resampled(float factor) const
{
    ZQAlignmentParams out = *this;
    const auto at = [factor](float p) { return (p + 0.5f) * factor - 0.5f; };
    out.centerX = at(centerX);
    out.centerY = at(centerY);
    out.targetX = at(targetX);
    out.targetY = at(targetY);
    return out;
}

ZQAlignment::ZQAlignment(const ZQAlignmentParams& p)
{
    angle = ZQAlignmentAngle(p.rotation);
    s = std::sin(angle);
    c = std::cos(angle);
    sinScaleX = s * p.scaleX;
    sinScaleY = s * p.scaleY;
    cosScaleX = c * p.scaleX;
    cosScaleY = c * p.scaleY;
    sinDivScaleX = p.scaleX == 0.f ? kZeroScaleQuotient : s / p.scaleX;
    cosDivScaleX = p.scaleX == 0.f ? kZeroScaleQuotient : c / p.scaleX;
    sinDivScaleY = p.scaleY == 0.f ? kZeroScaleQuotient : s / p.scaleY;
    cosDivScaleY = p.scaleY == 0.f ? kZeroScaleQuotient : c / p.scaleY;
    centerX = p.centerX;
    centerY = p.centerY;
    targetX = p.targetX;
    targetY = p.targetY;
    scaleX = p.scaleX;
    scaleY = p.scaleY;
    brightness = p.brightness;
}

bool ZQAlignment::TransformBox(float x0, float y0, float x1, float y1, float* left, float* top, float* right,
                               float* bottom, bool forward, bool inscribed) const
{
    float px[4] = {x0, x0, x1, x1};
    float py[4] = {y0, y1, y1, y0};
    for (int i = 0; i < 4; ++i) {
        const float x = px[i], y = py[i];
        if (forward) {
            px[i] = MapX(x, y);
            py[i] = MapY(x, y);
        } else {
            const float u = x - targetX, v = y - targetY;
            px[i] = cosDivScaleX * u + sinDivScaleY * v + centerX;
            py[i] = cosDivScaleY * v - sinDivScaleX * u + centerY;
        }
    }
    const float l = *std::min_element(px, px + 4), r = *std::max_element(px, px + 4);
    const float t = *std::min_element(py, py + 4), b = *std::max_element(py, py + 4);
    *left = l;
    *right = r;
    *top = t;
    *bottom = b;
    if (inscribed) {
        const float w = static_cast<float>(std::sqrt(double(px[2] - px[1]) * (px[2] - px[1]) + double(py[2] - py[1]) * (py[2] - py[1])));
        const float h = static_cast<float>(std::sqrt(double(px[1] - px[0]) * (px[1] - px[0]) + double(py[1] - py[0]) * (py[1] - py[0])));
        const float theta = std::atan2(w, h);
        const float phi = std::atan2(std::fabs(py[3] - py[0]), std::fabs(px[3] - px[0]));
        const double diagonal = std::sqrt(double(w) * w + double(h) * h);
        const float k = static_cast<float>(
            std::min(w / std::cos(3.141592653589793 / 2 - theta - phi), double(h / std::cos(theta - phi))) / diagonal);
        const float mx = (l + r) * 0.5f, my = (t + b) * 0.5f;
        *left = mx - w * k / 2;
        *right = mx + w * k / 2;
        *top = my - h * k / 2;
        *bottom = my + h * k / 2;
    }
    return true;
}
