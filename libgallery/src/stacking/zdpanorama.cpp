#include "zdpanorama.h"

#include "zqalignmentdetector.h"
#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPanoLockTimeout = 360000.0;
// The margin around the nominal panorama, in tiles.
constexpr double kMargin = 0.2;
// A channel in this range on the 16-bit scale makes a pixel content; darker or brighter
// pixels count as empty canvas.
constexpr int kContentLow = 256;
constexpr int kContentHigh = 65024;

bool hasContent(const ZQColor& c)
{
    const auto in = [](int v) { return v >= kContentLow && v <= kContentHigh; };
    return in(c.c0) || in(c.c1) || in(c.c2);
}

bool hasContentAt(const ZQImage& image, int x, int y)
{
    ZQColor c;
    image.GetByFormat<ZQIDF_None>(x, y, &c);
    return hasContent(c);
}

// Tiles are copied pixel for pixel, so a placement moves them by whole pixels: the
// nearest to the shift the search found (cutting the fraction off would move every tile
// with a shift of -2.8 by two pixels instead of three).
int wholePixels(float shift)
{
    return static_cast<int>(std::lround(shift));
}

bool noAlignment(const ZDDeformation& l)
{
    return l.maxShiftX == 0.0 && l.maxShiftY == 0.0 && l.maxRotation == 0.0 && l.maxScale == 0.0 &&
           l.brightness == 0.0;
}

// The canvas pixels of one side of the rectangle (left, top)-(right, bottom), inclusive,
// read from first to last: a column top to bottom, a row left to right. Only pixels
// inside the canvas are read. Returns how many are empty; any content sets *content.
int scanSide(const ZQImage& canvas, int side, int left, int top, int right, int bottom, bool* content)
{
    const bool column = side < 2;
    const int fixed = side == 0 ? left : side == 1 ? right : side == 2 ? top : bottom;
    const int first = column ? top : left;
    const int last = column ? bottom : right;
    const int limit = column ? canvas.m_width : canvas.m_height;
    const int along = column ? canvas.m_height : canvas.m_width;
    int empty = 0;
    *content = false;
    if (fixed < 0 || fixed >= limit)
        return 0;
    for (int i = std::max(first, 0); i <= std::min(last, along - 1); ++i) {
        if (hasContentAt(canvas, column ? fixed : i, column ? i : fixed))
            *content = true;
        else
            ++empty;
    }
    return empty;
}

void moveInwards(int side, int* left, int* top, int* right, int* bottom)
{
    switch (side) {
    case 0: ++*left; break;
    case 1: --*right; break;
    case 2: ++*top; break;
    default: --*bottom; break;
    }
}

