#pragma once
// The motion measure of the event triggers: each frame is compared, pixel by pixel, with a
// slowly adapting base frame (a running average kept at 16 bits per channel); the
// differences of each grid cell go into a histogram of 100 bands of the 16-bit range, and
// the strongest 95th percentile over the watched cells, as a percentage of that range, is
// the frame's motion level. The first frame after a reset, and a frame of another size,
// only (re)build the base.
//
// One pass over the frame's rows does the whole work: each row's differences are taken and
// its part of the base moved in blocks of fixed length the compiler turns into vector code,
// then the differences of the watched cells are counted. The buffers are kept between
// frames, so a frame of the same size and grid allocates nothing.

#include "math/point.h"
#include "math/size.h"
#include "zqimage.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

class ZQImageFile;

class CMotionDetector
{
public:
    static constexpr int kBands = 100;
    static constexpr int kUpperLimit = 65536;
    static constexpr int kPercentile = 95;

    enum class Outcome
    {
        Compared,  // the frame was measured: level holds its motion level
        BaseBuilt, // the frame became the base and was not measured
        Refused,   // the frame or the grid cannot be measured (reported in the log)
    };
    struct Result
    {
        Outcome outcome = Outcome::Refused;
        int level = 0;
    };

    CMotionDetector();
    ~CMotionDetector();
    CMotionDetector(const CMotionDetector&) = delete;
    CMotionDetector& operator=(const CMotionDetector&) = delete;

    // Empties the base: the next frame builds it again.
    void reset();
    bool hasBase() const { return !m_base.IsEmpty(); }
    // The base's 16-bit value of channel `c` at pixel (x, y); 0 without a base or outside it.
    int baseValue(int x, int y, int c) const;

    // Compares `frame` (at least three 8-bit channels; the fourth is ignored) with the base
    // over the cells of `zones` that lie inside `grid` (columns x rows), and moves the base
    // 103/1024 of the way towards the frame.
    Result process(const ZQImageFile& frame, const CSizex<int>& grid, const std::unordered_set<CPointx<int>>& zones);

    // The level of a frame motion value: an integer percentage of the 16-bit range.
    static int levelOf(int value) { return value * 100 / kUpperLimit; }
    // The histogram band of a pixel's difference (the mean of its three channels'
    // differences, 0 to 255 * 256), in integers: the same band as the histogram's own
    // formula gives.
    static int bandOf(uint32_t difference) { return int(difference * uint32_t(kBands) >> 16); }

private:
    bool buildBase(const ZQImageFile& frame);
    // The counter set of each cell with pixels (row by row): the index of its counters in
    // m_counts for a watched cell, -1 for one that is not watched. Returns the number of
    // watched cells.
    size_t mapWatchedCells(int columns, int rows, const CSizex<int>& grid,
                           const std::unordered_set<CPointx<int>>& zones);

    ZQImage m_base;
    std::vector<int32_t> m_cellSlots;
    std::vector<uint32_t> m_counts;
    std::vector<uint16_t> m_differences;
};
