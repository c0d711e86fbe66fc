#pragma once
// The one cell formula of the motion grid, shared by the detector that measures the cells
// and the panel that draws them and maps clicks to them: a frame of W x H pixels in
// `columns` x `rows` cells, each ceil(W / columns) wide and ceil(H / rows) high, the last
// column and row taking what is left. Cells are counted on the frame as delivered, before
// any rotation for display.

#include "math/point.h"
#include "math/size.h"

#include <algorithm>
#include <cstdint>

namespace motiongrid {

// The most columns or rows a grid has. A grid comes from the settings file, where any
// number may stand: each side is held to 1..kMaxSide when it is read, so the list of every
// cell stays small and a cell is still a patch of pixels on a live-view frame.
constexpr int kMaxSide = 64;

inline CSizex<int> bounded(const CSizex<int>& grid)
{
    return CSizex<int>(std::clamp(grid.width(), 1, kMaxSide), std::clamp(grid.height(), 1, kMaxSide));
}

// The extent of one cell along a side of `length` pixels cut into `cells`; 0 for no cells.
// Worked out in 64 bits: any int count of cells gives the right extent.
inline int cellExtent(int length, int cells)
{
    return cells > 0 && length > 0 ? static_cast<int>((int64_t(length) + cells - 1) / cells) : 0;
}

// The number of cells that hold pixels along that side (fewer than `cells` when the
// rounded-up cells run out of pixels early).
inline int usedCells(int length, int cells)
{
    const int extent = cellExtent(length, cells);
    return extent > 0 ? static_cast<int>((int64_t(length) + extent - 1) / extent) : 0;
}

// The cell of pixel (x, y) of a frame of `frame` pixels; (-1, -1) outside the frame or
// for a grid without cells.
inline CPointx<int> cellOf(int x, int y, const CSizex<int>& frame, const CSizex<int>& grid)
{
    const int cw = cellExtent(frame.width(), grid.width());
    const int ch = cellExtent(frame.height(), grid.height());
    if (cw <= 0 || ch <= 0 || x < 0 || y < 0 || x >= frame.width() || y >= frame.height())
        return CPointx<int>(-1, -1);
    return CPointx<int>(x / cw, y / ch);
}

// The first pixel of cell `index` and the one after it along a side, both within the side.
inline int cellStart(int index, int length, int cells)
{
    return static_cast<int>(std::min<int64_t>(length, int64_t(index) * cellExtent(length, cells)));
}
inline int cellEnd(int index, int length, int cells)
{
    return static_cast<int>(std::min<int64_t>(length, (int64_t(index) + 1) * cellExtent(length, cells)));
}

} // namespace motiongrid
