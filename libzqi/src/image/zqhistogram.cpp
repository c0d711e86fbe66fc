#include "zqhistogram.h"

#include "zqimage.h"

#include <algorithm>
#include <cmath>
#include <new>

bool ZQHistogram::Allocate(int binCount)
{
    if (binCount != m_binCount)
        m_bins.clear();
    m_binCount = binCount > 0 ? binCount : 0;
    m_total = 0;
    if (m_binCount <= 0)
        return true;
    try {
        m_bins.assign(static_cast<size_t>(m_binCount), std::array<uint32_t, 4>{0, 0, 0, 0});
    } catch (const std::bad_alloc&) {
        m_bins.clear();
        m_binCount = 0;
        return false;
    }
    return true;
}

int ZQHistogram::binOf(int value) const
{
    const int v = std::clamp(value, 0, 65535);
    return static_cast<int>(static_cast<int64_t>(m_binCount - 1) * v / 65535);
}

void ZQHistogram::AddPixel(int c0, int c1, int c2)
{
    if (m_bins.empty())
        return;
    ++m_bins[static_cast<size_t>(binOf(c0))][0];
    ++m_bins[static_cast<size_t>(binOf(c1))][1];
    ++m_bins[static_cast<size_t>(binOf(c2))][2];
    ++m_bins[static_cast<size_t>(binOf((c0 + c1 + c2) / 3))][3];
    ++m_total;
}

// 8-bit RGB samples straight from the rows: the bin of every 8-bit value, and of every
// sum of three, comes from a table, so the loop does no division and no call per pixel.
void ZQHistogram::addSamples8(const ZQImage& image, int step, bool swapRedBlue)
{
    if (m_bins.empty())
        return;
    std::array<uint16_t, 256> channelBin;
    for (int v = 0; v < 256; ++v)
        channelBin[static_cast<size_t>(v)] = static_cast<uint16_t>(binOf(v << 8));
    std::array<uint16_t, 766> luminanceBin;
    for (int s = 0; s < 766; ++s)
        luminanceBin[static_cast<size_t>(s)] = static_cast<uint16_t>(binOf((s << 8) / 3));
    const int pixelStep = image.m_pixelSize * step;
    const int first = swapRedBlue ? 2 : 0;
    const int last = swapRedBlue ? 0 : 2;
    // Counts by 8-bit value and by sum of three, in two sets that take turns by pixel:
    // neighbouring pixels often share a value, and counting them into one counter would
    // make every increment wait for the one before. The sets become bins at the end.
    std::array<std::array<uint32_t, 256>, 6> values{};
    std::array<std::array<uint32_t, 766>, 2> sums{};
    uint32_t added = 0;
    for (int y = 0; y < image.m_height; y += step) {
        const uint8_t* p = image.PixelAddress(0, y);
        int x = 0;
        for (; x + step < image.m_width; x += 2 * step, p += 2 * pixelStep) {
            const uint8_t* q = p + pixelStep;
            ++values[0][p[first]];
            ++values[1][p[1]];
            ++values[2][p[last]];
            ++sums[0][p[first] + p[1] + p[last]];
            ++values[3][q[first]];
            ++values[4][q[1]];
            ++values[5][q[last]];
            ++sums[1][q[first] + q[1] + q[last]];
            added += 2;
        }
        if (x < image.m_width) {
            ++values[0][p[first]];
            ++values[1][p[1]];
            ++values[2][p[last]];
            ++sums[0][p[first] + p[1] + p[last]];
            ++added;
        }
    }
    for (size_t v = 0; v < 256; ++v)
        for (size_t c = 0; c < 3; ++c)
            m_bins[channelBin[v]][c] += values[c][v] + values[c + 3][v];
    for (size_t s = 0; s < 766; ++s)
        m_bins[luminanceBin[s]][3] += sums[0][s] + sums[1][s];
    m_total += added;
}

bool ZQHistogram::Initialize(const ZQImage* image, bool linear, int binCount, int samples, bool swapRedBlue,
                             bool force)
{
    if (!image)
        return false;
    // The checksum takes the first lock of an image without memory; when that lock cannot
    // get the memory the image is left empty, and this histogram must not pass for its own.
    const bool hadPixels = !image->IsEmpty() && image->m_channels != 0;
    const uint32_t c = image->GetImageCRC(1200);
    if (hadPixels && image->IsEmpty())
        return false;
    if (!force && c == m_imageChecksum && m_binCount == binCount && !m_bins.empty())
        return true;
    if (!Allocate(binCount))
        return false;
    m_imageChecksum = c;
    if (image->IsEmpty() || image->m_channels == 0)
        return true;
    auto* img = const_cast<ZQImage*>(image);
    if (!img->LockData(ZQDataLock::Read, 360000.0))
        return false;
    const int64_t area = static_cast<int64_t>(image->m_width) * image->m_height / std::max(samples, 1);
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(area))));
    // Counts are taken in RGB, or in linear RGB when asked; pixels of any other space are
    // converted one by one. 8-bit pixels already in that space are counted from the rows.
    const int wanted = linear ? ZQICS_LinearRGB : ZQICS_RGB;
    if (image->m_data && (image->m_format == ZQIDF_RGB8 || image->m_format == ZQIDF_RGBA8) &&
        image->m_colorSpace == wanted) {
        addSamples8(*image, step, swapRedBlue);
        img->UnlockData(ZQDataLock::Read);
        return true;
    }
    ZQColor col;
    for (int y = 0; y < image->m_height; y += step) {
        for (int x = 0; x < image->m_width; x += step) {
            col.colorSpace = ZQICS_RGB;
            col.alpha = 0xFF00;
            image->GetByFormat<ZQIDF_None>(x, y, &col);
            if (swapRedBlue)
                std::swap(col.c0, col.c2);
            if (image->m_colorSpace != wanted)
                col.toColorSpace(static_cast<ZQI_ColorSpace>(wanted), false);
            AddPixel(col.c0, col.c1, col.c2);
        }
    }
    img->UnlockData(ZQDataLock::Read);
    return true;
}

