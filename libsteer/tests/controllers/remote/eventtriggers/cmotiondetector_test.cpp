// The motion measure on frames that ImageMagick draws: a still scene measures 0, a cell that
// turns from black to white 98, the 95th-percentile boundary at the threshold of 50 falls
// where the changed share of a cell passes 5 %, a moved square shows in the cells it left
// and entered (at each of the four rotations a frame can be delivered in), the base adapts
// 103/1024 of the way per frame, and hostile frames, grids and cells are refused or skipped.
// The detector's integer bands and its blocked row pass agree with a plain pixel-by-pixel
// reference (the histogram's own band formula) on random frames of awkward sizes.
#include "controllers/remote/eventtriggers/cmotiondetector.h"
#include "controllers/remote/eventtriggers/cmotiongrid.h"

#include "core/cbytearray.h"
#include "math/cbandhistogram.h"
#include "zqimagefile.h"

#include "support/magickframe.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Zones = std::unordered_set<CPointx<int>>;
using Outcome = CMotionDetector::Outcome;

Zones allCells(int columns, int rows)
{
    Zones zones;
    for (int x = 0; x < columns; ++x)
        for (int y = 0; y < rows; ++y)
            zones.insert(CPointx<int>(x, y));
    return zones;
}

// Builds the base from `first`, then measures `second`.
CMotionDetector::Result measure(const ZQImageFile& first, const ZQImageFile& second, const CSizex<int>& grid,
                                const Zones& zones)
{
    CMotionDetector detector;
    EXPECT_EQ(detector.process(first, grid, zones).outcome, Outcome::BaseBuilt);
    return detector.process(second, grid, zones);
}

// The measure written out plainly, pixel by pixel, with the histogram's own band formula:
// what the detector's fast path must match exactly.
class ReferenceDetector
{
public:
    // `pixels` holds `height` rows `stride` bytes apart of `channels` samples per pixel.
    // Returns the level, or -1 for the frame that built the base.
    int process(const std::vector<uint8_t>& pixels, int width, int height, int channels, int stride,
                const CSizex<int>& grid, const Zones& zones)
    {
        const auto sample = [&](int x, int y, int c) {
            return int(pixels[size_t(y) * size_t(stride) + size_t(x) * size_t(channels) + size_t(c)]);
        };
        if (base.empty()) {
            w = width;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c)
                        base.push_back(sample(x, y, c) * 256);
            return -1;
        }
        const int cw = motiongrid::cellExtent(width, grid.width()), ch = motiongrid::cellExtent(height, grid.height());
        using Histogram = CBandHistogram<int, CMotionDetector::kBands>;
        std::vector<Histogram> cells(size_t(grid.width()) * size_t(grid.height()),
                                     Histogram(0, CMotionDetector::kUpperLimit));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int sum = 0;
                for (int c = 0; c < 3; ++c) {
                    int& b = base[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)];
                    const int p = sample(x, y, c);
                    sum += std::abs(b - p * 256);
                    b = (921 * b + 26368 * p) / 1024;
                }
                cells[size_t(y / ch) * size_t(grid.width()) + size_t(x / cw)].addValue(sum / 3);
            }
        int value = 0;
        for (const CPointx<int>& zone : zones) {
            if (zone.x_sc() < 0 || zone.y_sc() < 0 || zone.x_sc() >= grid.width() || zone.y_sc() >= grid.height())
                continue;
            const Histogram& cell = cells[size_t(zone.y_sc()) * size_t(grid.width()) + size_t(zone.x_sc())];
            value = std::max(value, cell.percentile(CMotionDetector::kPercentile));
        }
        return CMotionDetector::levelOf(value);
    }
    int baseValue(int x, int y, int c) const { return base[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]; }

private:
    std::vector<int> base;
    int w = 0;
};

#define FRAME_OR_SKIP(var, ...)                                                                                        \
    std::string var##Why;                                                                                              \
    const ZQImageFile var = qrtest::magickFrame(__VA_ARGS__, &var##Why);                                                             \
    if (!var.isCreated())                                                                                              \
        GTEST_SKIP() << var##Why;

} // namespace

