#include "controllers/remote/eventtriggers/cmotiondetector.h"

#include "controllers/remote/eventtriggers/cmotiongrid.h"
#include "core/logger.h"
#include "math/cbandhistogram.h"
#include "zqimagefile.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kSource = "src/controllers/remote/eventtriggers/cmotiondetector";
constexpr const char* kFunction = "CMotionDetector::Result CMotionDetector::process(const ZQImageFile &, const CSize &, "
                                  "const std::unordered_set<CPoint> &)";
constexpr double kLockMs = 360000.0;
// The largest difference of an 8-bit frame from a 16-bit base: 255 * 256.
constexpr int kLargestDifference = 65280;
// Interleaved counter sets per cell (a power of two).
constexpr int kCopies = 4;

using Histogram = CBandHistogram<int, CMotionDetector::kBands>;

// The band of every possible difference, from the histogram's own band formula, so that the
// per-pixel work is a table look-up.
const std::array<uint8_t, kLargestDifference + 1>& bandTable()
{
    static const std::array<uint8_t, kLargestDifference + 1> table = [] {
        std::array<uint8_t, kLargestDifference + 1> t{};
        const Histogram h(0, CMotionDetector::kUpperLimit);
        for (int d = 0; d <= kLargestDifference; ++d)
            t[size_t(d)] = uint8_t(h.bandForValue(d));
        return t;
    }();
    return table;
}

inline uint32_t absDiff(uint32_t base, uint32_t sample)
{
    const int32_t d = int32_t(base) - int32_t(sample << 8);
    return uint32_t(d < 0 ? -d : d);
}

// Moves a base channel 103/1024 of the way towards the 8-bit sample (the sample weighs
// 26368 = 103 * 256), truncating.
inline uint16_t adapt(uint32_t base, uint32_t sample)
{
    return uint16_t((921u * base + 26368u * sample) >> 10);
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
        triggerAssertion("m_baseImage.Create(zqImageNew.get(), ZQIDF_3x16_RGB)", kFunction, kSource, __LINE__);
        m_base.Done();
        return false;
    }
    if (!m_base.Draw(image.get(), nullptr, 0.0, 0.0, 1.0, 1.0, 1.0, itNearestNeighbour, 0, nullptr)) {
        triggerAssertion("m_baseImage.Draw(zqImageNew.get(), nullptr, 0.0, 0.0, 1.0, 1.0, IT_Nearest)", kFunction,
                         kSource, __LINE__);
        m_base.Done();
        return false;
    }
    // The comparison walks the frame's rows over the base's: it must have the frame's size
    // and three 16-bit channels.
    if (m_base.m_width != frame.width() || m_base.m_height != frame.height() || m_base.m_format != ZQIDF_RGB16) {
        triggerAssertion("m_baseImage matches the frame", kFunction, kSource, __LINE__);
        m_base.Done();
        return false;
    }
    return true;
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
        triggerAssertion("zqImageNew.get()", kFunction, kSource, __LINE__);
        return result;
    }
    const int channels = frame.numChannels();
    if (channels < 3) {
        triggerAssertion("newImage.numChannels() >= 3", kFunction, kSource, __LINE__);
        return result;
    }
    if (frame.bytesPerPixel() != channels) {
        triggerAssertion("newImage.bytesPerPixel() / newImage.numChannels() == 1", kFunction, kSource, __LINE__);
        return result;
    }
    if (grid.width() < 1 || grid.height() < 1) {
        triggerAssertion("gridSize.width() > 0 && gridSize.height() > 0", kFunction, kSource, __LINE__);
        return result;
    }
    if (m_base.IsEmpty()) {
        if (buildBase(frame))
            result.outcome = Outcome::BaseBuilt;
        return result;
    }

    // Only the cells that hold pixels get counters: a grid finer than the frame has empty
    // cells, whose value is 0.
    const CSizex<int> frameSize(width, height);
    const int cw = motiongrid::cellExtent(width, grid.width());
    const int ch = motiongrid::cellExtent(height, grid.height());
    const int columns = motiongrid::usedCells(width, grid.width());
    const int rows = motiongrid::usedCells(height, grid.height());
    // Each cell counts in kCopies interleaved sets of bands, summed at the end: neighbouring
    // pixels mostly fall in the same band, and one counter would make every increment wait
    // for the one before.
    std::vector<uint32_t> counts(size_t(columns) * size_t(rows) * kCopies * kBands, 0u);
    const std::array<uint8_t, kLargestDifference + 1>& bands = bandTable();

    if (!m_base.LockData(true, true, true, false, kLockMs)) {
        triggerAssertion("m_baseImage.LockData", kFunction, kSource, __LINE__);
        return result;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = frame.scanline(y);
        auto* b = reinterpret_cast<uint16_t*>(m_base.PixelAddress(0, y));
        if (!p || !b)
            continue;
        uint32_t* rowCounts = counts.data() + size_t(y / ch) * size_t(columns) * kCopies * kBands;
        for (int c = 0; c < columns; ++c) {
            uint32_t* cell = rowCounts + size_t(c) * kCopies * kBands;
            const int x1 = std::min(width, (c + 1) * cw);
            for (int x = c * cw; x < x1; ++x) {
                const uint32_t p0 = p[0], p1 = p[1], p2 = p[2];
                const uint32_t d = (absDiff(b[0], p0) + absDiff(b[1], p1) + absDiff(b[2], p2)) / 3u;
                ++cell[size_t(x & (kCopies - 1)) * kBands + bands[d]];
                b[0] = adapt(b[0], p0);
                b[1] = adapt(b[1], p1);
                b[2] = adapt(b[2], p2);
                p += channels;
                b += 3;
            }
        }
    }
    m_base.UnlockData(true, true, true);

    int value = 0;
    for (const CPointx<int>& zone : zones) {
        // Cells outside the grid have no histogram; cells inside it without pixels measure 0.
        if (zone.x_sc() < 0 || zone.y_sc() < 0 || zone.x_sc() >= grid.width() || zone.y_sc() >= grid.height())
            continue;
        if (zone.x_sc() >= columns || zone.y_sc() >= rows)
            continue;
        Histogram histogram(0, kUpperLimit);
        const uint32_t* cell =
            counts.data() + (size_t(zone.y_sc()) * size_t(columns) + size_t(zone.x_sc())) * kCopies * kBands;
        for (int copy = 0; copy < kCopies; ++copy)
            for (int band = 0; band < kBands; ++band)
                histogram.addToBand(band, cell[size_t(copy) * kBands + size_t(band)]);
        value = std::max(value, histogram.percentile(kPercentile));
    }
    result.outcome = Outcome::Compared;
    result.level = levelOf(value);
    return result;
}
