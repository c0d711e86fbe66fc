#include "controllers/remote/eventtriggers/cmotiondetector.h"

#include "controllers/remote/eventtriggers/cmotiongrid.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "math/cbandhistogram.h"
#include "zqimagefile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kSource = "src/controllers/remote/eventtriggers/cmotiondetector";
constexpr double kLockMs = 360000.0;
// Interleaved counter sets per cell: neighbouring pixels mostly fall in the same band, and
// one counter would make every increment wait for the one before.
constexpr int kCopies = 4;
constexpr size_t kCellCounters = size_t(kCopies) * CMotionDetector::kBands;
// Samples per block of the difference pass: a fixed trip count that is a multiple of every
// vector width lets the compiler vectorise the block fully also at -O2.
constexpr int kBlockSamples = 48;

using Histogram = CBandHistogram<int, CMotionDetector::kBands>;

// |base - 256 * sample|: both lie in 0..65280, so the difference fits 16 bits.
inline uint16_t sampleDifference(uint32_t base, uint32_t sample)
{
    const int32_t d = int32_t(base) - int32_t(sample << 8);
    return uint16_t(d < 0 ? -d : d);
}

// Moves a base channel 103/1024 of the way towards the 8-bit sample (the sample weighs
// 26368 = 103 * 256), truncating.
inline uint16_t adapt(uint32_t base, uint32_t sample)
{
    return uint16_t((921u * base + 26368u * sample) >> 10);
}

// Takes the differences of a row of packed three-channel samples (`count` of them) from
// the base into `diff` and moves the base towards them.
void compareSamples(const uint8_t* __restrict p, uint16_t* __restrict b, uint16_t* __restrict diff, size_t count)
{
    size_t i = 0;
    for (; i + kBlockSamples <= count; i += kBlockSamples)
        for (size_t k = i; k < i + kBlockSamples; ++k) {
            const uint32_t sample = p[k], base = b[k];
            diff[k] = sampleDifference(base, sample);
            b[k] = adapt(base, sample);
        }
    for (; i < count; ++i) {
        const uint32_t sample = p[i], base = b[i];
        diff[i] = sampleDifference(base, sample);
        b[i] = adapt(base, sample);
    }
}

// The same for pixels of `channels` samples of which the first three count.
void comparePixels(const uint8_t* p, uint16_t* b, uint16_t* diff, int width, int channels)
{
    for (int x = 0; x < width; ++x, p += channels, b += 3, diff += 3)
        for (int c = 0; c < 3; ++c) {
            diff[c] = sampleDifference(b[c], p[c]);
            b[c] = adapt(b[c], p[c]);
        }
}

// The band of the pixel whose three channel differences start at `d`.
inline size_t bandAt(const uint16_t* d)
{
    return size_t(CMotionDetector::bandOf((uint32_t(d[0]) + d[1] + d[2]) / 3u));
}

// Counts the bands of the pixels [x0, x1) of a row's differences into a cell's counters.
void countPixels(const uint16_t* diff, int x0, int x1, uint32_t* cell)
{
    constexpr size_t kB = CMotionDetector::kBands;
    int x = x0;
    for (; x + kCopies <= x1; x += kCopies) {
        const uint16_t* d = diff + size_t(x) * 3;
        ++cell[bandAt(d)];
        ++cell[kB + bandAt(d + 3)];
        ++cell[2 * kB + bandAt(d + 6)];
        ++cell[3 * kB + bandAt(d + 9)];
    }
    for (; x < x1; ++x)
        ++cell[bandAt(diff + size_t(x) * 3)];
}

} // namespace

CMotionDetector::CMotionDetector() = default;

CMotionDetector::~CMotionDetector() = default;

void CMotionDetector::reset()
{
    if (!m_base.IsEmpty())
        m_base.Done();
}

int CMotionDetector::baseValue(int x, int y, int c) const
{
    if (m_base.IsEmpty() || !m_base.m_data || x < 0 || y < 0 || x >= m_base.m_width || y >= m_base.m_height || c < 0
        || c > 2)
        return 0;
    return reinterpret_cast<const uint16_t*>(m_base.PixelAddress(x, y))[c];
}

bool CMotionDetector::buildBase(const ZQImageFile& frame)
{
    const std::shared_ptr<ZQImage>& image = frame.zqImage();
    if (!m_base.Create(image.get(), ZQIDF_RGB16)) {
        triggerAssertion("m_baseImage.Create(zqImageNew.get(), ZQIDF_3x16_RGB)", QR_ASSERT_FUNCTION, kSource, __LINE__);
        m_base.Done();
        return false;
    }
    // The comparison walks the frame's rows over the base's: it must have the frame's size
    // and three 16-bit channels.
    if (m_base.m_width != frame.width() || m_base.m_height != frame.height() || m_base.m_format != ZQIDF_RGB16) {
        triggerAssertion("m_baseImage matches the frame", QR_ASSERT_FUNCTION, kSource, __LINE__);
        m_base.Done();
        return false;
    }
    if (!m_base.LockData(ZQDataLock::ReadWrite, kLockMs)) {
        triggerAssertion("m_baseImage.LockData", QR_ASSERT_FUNCTION, kSource, __LINE__);
        m_base.Done();
        return false;
    }
    // Each base channel starts at 256 times the frame's sample, read exactly as the
    // comparison reads it: the first three bytes of each pixel, a fourth (alpha) ignored.
    // (Drawing the frame in would weigh its colours by such an alpha.)
    const int channels = frame.numChannels();
    for (int y = 0; y < frame.height(); ++y) {
        const uint8_t* p = frame.scanline(y);
        auto* b = reinterpret_cast<uint16_t*>(m_base.PixelAddress(0, y));
        if (!p || !b)
            continue;
        for (int x = 0; x < frame.width(); ++x, p += channels, b += 3)
            for (int c = 0; c < 3; ++c)
                b[c] = uint16_t(p[c] << 8);
    }
    m_base.UnlockData(ZQDataLock::ReadWrite);
    return true;
}