// The part of the canvas area (x, y, x + width, y + height) that the shift search of a
// new tile compares, in coordinates of that area. Most of the area under a new tile is
// still empty canvas, and empty canvas against the tile's content outweighs the overlap
// in the difference, so the search would not find the shift. The comparison is therefore
// kept to content: the bounding box of the content, or, when that box is mostly empty (an
// L-shaped overlap with tiles to the left and above), the largest band along one of its
// sides in which the content fills nearly every row or column. Empty when the area holds
// no content. The caller holds the canvas's read lock.
ZQRectT<int> contentBand(const ZQImage& canvas, int x, int y, int width, int height)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, canvas.m_width), y1 = std::min(y + height, canvas.m_height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    std::vector<int> columns(static_cast<size_t>(x1 - x0), 0), rows(static_cast<size_t>(y1 - y0), 0);
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i)
            if (hasContentAt(canvas, i, j)) {
                ++columns[static_cast<size_t>(i - x0)];
                ++rows[static_cast<size_t>(j - y0)];
            }
    const auto first = [](const std::vector<int>& v) {
        return static_cast<int>(std::find_if(v.begin(), v.end(), [](int n) { return n > 0; }) - v.begin());
    };
    const auto last = [](const std::vector<int>& v) {
        return static_cast<int>(v.rend() - std::find_if(v.rbegin(), v.rend(), [](int n) { return n > 0; }));
    };
    ZQRectT<int> box(first(columns), first(rows), last(columns), last(rows));
    if (box.IsEmpty())
        return {};
    int64_t filled = 0;
    for (int n : rows)
        filled += n;
    // Nearly full: 90 % of the box, or of a band's row or column.
    const auto full = [](int64_t n, int64_t of) { return n * 10 >= of * 9; };
    if (full(filled, static_cast<int64_t>(box.Width()) * box.Height()))
        return ZQRectT<int>(box.left + x0 - x, box.top + y0 - y, box.right + x0 - x, box.bottom + y0 - y);
    // Content per row and column within the box, then the bands grown from each side.
    std::vector<int> boxColumns(static_cast<size_t>(box.Width()), 0), boxRows(static_cast<size_t>(box.Height()), 0);
    for (int j = box.top; j < box.bottom; ++j)
        for (int i = box.left; i < box.right; ++i)
            if (hasContentAt(canvas, i + x0, j + y0)) {
                ++boxColumns[static_cast<size_t>(i - box.left)];
                ++boxRows[static_cast<size_t>(j - box.top)];
            }
    const auto run = [&](const std::vector<int>& v, int of, bool fromEnd) {
        int n = 0;
        const int size = static_cast<int>(v.size());
        while (n < size && full(v[static_cast<size_t>(fromEnd ? size - 1 - n : n)], of))
            ++n;
        return n;
    };
    const int leftBand = run(boxColumns, box.Height(), false), rightBand = run(boxColumns, box.Height(), true);
    const int topBand = run(boxRows, box.Width(), false), bottomBand = run(boxRows, box.Width(), true);
    const ZQRectT<int> bands[4] = {
        {box.left, box.top, box.left + leftBand, box.bottom},
        {box.right - rightBand, box.top, box.right, box.bottom},
        {box.left, box.top, box.right, box.top + topBand},
        {box.left, box.bottom - bottomBand, box.right, box.bottom},
    };
    ZQRectT<int> best = box;
    int64_t bestArea = 0;
    for (const ZQRectT<int>& b : bands) {
        const int64_t area = static_cast<int64_t>(b.Width()) * b.Height();
        if (!b.IsEmpty() && area > bestArea) {
            best = b;
            bestArea = area;
        }
    }
    return ZQRectT<int>(best.left + x0 - x, best.top + y0 - y, best.right + x0 - x, best.bottom + y0 - y);
}

} // namespace

bool FindFirstPixel(ZQImage* image, int* x, int* y, int dx, int dy)
{
    if (!image || !x || !y || (dx == 0 && dy == 0))
        return false;
    if (!image->LockData(ZQDataLock::Read, kPanoLockTimeout))
        return false;
    bool found = false;
    for (; *x >= 0 && *y >= 0 && *x < image->m_width && *y < image->m_height; *x += dx, *y += dy) {
        if (hasContentAt(*image, *x, *y)) {
            found = true;
            break;
        }
    }
    image->UnlockData(ZQDataLock::Read);
    return found;
}

ZD_Panorama::ZD_Panorama() = default;

bool ZD_Panorama::Create(ZDParams* params)
{
    m_params = params;
    m_current = ZQAlignmentParams{0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f};
    m_layerCount = 0;
    m_maxSteps = 4;
    m_sampleCount = 15000;
    m_hasPosition = false;
    if (params) {
        // Tiles are only ever shifted against each other.
        params->deformation.maxRotation = 0.0;
        params->deformation.maxScale = 0.0;
        params->deformation.brightness = 0.0;
    }
    return true;
}

bool ZD_Panorama::SetAlignmentParams(int maxSteps, int sampleCount)
{
    m_maxSteps = maxSteps;
    m_sampleCount = sampleCount;
    return true;
}

bool ZD_Panorama::GetValidRect(ZQRectT<int>& /*rect*/)
{
    return false;
}