TEST(MotionGrid, CellsRoundUpAndTheLastOnesTakeWhatIsLeft)
{
    const struct
    {
        CSizex<int> frame, grid;
        int cw, ch, usedColumns, usedRows;
    } cases[] = {
        {{1056, 704}, {4, 3}, 264, 235, 4, 3},
        {{320, 240}, {4, 3}, 80, 80, 4, 3},
        // Rounded-up cells run out of pixels before the last column.
        {{5, 5}, {4, 1}, 2, 5, 3, 1},
        {{2, 2}, {100000, 100000}, 1, 1, 2, 2},
        {{320, 240}, {0, 3}, 0, 80, 0, 3},
        // Counts near the top of int: the rounding up must not overflow.
        {{320, 240}, {INT_MAX, INT_MAX}, 1, 1, 320, 240},
        {{INT_MAX, INT_MAX}, {2, INT_MAX}, INT_MAX / 2 + 1, 1, 2, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame.width()) + "x" + std::to_string(c.frame.height()));
        EXPECT_EQ(motiongrid::cellExtent(c.frame.width(), c.grid.width()), c.cw);
        EXPECT_EQ(motiongrid::cellExtent(c.frame.height(), c.grid.height()), c.ch);
        EXPECT_EQ(motiongrid::usedCells(c.frame.width(), c.grid.width()), c.usedColumns);
        EXPECT_EQ(motiongrid::usedCells(c.frame.height(), c.grid.height()), c.usedRows);
    }
    // The last row of the default grid on a 1056 x 704 frame is 234 pixels high.
    EXPECT_EQ(motiongrid::cellEnd(2, 704, 3) - motiongrid::cellStart(2, 704, 3), 234);
    EXPECT_EQ(motiongrid::cellOf(1055, 703, {1056, 704}, {4, 3}), CPointx<int>(3, 2));
    EXPECT_EQ(motiongrid::cellOf(264, 235, {1056, 704}, {4, 3}), CPointx<int>(1, 1));
    EXPECT_EQ(motiongrid::cellOf(1056, 0, {1056, 704}, {4, 3}), CPointx<int>(-1, -1));
    // The start and end of cells far beyond the frame stay at its edge.
    EXPECT_EQ(motiongrid::cellStart(INT_MAX - 1, INT_MAX, 2), INT_MAX);
    EXPECT_EQ(motiongrid::cellEnd(INT_MAX - 1, 704, 3), 704);
}