bool ZQHistogram::InitializeByRGB(const uint32_t* counts, int binCount, bool /*unused*/)
{
    if (!Allocate(binCount))
        return false;
    if (!counts)
        return true;
    for (int i = 0; i < m_binCount; ++i) {
        const uint32_t* g = counts + static_cast<size_t>(i) * 4;
        m_bins[static_cast<size_t>(i)] = {g[1], g[2], g[3], g[0]};
    }
    return true;
}

void ZQHistogram::Copy(const ZQHistogram& other)
{
    if (&other == this)
        return;
    m_bins.clear();
    m_binCount = other.m_binCount;
    try {
        m_bins = other.m_bins;
    } catch (const std::bad_alloc&) {
        m_bins.clear();
        m_binCount = 0;
    }
    m_total = other.m_total;
}

uint32_t ZQHistogram::Count(int bin, int column) const
{
    if (bin < 0 || bin >= m_binCount || column < 0 || column > 3 || m_bins.empty())
        return 0;
    return m_bins[static_cast<size_t>(bin)][static_cast<size_t>(column)];
}

int ZQHistogram::GetLimit(double fraction, int column, bool fromTop) const
{
    if (m_bins.empty() || column < 0 || column > 3)
        return 0;
    int64_t t = static_cast<int64_t>(m_total * fraction);
    int bin = fromTop ? m_binCount - 1 : 0;
    const int stepDir = fromTop ? -1 : 1;
    // The walk stops at the last bin even for a fraction above 1.
    for (;; bin += stepDir) {
        const int64_t n = m_bins[static_cast<size_t>(bin)][static_cast<size_t>(column)];
        const bool last = fromTop ? bin == 0 : bin == m_binCount - 1;
        if (t <= n || last)
            break;
        t -= n;
    }
    if (m_binCount < 2)
        return 0;
    return static_cast<int>(bin * 65535.0 / (m_binCount - 1));
}

bool ZQHistogram::GetLimits(int* low, int* high, double lowFraction, double highFraction, bool luminance) const
{
    if (m_bins.empty())
        return false;
    int highBin = m_binCount - 1;
    if (luminance) {
        int64_t t = static_cast<int64_t>(highFraction * m_total);
        for (; highBin > 0; --highBin) {
            const int64_t n = m_bins[static_cast<size_t>(highBin)][3];
            if (t <= n)
                break;
            t -= n;
        }
    } else {
        int64_t t = static_cast<int64_t>(highFraction * m_total);
        for (; highBin > 0; --highBin) {
            const auto& b = m_bins[static_cast<size_t>(highBin)];
            t -= b[0];
            t -= b[1];
            if (t <= static_cast<int64_t>(b[2]))
                break;
            t -= b[2];
        }
    }
    int lowBin = 0;
    int64_t t = static_cast<int64_t>(lowFraction * m_total);
    for (; lowBin < m_binCount - 1; ++lowBin) {
        const int64_t n = m_bins[static_cast<size_t>(lowBin)][3];
        if (t <= n)
            break;
        t -= n;
    }
    const double scale = m_binCount > 1 ? 65535.0 / (m_binCount - 1) : 0.0;
    if (low)
        *low = static_cast<int>(lowBin * scale);
    if (high)
        *high = static_cast<int>(highBin * scale);
    return true;
}

double ZQHistogram::PixelsInRange(int from, int to, int column) const
{
    if (m_bins.empty() || m_total == 0 || column < 0 || column > 3)
        return 0.0;
    const int a = std::clamp(binOf(from), 0, m_binCount - 1);
    const int b = std::clamp(binOf(to), 0, m_binCount - 1);
    uint64_t sum = 0;
    for (int i = a; i <= b; ++i)
        sum += m_bins[static_cast<size_t>(i)][static_cast<size_t>(column)];
    return static_cast<double>(sum) / m_total;
}