bool ZD_Panorama::CreateOutputBuffer(ZQImage* image)
{
    if (m_output.m_width != 0 && m_output.m_height != 0)
        return true;
    if (!image || !m_params || image->IsEmpty())
        return false;
    const ZDParams& p = *m_params;
    const int w = image->m_width;
    const int h = image->m_height;
    double width = 0.0, height = 0.0;
    if (p.panoramaRect.right > 0 && p.panoramaRect.bottom > 0) {
        width = kMargin * w + kMargin * w + (p.panoramaRect.right - p.panoramaRect.left);
        height = kMargin * h + kMargin * h + (p.panoramaRect.bottom - p.panoramaRect.top);
    } else {
        // A grid needs a row and a column to lay out.
        if (p.gridColumns < 1 || p.gridRows < 1)
            return false;
        width = static_cast<double>((100 - static_cast<int64_t>(p.overlapX)) * ((p.gridColumns - 1) * int64_t{w}) / 100) +
                w + (2.0 * w) * kMargin;
        height = static_cast<double>((100 - static_cast<int64_t>(p.overlapY)) * ((p.gridRows - 1) * int64_t{h}) / 100) +
                 h + (2.0 * h) * kMargin;
    }
    if (width < 1.0 || height < 1.0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    // A new buffer starts cleared: black with alpha 0, the empty canvas.
    return m_output.Create(static_cast<int>(width), static_cast<int>(height), image->m_format, true);
}

bool ZD_Panorama::AddPanoImage(ZQImage* image, bool hasPosition, int x, int y, ZQListener* listener)
{
    if (!image || image->IsEmpty())
        return false;
    if (hasPosition) {
        m_posX = x;
        m_posY = y;
        m_hasPosition = true;
    }
    if (!CreateOutputBuffer(image))
        return false;
    ZQImage grey;
    if (!grey.ExtractChannel(image, 0, nullptr, true) || grey.IsEmpty())
        return false;
    if (!DetectPanoDeformation(&grey))
        return false;
    if (!MergePano(image, &m_current, listener))
        return false;
    ++m_layerCount;
    return true;
}

bool ZD_Panorama::DetectPanoDeformation(const ZQImage* grey)
{
    if (!grey || !m_params || m_params->gridColumns < 1)
        return false;
    const ZDParams& p = *m_params;
    const int w = grey->m_width;
    const int h = grey->m_height;
    const int row = m_layerCount / p.gridColumns;
    const int column = m_layerCount % p.gridColumns;
    const bool inTables = row < kMaxGrid && column < kMaxGrid;
    if (m_hasPosition) {
        m_posX += static_cast<int>(kMargin * w - p.panoramaRect.left);
        m_posY += static_cast<int>(kMargin * h - p.panoramaRect.top);
    } else {
        // A grid cell beyond the tables has no neighbours to start from.
        if (!inTables)
            return false;
        m_posX = static_cast<int>(kMargin * w);
        if (column > 0)
            m_posX = m_tileX[row][column - 1] + w - (p.overlapX * w) / 100;
        m_posY = static_cast<int>(kMargin * h);
        if (row > 0)
            m_posY = m_tileY[row - 1][column] + h - (p.overlapY * h) / 100;
    }

    ZQRectT<int> compared;
    if (m_layerCount > 0) {
        // The canvas under the tile; parts of the tile's area beyond the canvas stay empty.
        if (!m_reference.Create(w, h, ZQIDF_Gray16, true))
            return false;
        if (!m_output.LockData(ZQDataLock::Read, kPanoLockTimeout))
            return false;
        compared = contentBand(m_output, m_posX, m_posY, w, h);
        m_output.UnlockData(ZQDataLock::Read);
        const ZQRectT<int> area(std::max(m_posX, 0), std::max(m_posY, 0), std::min(m_posX + w, m_output.m_width),
                                std::min(m_posY + h, m_output.m_height));
        if (!area.IsEmpty()) {
            ZQRectT<int> cut = area;
            ZQImage under;
            if (!under.ExtractChannel(&m_output, 0, &cut, true) ||
                !m_reference.CopyRect(&under, area.left - m_posX, area.top - m_posY, 0, 0, area.Width(),
                                      area.Height(), false, true, true))
                return false;
        }
    }

    m_current = ZQAlignmentParams{0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f};
    bool outcome = true;
    if (!m_reference.IsEmpty() && !compared.IsEmpty() && !noAlignment(p.deformation)) {
        ZQAlignmentParams found;
        ZQAlignmentDetector detector;
        outcome = detector.Align(grey, &m_reference, static_cast<float>(p.deformation.maxShiftX),
                                 static_cast<float>(p.deformation.maxShiftY), 0.f, 0.f, 1.f, m_maxSteps,
                                 m_sampleCount, compared, &found, true, nullptr, nullptr);
        m_current.Add(found, false);
        m_current.brightness = found.brightness;
    }
    if (!m_reference.CopyImage(grey, grey->m_format))
        return false;

    if (inTables) {
        // The corner the tile is written at: the next grid tile starts from where this one
        // really went.
        m_tileX[row][column] = m_posX - wholePixels(m_current.targetX - m_current.centerX);
        m_tileY[row][column] = m_posY - wholePixels(m_current.targetY - m_current.centerY);
    }
    return outcome;
}

bool ZD_Panorama::MergePano(const ZQImage* image, const ZQAlignmentParams* params, ZQListener* listener)
{
    if (!m_params || m_params->method != ZDMT_Panorama || !image || !params || m_output.IsEmpty())
        return false;
    const ZQAlignment map(*params);
    const float x0 = map.MapX(0.f, 0.f);
    const float y0 = map.MapY(0.f, 0.f);
    const int hw = image->m_width / 2;
    const int hh = image->m_height / 2;
    const int cx = static_cast<int>(static_cast<float>(m_posX) + (static_cast<float>(hw) - x0));
    const int cy = static_cast<int>(static_cast<float>(m_posY) + (static_cast<float>(hh) - y0));

    // The edges of the content already there, seen from the tile's centre.
    int left = cx, right = cx, down = cy, y = cy;
    FindFirstPixel(&m_output, &left, &y, -1, 0);
    y = cy;
    FindFirstPixel(&m_output, &right, &y, 1, 0);
    int x = cx;
    FindFirstPixel(&m_output, &x, &down, 0, 1);
    const int leftSeam = (left - hw + cx) / 2;
    const int rightSeam = (cx + hw + right) / 2;
    const int bottomSeam = (hh + down + cy) / 2;

    auto* tile = const_cast<ZQImage*>(image);
    if (!tile->LockData(ZQDataLock::Read, kPanoLockTimeout))
        return false;
    if (!m_output.LockData(ZQDataLock::ReadWrite, kPanoLockTimeout)) {
        tile->UnlockData(ZQDataLock::Read);
        return false;
    }
    static double average_performance = 0.0;
    const bool ok = ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* context) {
            return MergePano_Threaded(image, params, leftSeam, rightSeam, bottomSeam, listener, context);
        },
        0, image->m_height - 1, true, 1.0, &average_performance);
    m_output.UnlockData(ZQDataLock::ReadWrite);
    tile->UnlockData(ZQDataLock::Read);
    return ok;
}

