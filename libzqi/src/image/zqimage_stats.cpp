// Image statistics of ZQImage: root-mean-square differences against another image, the
// difference of horizontal brightness steps and the average local contrast.

#include "zqimage.h"
#include "zqimage_tone_p.h"

#include <cmath>
#include <limits>

using zqtone::areaOf;
using zqtone::colorOffset;
using zqtone::ensurePixels;

double ZQImage::CalculateStandardDeviation(ZQRectT<int> rect, const ZQImage* other, int offsetX, int offsetY,
                                           bool signedMaximum)
{
    if (!other)
        return std::numeric_limits<double>::quiet_NaN();
    const ZQRectT<int> r = rect.IsEmpty() ? ZQRectT<int>(0, 0, m_width, m_height) : rect;
    const int n = other->m_channels;
    const int compared = n == 4 ? 4 : 3;
    auto* o = const_cast<ZQImage*>(other);
    if (!o->LockData(ZQDataLock::Read, zqtone::kTimeout))
        return std::numeric_limits<double>::quiet_NaN();
    if (o != this && !LockData(ZQDataLock::Read, zqtone::kTimeout)) {
        o->UnlockData(ZQDataLock::Read);
        return std::numeric_limits<double>::quiet_NaN();
    }
    double squares = 0.0, positive = 0.0, negative = 0.0;
    int64_t count = 0;
    const bool floats = m_bytesPerSample == 4 && other->m_bytesPerSample == 4;
    const auto add = [&](double d) {
        squares += d * d;
        if (d > 0)
            positive += d;
        else
            negative += d;
    };
    ZQColor a, b;
    for (int j = 0; j < r.Height(); ++j) {
        for (int i = 0; i < r.Width(); ++i, ++count) {
            if (floats) {
                const auto* t = reinterpret_cast<const float*>(PixelAddress(r.left + i, r.top + j));
                const auto* s = reinterpret_cast<const float*>(other->PixelAddress(offsetX + i, offsetY + j));
                for (int k = 0; k < compared; ++k)
                    add(static_cast<double>(s[k] - t[k]));
                continue;
            }
            GetByFormat<ZQIDF_None>(r.left + i, r.top + j, &a);
            other->GetByFormat<ZQIDF_None>(offsetX + i, offsetY + j, &b);
            add(b.c0 - a.c0);
            add(b.c1 - a.c1);
            add(b.c2 - a.c2);
            if (compared == 4)
                add(b.alpha - a.alpha);
        }
    }
    if (o != this)
        UnlockData(ZQDataLock::Read);
    o->UnlockData(ZQDataLock::Read);
    // The mean is over the samples compared: a grey image compares its three equal
    // channels, and dividing by its one channel would overstate the difference.
    const double samples = static_cast<double>(compared) * static_cast<double>(count);
    if (signedMaximum)
        return std::max(positive / samples, -negative / samples);
    return std::sqrt(squares / samples);
}

double ZQImage::CalculateStandardDeviation(ZQRectT<int>* rect, ZQImage* other, int offsetX, int offsetY)
{
    if (!other || !ensurePixels(*this) || !ensurePixels(*other))
        return std::numeric_limits<double>::quiet_NaN();
    const ZQRectT<int> r = rect ? *rect : ZQRectT<int>(0, 0, m_width, m_height);
    double sum = 0.0;
    int64_t count = 0;
    ZQColor a, b;
    for (int j = 0; j < r.Height(); ++j)
        for (int i = 0; i < r.Width(); ++i, ++count) {
            GetByFormat<ZQIDF_None>(r.left + i, r.top + j, &a);
            other->GetByFormat<ZQIDF_None>(offsetX + i, offsetY + j, &b);
            const double d0 = b.c0 - a.c0, d1 = b.c1 - a.c1, d2 = b.c2 - a.c2;
            sum += d0 * d0 + d1 * d1 + d2 * d2;
        }
    return std::sqrt(sum / 3.0 / static_cast<double>(count));
}

double ZQImage::CalculateEdgeDeviation(ZQRectT<int>* rect, ZQImage* other, int offsetX, int offsetY)
{
    if (!other || !ensurePixels(*this) || !ensurePixels(*other))
        return std::numeric_limits<double>::quiet_NaN();
    const ZQRectT<int> r = rect ? *rect : ZQRectT<int>(0, 0, m_width, m_height);
    double sum = 0.0;
    int64_t count = 0;
    ZQColor a, b;
    for (int j = 0; j < r.Height(); ++j) {
        int previousOther = 0, previousThis = 0;
        for (int i = 0; i < r.Width(); ++i, ++count) {
            GetByFormat<ZQIDF_None>(r.left + i, r.top + j, &a);
            other->GetByFormat<ZQIDF_None>(offsetX + i, offsetY + j, &b);
            const int mo = (b.c0 + b.c1 + b.c2) / 3;
            const int mt = (a.c0 + a.c1 + a.c2) / 3;
            if (i > 0) {
                const double e = static_cast<double>((mo - previousOther) - (mt - previousThis));
                sum += e * e;
            }
            previousOther = mo;
            previousThis = mt;
        }
    }
    return std::sqrt(sum / static_cast<double>(count));
}

double ZQImage::CalculateAverageContrast()
{
    if (m_width < 2 || m_height < 2 || !ensurePixels(*this))
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    ZQColor c, right, down;
    for (int y = 0; y < m_height - 1; ++y)
        for (int x = 0; x < m_width - 1; ++x) {
            GetByFormat<ZQIDF_None>(x, y, &c);
            GetByFormat<ZQIDF_None>(x + 1, y, &right);
            GetByFormat<ZQIDF_None>(x, y + 1, &down);
            const double d[6] = {static_cast<double>(c.c0 - right.c0), static_cast<double>(c.c1 - right.c1),
                                 static_cast<double>(c.c2 - right.c2), static_cast<double>(c.c0 - down.c0),
                                 static_cast<double>(c.c1 - down.c1), static_cast<double>(c.c2 - down.c2)};
            for (double v : d)
                sum += v * v;
        }
    return std::sqrt(sum / 6.0 / (static_cast<double>(m_width - 1) * (m_height - 1)));
}