size_t CMotionDetector::mapWatchedCells(int columns, int rows, const CSizex<int>& grid,
                                        const std::unordered_set<CPointx<int>>& zones)
{
    m_cellSlots.assign(size_t(columns) * size_t(rows), -1);
    size_t watched = 0;
    for (const CPointx<int>& zone : zones) {
        // Cells outside the grid have no histogram; cells inside it without pixels measure 0.
        if (zone.x_sc() < 0 || zone.y_sc() < 0 || zone.x_sc() >= grid.width() || zone.y_sc() >= grid.height())
            continue;
        if (zone.x_sc() >= columns || zone.y_sc() >= rows)
            continue;
        int32_t& slot = m_cellSlots[size_t(zone.y_sc()) * size_t(columns) + size_t(zone.x_sc())];
        if (slot < 0)
            slot = int32_t(watched++);
    }
    return watched;
}

CMotionDetector::Result CMotionDetector::process(const ZQImageFile& frame, const CSizex<int>& grid,
                                                 const std::unordered_set<CPointx<int>>& zones)
{
    Result result;
    const int width = frame.width();
    const int height = frame.height();
    // A base of another size (width or height) no longer fits: the comparison walks the
    // frame's width over the base's rows.
    if (!m_base.IsEmpty() && (m_base.m_width != width || m_base.m_height != height))
        m_base.Done();
    if (!frame.zqImage() || width <= 0 || height <= 0) {
        triggerAssertion("zqImageNew.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    }
    const int channels = frame.numChannels();
    if (channels < 3) {
        triggerAssertion("newImage.numChannels() >= 3", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    }
    if (frame.bytesPerPixel() != channels) {
        triggerAssertion("newImage.bytesPerPixel() / newImage.numChannels() == 1", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    }
    if (grid.width() < 1 || grid.height() < 1) {
        triggerAssertion("gridSize.width() > 0 && gridSize.height() > 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    }
    if (m_base.IsEmpty()) {
        if (buildBase(frame))
            result.outcome = Outcome::BaseBuilt;
        return result;
    }

    // Only the cells that hold pixels can be measured: a grid finer than the frame has
    // empty cells, whose value is 0; and only the watched ones among them get counters.
    const int cw = motiongrid::cellExtent(width, grid.width());
    const int ch = motiongrid::cellExtent(height, grid.height());
    const int columns = motiongrid::usedCells(width, grid.width());
    const int rows = motiongrid::usedCells(height, grid.height());
    const size_t watched = mapWatchedCells(columns, rows, grid, zones);
    m_counts.assign(watched * kCellCounters, 0u);
    m_differences.resize(size_t(width) * 3);
    uint16_t* const diff = m_differences.data();

    if (!m_base.LockData(ZQDataLock::ReadWrite, kLockMs)) {
        triggerAssertion("m_baseImage.LockData", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = frame.scanline(y);
        auto* b = reinterpret_cast<uint16_t*>(m_base.PixelAddress(0, y));
        if (!p || !b)
            continue;
        if (channels == 3)
            compareSamples(p, b, diff, size_t(width) * 3);
        else
            comparePixels(p, b, diff, width, channels);
        if (watched == 0)
            continue;
        const int32_t* cellSlots = m_cellSlots.data() + size_t(y / ch) * size_t(columns);
        for (int c = 0; c < columns; ++c)
            if (cellSlots[c] >= 0)
                countPixels(diff, c * cw, std::min(width, (c + 1) * cw),
                            m_counts.data() + size_t(cellSlots[c]) * kCellCounters);
    }
    m_base.UnlockData(ZQDataLock::ReadWrite);

    int value = 0;
    for (size_t slot = 0; slot < watched; ++slot) {
        Histogram histogram(0, kUpperLimit);
        const uint32_t* cell = m_counts.data() + slot * kCellCounters;
        for (int copy = 0; copy < kCopies; ++copy)
            for (int band = 0; band < kBands; ++band)
                histogram.addToBand(band, cell[size_t(copy) * kBands + size_t(band)]);
        value = std::max(value, histogram.percentile(kPercentile));
    }
    result.outcome = Outcome::Compared;
    result.level = levelOf(value);
    return result;
}