TEST(MotionDetector, LevelsOfStillChangedAndBoundaryFrames)
{
    // 320 x 240 in 4 x 3 cells of 80 x 80; cell (1, 1) spans x 80..159, y 80..159.
    FRAME_OR_SKIP(black, 320, 240, {"xc:black"});
    FRAME_OR_SKIP(grey, 320, 240, {"xc:rgb(60,60,60)"});
    FRAME_OR_SKIP(whiteCell, 320, 240, {"xc:black", "-fill", "white", "-draw", "rectangle 80,80 159,159"});
    // 320 pixels of the cell (5 %) 128 levels brighter keep the 95th percentile in band 0;
    // one pixel more moves it to band 50.
    FRAME_OR_SKIP(fivePercent, 320, 240,
                  {"xc:rgb(60,60,60)", "-fill", "rgb(188,188,188)", "-draw", "rectangle 80,80 159,83"});
    FRAME_OR_SKIP(abovePercent, 320, 240,
                  {"xc:rgb(60,60,60)", "-fill", "rgb(188,188,188)", "-draw", "rectangle 80,80 159,83", "-draw",
                   "point 80,84"});
    FRAME_OR_SKIP(brighter127, 320, 240, {"xc:rgb(60,60,60)", "-fill", "rgb(187,187,187)", "-draw", "rectangle 80,80 159,159"});
    FRAME_OR_SKIP(brighter128, 320, 240, {"xc:rgb(60,60,60)", "-fill", "rgb(188,188,188)", "-draw", "rectangle 80,80 159,159"});

    const CSizex<int> grid(4, 3);
    const Zones all = allCells(4, 3);
    const struct
    {
        const char* what;
        const ZQImageFile& base;
        const ZQImageFile& frame;
        Zones zones;
        int level;
    } cases[] = {
        {"still scene", grey, grey, all, 0},
        {"black to white cell", black, whiteCell, all, 98},
        {"black to white cell, not watched", black, whiteCell, {{0, 0}, {3, 2}}, 0},
        {"no watched cell", black, whiteCell, {}, 0},
        {"5 % of the cell changed", grey, fivePercent, all, 0},
        {"one pixel more", grey, abovePercent, all, 50},
        {"127 levels brighter", grey, brighter127, all, 48},
        {"128 levels brighter", grey, brighter128, all, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CMotionDetector::Result r = measure(c.base, c.frame, grid, c.zones);
        EXPECT_EQ(r.outcome, Outcome::Compared);
        EXPECT_EQ(r.level, c.level);
    }
}

TEST(MotionDetector, AMovedSquareShowsWhereItLeftAndEnteredAtEveryRotation)
{
    // A 30 x 30 square moves from cell (0, 0) to cell (2, 1) of the unrotated 320 x 240
    // frame; a frame delivered rotated is measured as delivered, so the square lies in the
    // cells its rotated centre falls in.
    const int W = 320, H = 240;
    const CSizex<int> grid(4, 3);
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        const std::string turn = std::to_string(rotation);
        const bool swapped = rotation % 180 != 0;
        const CSizex<int> delivered(swapped ? H : W, swapped ? W : H);
        FRAME_OR_SKIP(before, W, H, delivered,
                      {"xc:rgb(30,80,30)", "-fill", "rgb(250,250,250)", "-draw", "rectangle 25,25 54,54", "-rotate", turn});
        FRAME_OR_SKIP(after, W, H, delivered,
                      {"xc:rgb(30,80,30)", "-fill", "rgb(250,250,250)", "-draw", "rectangle 185,95 214,124", "-rotate",
                       turn});
        ASSERT_EQ(before.width(), delivered.width());
        ASSERT_EQ(before.height(), delivered.height());
        // Where a point of the unrotated frame lands (ImageMagick turns clockwise).
        const auto landed = [&](int x, int y) {
            switch (rotation) {
            case 90: return motiongrid::cellOf(H - 1 - y, x, delivered, grid);
            case 180: return motiongrid::cellOf(W - 1 - x, H - 1 - y, delivered, grid);
            case 270: return motiongrid::cellOf(y, W - 1 - x, delivered, grid);
            default: return motiongrid::cellOf(x, y, delivered, grid);
            }
        };
        const CPointx<int> left = landed(40, 40);
        const CPointx<int> entered = landed(200, 110);
        Zones quiet = allCells(4, 3);
        quiet.erase(left);
        quiet.erase(entered);
        // The square covers 900 of the cell's 6400 pixels: more than 5 %.
        EXPECT_GT(measure(before, after, grid, {left}).level, 50);
        EXPECT_GT(measure(before, after, grid, {entered}).level, 50);
        EXPECT_EQ(measure(before, after, grid, quiet).level, 0);
    }
}

TEST(MotionDetector, TheBaseMovesAFractionOfTheWayAndSettlesWithinNineOfTheFrame)
{
    FRAME_OR_SKIP(dark, 64, 48, {"xc:rgb(10,100,200)"});
    FRAME_OR_SKIP(light, 64, 48, {"xc:rgb(250,20,0)"});
    CMotionDetector detector;
    const Zones all = allCells(1, 1);
    ASSERT_EQ(detector.process(dark, {1, 1}, all).outcome, Outcome::BaseBuilt);
    EXPECT_EQ(detector.baseValue(5, 5, 0), 10 * 256);
    EXPECT_EQ(detector.baseValue(5, 5, 2), 200 * 256);
    ASSERT_EQ(detector.process(light, {1, 1}, all).outcome, Outcome::Compared);
    // (921 * B + 26368 * P) >> 10.
    EXPECT_EQ(detector.baseValue(5, 5, 0), (921 * 2560 + 26368 * 250) >> 10);
    EXPECT_EQ(detector.baseValue(5, 5, 1), (921 * 25600 + 26368 * 20) >> 10);
    EXPECT_EQ(detector.baseValue(5, 5, 2), (921 * 51200 + 26368 * 0) >> 10);
    for (int i = 0; i < 200; ++i)
        detector.process(light, {1, 1}, all);
    for (int c = 0; c < 3; ++c) {
        const int p = c == 0 ? 250 : c == 1 ? 20 : 0;
        EXPECT_LE(detector.baseValue(63, 47, c), 256 * p);
        EXPECT_GE(detector.baseValue(63, 47, c), 256 * p - 9);
    }
    EXPECT_EQ(detector.process(light, {1, 1}, all).level, 0);
}

