#pragma once
// CBandHistogram: counts values of a fixed range in NumBands equal bands and answers
// percentiles at band resolution. The motion detector keeps one per grid cell.

#include "core/logger.h"
#include "core/assertfunction.h"

#include <array>
#include <cstdint>

template <typename T, int NumBands>
class CBandHistogram
{
    static_assert(NumBands > 0, "a histogram needs at least one band");

public:
    CBandHistogram(T lowerLimit, T upperLimit)
        : m_lowerLimit(lowerLimit), m_upperLimit(upperLimit),
          m_bandWidth(float(upperLimit - lowerLimit) / float(NumBands))
    {
        m_bands.fill(0);
    }

    // A value outside the limits is reported and counted in the nearest end band.
    void addValue(T value)
    {
        ++m_count;
        ++m_bands[size_t(bandForValue(value))];
    }

    // Counts `n` values known to fall in `band` (a band outside the histogram is ignored).
    void addToBand(int band, uint64_t n)
    {
        if (band < 0 || band >= NumBands)
            return;
        m_count += n;
        m_bands[size_t(band)] += n;
    }

    int bandForValue(T value) const
    {
        if (!(value >= m_lowerLimit && value <= m_upperLimit)) {
            triggerAssertion("value >= m_lowerLimit && value <= m_upperLimit",
                             QR_ASSERT_FUNCTION, "src/math/cbandhistogram.h",
                             __LINE__);
            if (value < m_lowerLimit)
                return 0;
        }
        const int band = m_bandWidth > 0.0f ? int(float(value - m_lowerLimit) / m_bandWidth) : 0;
        return band < NumBands - 1 ? band : NumBands - 1;
    }

    // The value below which p percent of the added values lie, at band resolution: the
    // lower edge of the first band at which the running count reaches count * p / 100
    // (rounded down); the upper limit when no band does.
    T percentile(int p) const
    {
        const uint64_t target = m_count * uint64_t(p) / 100u;
        uint64_t sum = 0;
        for (int band = 0; band < NumBands; ++band) {
            sum += m_bands[size_t(band)];
            if (sum >= target)
                return T(float(m_lowerLimit) + float(band) * m_bandWidth);
        }
        return m_upperLimit;
    }

    uint64_t count() const { return m_count; }
    uint64_t bandCount(int band) const { return band >= 0 && band < NumBands ? m_bands[size_t(band)] : 0; }
    T lowerLimit() const { return m_lowerLimit; }
    T upperLimit() const { return m_upperLimit; }
    float bandWidth() const { return m_bandWidth; }

private:
    uint64_t m_count = 0;
    T m_lowerLimit;
    T m_upperLimit;
    float m_bandWidth;
    std::array<uint64_t, size_t(NumBands)> m_bands;
};
