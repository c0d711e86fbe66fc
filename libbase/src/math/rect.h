#pragma once
// An axis-aligned rectangle over int or float, with slicing and weighted grid splits for layout.

#include "core/logger.h"
#include "math/point.h"
#include "math/size.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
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
            triggerAssertion("left <= right", chopFunctionText(true), "src/math/rect", __LINE__);
        return *this;
    }

    CRectx& chopHorizontalSlice(bool fromBottom, T amount)
    {
        if (fromBottom)
            bottom = bottom - amount;
        else
            top = top + amount;
        if (!(top <= bottom))
            triggerAssertion("top <= bottom", chopFunctionText(false), "src/math/rect", __LINE__);
        return *this;
    }

    std::vector<std::vector<CRectx>> splitIntoGrid(const std::vector<unsigned int>& columnWeights,
                                                   const std::vector<unsigned int>& rowWeights) const
    {
        std::vector<std::vector<CRectx>> result(rowWeights.size(), std::vector<CRectx>(columnWeights.size()));
        if (rowWeights.empty())
            return result;

        uint32_t rowSum = 0;
        for (unsigned int w : rowWeights)
            rowSum += w;
        uint32_t columnSum = 0;
        for (unsigned int w : columnWeights)
            columnSum += w;
        const float rowTotal = static_cast<float>(rowSum);
        const float columnTotal = static_cast<float>(columnSum);
        const float fullHeight = static_cast<float>(bottom - top);
        const float fullWidth = static_cast<float>(right - left);

        T y = top;
        for (size_t i = 0; i < rowWeights.size(); ++i) {
            const int h = share(rowWeights[i], rowTotal, fullHeight);
            T x = left;
            for (size_t j = 0; j < columnWeights.size(); ++j) {
                const int w = share(columnWeights[j], columnTotal, fullWidth);
                CRectx& cell = result[i][j];
                cell.left = x;
                cell.right = static_cast<T>(x + w - 1);
                cell.top = y;
                cell.bottom = static_cast<T>(y + h - 1);
                x = static_cast<T>(x + w);
            }
            y = static_cast<T>(y + h);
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
    // One cell's extent: its weight's share of the length, rounded half up, in float arithmetic.
    // Weights that sum to zero give empty cells instead of dividing by zero.
    static int share(unsigned int weight, float total, float length)
    {
        if (total == 0.0f)
            return 0;
        const float v = static_cast<float>(weight) / total * length + 0.5f;
        if (!std::isfinite(v) || v >= 2147483647.0f || v <= -2147483648.0f)
            return 0;
        return static_cast<int>(v);
    }

    static const char* chopFunctionText(bool vertical)
    {
        if constexpr (std::is_same_v<T, float>)
            return vertical ? "CRectx<T> &CRectx<T>::chopVerticalSlice(bool, T) [T = float]"
                            : "CRectx<T> &CRectx<T>::chopHorizontalSlice(bool, T) [T = float]";
        else
            return vertical ? "CRectx<T> &CRectx<T>::chopVerticalSlice(bool, T) [T = int]"
                            : "CRectx<T> &CRectx<T>::chopHorizontalSlice(bool, T) [T = int]";
    }
};

using CRect = CRectx<int>;
using CRectf = CRectx<float>;