bool ZD_Panorama::MergePano_Threaded(const ZQImage* image, const ZQAlignmentParams* params, int leftSeam,
                                     int rightSeam, int bottomSeam, ZQListener* listener, ZQThreadingContext* context)
{
    const int w = image->m_width;
    const int h = image->m_height;
    const int64_t gain = static_cast<int64_t>(std::max(0.1f, params->brightness) * 1024.f);
    const int shiftX = wholePixels(params->targetX - params->centerX);
    const int shiftY = wholePixels(params->targetY - params->centerY);
    const int feather = m_params->featherWidth;
    // The blend weight's divisor; 64-bit, since wide tiles overflow 32 bits in the product.
    const int64_t span = static_cast<int64_t>(feather) * w;
    while (context->ClaimNext(1)) {
        const int y = context->index;
        const int dY = m_posY + y - shiftY;
        if (dY >= 0 && dY < m_output.m_height) {
            for (int x = 0; x < w; ++x) {
                const int dX = m_posX + x - shiftX;
                if (dX < 0 || dX >= m_output.m_width)
                    continue;
                ZQColor c;
                image->GetByFormat<ZQIDF_None>(x, y, &c);
                int32_t* channels[3] = {&c.c0, &c.c1, &c.c2};
                for (int32_t* v : channels)
                    *v = static_cast<int32_t>(std::min<uint64_t>((static_cast<uint64_t>(*v) * gain) >> 10, 65535));
                // A near-black tile pixel must still count as content once written.
                if (c.c0 <= 255 && c.c1 <= 255 && c.c2 <= 255)
                    c.c2 = 256;
                ZQColor d;
                m_output.GetByFormat<ZQIDF_None>(dX, dY, &d);
                if (feather > 0 && hasContent(d)) {
                    const int e = std::min({x, w - 1 - x, y, h - 1 - y, dX - leftSeam, rightSeam - dX, bottomSeam - dY});
                    const int64_t weight = static_cast<int64_t>(e) * 1024000 / span;
                    if (weight <= 0) {
                        c = d;
                    } else if (weight < 1024) {
                        c.c0 = static_cast<int32_t>((c.c0 * weight + d.c0 * (1024 - weight)) >> 10);
                        c.c1 = static_cast<int32_t>((c.c1 * weight + d.c1 * (1024 - weight)) >> 10);
                        c.c2 = static_cast<int32_t>((c.c2 * weight + d.c2 * (1024 - weight)) >> 10);
                    }
                }
                m_output.SetByFormat<ZQIDF_None>(dX, dY, &c, false);
            }
        }
        if (listener && !listener->UpdateProgress(1.0 / h, true))
            return false;
    }
    return true;
}