TEST(MotionDetector, HostileFramesGridsAndCellsAreRefusedOrSkipped)
{
    FRAME_OR_SKIP(frame, 320, 240, {"xc:black"});
    FRAME_OR_SKIP(white, 320, 240, {"xc:white"});
    FRAME_OR_SKIP(wider, 400, 240, {"xc:white"});
    qrtest::ProgramResult grey = qrtest::runProgram({"convert", "-size", "320x240", "xc:white", "-depth", "8", "gray:-"});
    ASSERT_TRUE(grey.ok);
    ZQImageFile oneChannel;
    oneChannel.load(CByteArray(grey.output.data(), grey.output.size()), ZQImageFile::ffRawPixels, CSizex<int>(320, 240),
                    nullptr);
    ASSERT_EQ(oneChannel.numChannels(), 1);
    IMAGEPARAM deep;
    deep.width = 320;
    deep.height = 240;
    deep.channels = 3;
    deep.bytesPerSample = 2;
    ZQImageFile sixteenBit;
    sixteenBit.create(deep);

    CapturedLog log;
    const Zones all = allCells(4, 3);
    {
        SCOPED_TRACE("a frame of the base's height but another width rebuilds the base");
        CMotionDetector d;
        d.process(frame, {4, 3}, all);
        EXPECT_EQ(d.process(wider, {4, 3}, all).outcome, Outcome::BaseBuilt);
        EXPECT_EQ(d.process(wider, {4, 3}, all).outcome, Outcome::Compared);
    }
    {
        SCOPED_TRACE("frames the comparison cannot read");
        CMotionDetector d;
        d.process(frame, {4, 3}, all);
        EXPECT_EQ(d.process(oneChannel, {4, 3}, all).outcome, Outcome::Refused);
        EXPECT_TRUE(log.contains("newImage.numChannels() >= 3"));
        EXPECT_EQ(d.process(sixteenBit, {4, 3}, all).outcome, Outcome::Refused);
        EXPECT_TRUE(log.contains("newImage.bytesPerPixel() / newImage.numChannels() == 1"));
        EXPECT_EQ(d.process(ZQImageFile(), {4, 3}, all).outcome, Outcome::Refused);
        EXPECT_TRUE(log.contains("zqImageNew.get()"));
        // The empty frame emptied the base: the next frame builds it again.
        EXPECT_FALSE(d.hasBase());
        EXPECT_EQ(d.process(frame, {4, 3}, all).outcome, Outcome::BaseBuilt);
    }
    {
        SCOPED_TRACE("grids without cells");
        for (const CSizex<int> grid : {CSizex<int>(0, 3), CSizex<int>(4, 0), CSizex<int>(-2, -2)}) {
            CMotionDetector d;
            EXPECT_EQ(d.process(frame, grid, all).outcome, Outcome::Refused);
            EXPECT_FALSE(d.hasBase());
        }
    }
    {
        SCOPED_TRACE("cells outside the grid, and a grid finer than the frame");
        const Zones outside{{-1, 0}, {4, 0}, {0, 3}, {100000, 100000}, {-2147483647, 5}};
        EXPECT_EQ(measure(frame, white, {4, 3}, outside).level, 0);
        EXPECT_EQ(measure(frame, white, {4, 3}, Zones{{3, 2}, {4, 0}}).level, 98);
        // Cells of 2 x 2 pixels: three of four changed pass the 95 % share.
        const CMotionDetector::Result fine = measure(frame, white, {160, 120}, {{159, 119}});
        EXPECT_EQ(fine.outcome, Outcome::Compared);
        EXPECT_EQ(fine.level, 98);
        // A grid of one-pixel cells, most of them empty: a cell of one pixel keeps its
        // 95th percentile in band 0 (95 % of one value rounds down to none).
        const CMotionDetector::Result finest =
            measure(frame, white, {100000, 100000}, {{319, 239}, {99999, 99999}});
        EXPECT_EQ(finest.outcome, Outcome::Compared);
        EXPECT_EQ(finest.level, 0);
    }
}

