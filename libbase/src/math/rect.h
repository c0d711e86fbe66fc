#pragma once
// An axis-aligned rectangle over int or float, with slicing and weighted grid splits for layout.

#include "core/assertfunction.h"
#include "core/logger.h"
#include "math/point.h"
#include "math/size.h"

#include <cmath>
#include <cstdint>
#include <vector>

template <typename T>
class CRectx
{
public:
    T left;
    T right;
    T top;
    T bottom;

    CRectx() : left(0), right(0), top(0), bottom(0) {}
    CRectx(T l, T r, T t, T b) : left(l), right(r), top(t), bottom(b) {}

    T width() const { return right - left; }
    T height() const { return bottom - top; }

    bool operator==(const CRectx& o) const { return left == o.left && right == o.right && top == o.top && bottom == o.bottom; }
    bool operator!=(const CRectx& o) const { return !(*this == o); }

    CRectx& chopVerticalSlice(bool fromRight, T amount)
    {
        if (fromRight)
            right = right - amount;
        else
            left = left + amount;
        if (!(left <= right))
            triggerAssertion("left <= right", QR_ASSERT_FUNCTION, "src/math/rect", __LINE__);
        return *this;
    }

    CRectx& chopHorizontalSlice(bool fromBottom, T amount)
    {
        if (fromBottom)
            bottom = bottom - amount;
        else
            top = top + amount;
        if (!(top <= bottom))
            triggerAssertion("top <= bottom", QR_ASSERT_FUNCTION, "src/math/rect", __LINE__);
        return *this;
    }

    std::vector<std::vector<CRectx>> splitIntoGrid(const std::vector<unsigned int>& columnWeights,
                                                   const std::vector<unsigned int>& rowWeights) const
    {
        std::vector<std::vector<CRectx>> result(rowWeights.size(), std::vector<CRectx>(columnWeights.size()));
        if (rowWeights.empty())
            return result;

        // Each cell runs from its boundary to one pixel before the next. The boundaries are
        // the rounded running sums of the shares, so the cells cover every pixel of the
        // rectangle exactly once whatever the rounding of the single shares.
        const std::vector<T> rowEdges = boundaries(rowWeights, top, bottom);
        const std::vector<T> columnEdges = boundaries(columnWeights, left, right);
        for (size_t i = 0; i < rowWeights.size(); ++i) {
            for (size_t j = 0; j < columnWeights.size(); ++j) {
                CRectx& cell = result[i][j];
                cell.left = columnEdges[j];
                cell.right = static_cast<T>(columnEdges[j + 1] - 1);
                cell.top = rowEdges[i];
                cell.bottom = static_cast<T>(rowEdges[i + 1] - 1);
            }
        }
        return result;
    }

    std::vector<CRectx> splitHorizontally(const std::vector<unsigned int>& weights) const
    {
        auto grid = splitIntoGrid(weights, {1});
        return grid.front();
    }

    std::vector<CRectx> splitVertically(const std::vector<unsigned int>& weights) const
    {
        std::vector<CRectx> cells;
        for (auto& row : splitIntoGrid({1}, weights))
            cells.push_back(row.front());
        return cells;
    }

private:
    // The n + 1 cell boundaries of `from`..`to` for n weights: `from` plus the rounded share
    // of the weights before each boundary. Weights that sum to zero put every boundary at
    // `from` (empty cells) instead of dividing by zero.
    static std::vector<T> boundaries(const std::vector<unsigned int>& weights, T from, T to)
    {
        uint64_t total = 0;
        for (unsigned int w : weights)
            total += w;
        std::vector<T> edges(weights.size() + 1, from);
        const double length = static_cast<double>(to) - static_cast<double>(from);
        uint64_t running = 0;
        for (size_t k = 0; k < weights.size(); ++k) {
            running += weights[k];
            if (total == 0)
                continue;
            const double offset = std::floor(static_cast<double>(running) / static_cast<double>(total) * length + 0.5);
            edges[k + 1] = static_cast<T>(static_cast<double>(from) + offset);
        }
        return edges;
    }
};

using CRect = CRectx<int>;
using CRectf = CRectx<float>;