bool ZD_Panorama::GetPanoramaSize(bool crop, int* width, int* height)
{
    if (m_output.IsEmpty())
        return false;
    int left = 0, top = 0, right = m_output.m_width - 1, bottom = m_output.m_height - 1;
    if (!m_output.LockData(ZQDataLock::Read, kPanoLockTimeout))
        return false;
    const int iterations = m_output.m_width / 2;
    bool done[4] = {};
    for (int i = 0; i < iterations && !(done[0] && done[1] && done[2] && done[3]); ++i) {
        for (int side = 0; side < 4; ++side) {
            if (done[side])
                continue;
            bool content = false;
            scanSide(m_output, side, left, top, right, bottom, &content);
            if (content)
                done[side] = true;
            else
                moveInwards(side, &left, &top, &right, &bottom);
        }
    }
    if (crop) {
        int counts[4] = {100000, 100000, 100000, 100000};
        bool cut[4] = {};
        for (int i = 0; i < iterations && !(cut[0] && cut[1] && cut[2] && cut[3]); ++i) {
            for (int side = 0; side < 4; ++side) {
                if (cut[side])
                    continue;
                bool content = false;
                counts[side] = scanSide(m_output, side, left, top, right, bottom, &content);
                if (counts[side] == 0)
                    cut[side] = true;
                else if (counts[side] >= *std::max_element(counts, counts + 4))
                    moveInwards(side, &left, &top, &right, &bottom);
            }
        }
    }
    m_output.UnlockData(ZQDataLock::Read);
    m_crop[0] = left;
    m_crop[1] = top;
    m_crop[2] = right - left + 1;
    m_crop[3] = bottom - top + 1;
    m_cropFound = true;
    if (width)
        *width = m_crop[2];
    if (height)
        *height = m_crop[3];
    return true;
}

bool ZD_Panorama::GetResults(ZQImage* result)
{
    if (!result || (!m_cropFound && !GetPanoramaSize(false, nullptr, nullptr)))
        return false;
    if (m_crop[2] <= 0 || m_crop[3] <= 0)
        return false;
    if (result->IsEmpty() && !result->Create(m_crop[2], m_crop[3], m_output.m_format, true))
        return false;
    if (!result->PaintRectangle(ZQRectT<int>(0, 0, result->m_width, result->m_height),
                                ZQColor(128, 128, 128, 0xFF00)))
        return false;
    return result->CopyRect(&m_output, 0, 0, m_crop[0], m_crop[1], m_crop[2], m_crop[3], false, false, true);
}