TEST(MotionDetector, IntegerBandsMatchTheHistogramsBandFormula)
{
    const CBandHistogram<int, CMotionDetector::kBands> histogram(0, CMotionDetector::kUpperLimit);
    for (int d = 0; d <= 255 * 256; ++d)
        ASSERT_EQ(CMotionDetector::bandOf(uint32_t(d)), histogram.bandForValue(d)) << "difference " << d;
}

TEST(MotionDetector, FastPathMatchesAPlainReferenceOnRandomFrames)
{
    const Zones someCells{{0, 0}, {2, 1}, {4, 0}, {-1, 2}};
    const struct
    {
        const char* what;
        int width, height, channels, padding;
        CSizex<int> grid;
        Zones zones;
    } cases[] = {
        {"whole blocks of samples", 64, 24, 3, 0, {4, 3}, allCells(4, 3)},
        {"a row of blocks and a tail, some cells", 67, 21, 3, 0, {3, 2}, someCells},
        {"a row shorter than one block", 7, 5, 3, 0, {2, 2}, allCells(2, 2)},
        {"four channels", 45, 17, 4, 0, {4, 3}, allCells(4, 3)},
        {"padded rows", 33, 9, 3, 5, {4, 3}, allCells(4, 3)},
        {"cells narrower than four pixels", 50, 20, 3, 0, {25, 7}, allCells(25, 7)},
        {"a grid finer than the frame", 9, 6, 3, 0, {20, 20}, allCells(20, 20)},
    };
    uint32_t noise = 12345;
    const auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return noise >> 24;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int stride = c.width * c.channels + c.padding;
        CMotionDetector detector;
        ReferenceDetector reference;
        std::vector<uint8_t> pixels(size_t(stride) * size_t(c.height), 0);
        for (int frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            // Full-range noise, then frames near the last one, where the percentiles fall
            // in the low bands, and a still frame.
            for (int y = 0; y < c.height; ++y)
                for (int i = 0; i < c.width * c.channels; ++i) {
                    uint8_t& v = pixels[size_t(y) * size_t(stride) + size_t(i)];
                    if (frame < 2 || frame == 5) {
                        v = uint8_t(next());
                    } else if (frame != 7) {
                        v = uint8_t(std::clamp(int(v) + int(next() % 41) - 20, 0, 255));
                    }
                }
            IMAGEPARAM param;
            param.width = c.width;
            param.height = c.height;
            param.bytesPerLine = stride;
            param.channels = c.channels;
            param.bytesPerSample = 1;
            param.data = pixels.data();
            param.mode = 1;
            ZQImageFile image;
            ASSERT_EQ(image.create(param), 0);
            const int expected = reference.process(pixels, c.width, c.height, c.channels, stride, c.grid, c.zones);
            const CMotionDetector::Result r = detector.process(image, c.grid, c.zones);
            ASSERT_EQ(r.outcome, frame == 0 ? Outcome::BaseBuilt : Outcome::Compared);
            if (frame > 0) {
                EXPECT_EQ(r.level, expected);
            }
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    for (int ch = 0; ch < 3; ++ch) {
                        ASSERT_EQ(detector.baseValue(x, y, ch), reference.baseValue(x, y, ch))
                            << "x " << x << " y " << y << " channel " << ch;
                    }
                }
            }
        }
    }
}