bool ZQHistogram::Draw(ZQImage* image, int x, int y, int width, int height, int opacity, bool colour, double factor,
                       int smoothing) const
{
    if (!image)
        return true;
    if (m_bins.empty())
        return false;
    if (width < 0 || height < 0)
        return false;
    const int W = width == 0 ? image->m_width : width;
    const int H = (height == 0 ? image->m_height : height) - 2;
    if (W <= 0)
        return true;

    // The bins spread over the columns: a bin between two columns shares its count
    // between them by its distance to each.
    const int n = m_binCount;
    std::vector<std::array<int64_t, 4>> cols(static_cast<size_t>(W), std::array<int64_t, 4>{0, 0, 0, 0});
    int64_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < n; ++i) {
            const int64_t count = m_bins[static_cast<size_t>(i)][static_cast<size_t>(k)];
            const int64_t p = static_cast<int64_t>(i) * W / n;
            const double f = static_cast<double>(i) * W / n - static_cast<double>(p);
            cols[static_cast<size_t>(p)][static_cast<size_t>(k)] += static_cast<int64_t>((1.0 - f) * count);
            if (p + 1 < W)
                cols[static_cast<size_t>(p + 1)][static_cast<size_t>(k)] += static_cast<int64_t>(f * count);
            sum += count;
        }
    }
    // Each smoothing pass averages every column with its neighbour forward, then backward.
    for (int pass = 0; pass < smoothing; ++pass) {
        for (int k = 0; k < 4; ++k) {
            const auto at = [&cols, k](int c) -> int64_t& {
                return cols[static_cast<size_t>(c)][static_cast<size_t>(k)];
            };
            for (int c = 1; c < W; ++c)
                at(c) = (at(c - 1) + at(c)) / 2;
            for (int c = W - 2; c >= 0; --c)
                at(c) = (at(c + 1) + at(c)) / 2;
        }
    }

    const int firstCounter = colour ? 0 : 3;
    const int lastCounter = colour ? 2 : 3;
    std::array<int64_t, 4> peak{0, 0, 0, 0};
    for (const auto& col : cols)
        for (int k = 0; k < 4; ++k)
            peak[static_cast<size_t>(k)] = std::max(peak[static_cast<size_t>(k)], col[static_cast<size_t>(k)]);
    int64_t M = 0;
    for (int k = firstCounter; k <= lastCounter; ++k)
        M = std::max(M, peak[static_cast<size_t>(k)]);
    // Nothing drawn is counted: there is no graph, and no scale to find for it.
    if (M == 0)
        return true;
    // The tallest column fills the height, unless that would flatten an average column
    // below half of it; columns beyond the height are cut. With fewer counts than columns
    // the average gives no scale and the tallest column alone sets it.
    const int64_t average = sum / W;
    double scale = static_cast<double>(H) / static_cast<double>(M);
    if (average > 0)
        scale = std::max(scale, static_cast<double>(H) / static_cast<double>(average) * 0.5);
    scale *= factor;

    const int64_t opacity1024 = static_cast<int64_t>(opacity) * 1024 / 100;
    const int64_t alphaStep = opacity1024 * 65280 / 1024;
    const int lineAlpha = static_cast<int>(opacity1024 * 65280 / 2048);
    const int bottom = image->m_height - 1 - y;
    std::vector<double> heights(static_cast<size_t>(W));
    for (int k = firstCounter; k <= lastCounter; ++k) {
        ZQColor pen(0, 0, 0, 0);
        if (colour)
            (k == 0 ? pen.c0 : k == 1 ? pen.c1 : pen.c2) = 32767;
        const int64_t barMax = std::max<int64_t>(
            1, static_cast<int64_t>(std::min(static_cast<double>(peak[static_cast<size_t>(k)]) * scale,
                                             static_cast<double>(H))));
        if (!image->LockData(ZQDataLock::ReadWrite, 360000.0))
            return false;
        for (int c = 0; c < W; ++c) {
            const double v = std::min(static_cast<double>(cols[static_cast<size_t>(c)][static_cast<size_t>(k)]) * scale,
                                      static_cast<double>(H));
            heights[static_cast<size_t>(c)] = v;
            if (!(v > 0))
                continue;
            const int64_t top = static_cast<int64_t>(std::ceil(v));
            for (int64_t j = 0; j < top; ++j) {
                pen.alpha = static_cast<int32_t>(j * alphaStep / barMax);
                image->SetTransparent(x + c, static_cast<int>(bottom - j), &pen, true, false);
            }
        }
        image->UnlockData(ZQDataLock::ReadWrite);

        ZQColor line(pen.c0 * 1228 / 1024, pen.c1 * 1228 / 1024, pen.c2 * 1228 / 1024, lineAlpha);
        double previous = 0.0;
        for (int c = 1; c < W; ++c) {
            const double v = heights[static_cast<size_t>(c)];
            if (!image->DrawSmoothPoints(x + c - 1, bottom - previous, x + c, bottom - v, line, 3.0, 1.0, false))
                return false;
            previous = v;
        }
    }
    return true;
}
