#include "2d/cdraw2d.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "texturesystem/ctexturesystem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace {

using SEQUENCE = CBatchRenderer::SEQUENCE;

Vertex2D vertex(float x, float y, const CColorf& color)
{
    Vertex2D v;
    v.position = CVector2<float>(x, y);
    v.color = color;
    return v;
}

const uint16_t kQuadIndices16[6] = {0, 1, 2, 1, 2, 3};

// Draws vertices at once with the colour program (or the texture program when `texture` is
// valid), optionally through the six quad indices.
void drawNow(CGraphicContext& gc, std::vector<Vertex2D>& vertices, CGraphicContext::PrimitiveType type,
             bool quadIndices, int first = 0, int count = -1)
{
    const CSizex<float> size = gc.windowSize();
    CBatchRenderer::normailizeCoordValue(vertices.data(), vertices.size(), CVector2<float>(size.width(), size.height()));
    if (vertices.empty())
        return;
    const int stride = int(sizeof(Vertex2D));
    CPrimitivesArray array;
    array.setAttribute(aiPosition, 2, vdtFloat, stride, &vertices[0].position);
    array.setAttribute(aiColor, 4, vdtFloat, stride, &vertices[0].color);
    array.setAttribute(aiTexCoord, 2, vdtFloat, stride, &vertices[0].texCoord);
    if (quadIndices)
        array.setAttribute(aiIndices, 1, vdtUnsignedShort, 0, kQuadIndices16);
    gc.setPrimitivesArray(array);
    gc.drawPrimitives(type, first, count >= 0 ? count : (quadIndices ? 6 : int(vertices.size()) - first));
    gc.resetPrimitivesArray();
}

SEQUENCE addQuad(CBatchRenderer& batch, uint32_t hash, const std::vector<Vertex2D>& vertices)
{
    const uint32_t n = uint32_t(batch.numVertices(hash, CGraphicContext::ptTriangles));
    batch.addGeometry(hash, CGraphicContext::ptTriangles, vertices.data(), 4, false);
    const uint32_t indices[6] = {n, n + 1, n + 2, n + 1, n + 2, n + 3};
    return batch.addIndices(hash, CGraphicContext::ptTriangles, indices, 6, 0);
}

// Draws plain coloured geometry at once, or adds it to the batch without indices.
SEQUENCE emit(CGraphicContext& gc, std::vector<Vertex2D>& vertices, CGraphicContext::PrimitiveType type,
              CBatchRenderer* batch)
{
    if (batch)
        return batch->addGeometryWithoutIndices(0, type, vertices.data(), vertices.size(), false);
    gc.setStandardProgram(CGraphicContext::spColor);
    drawNow(gc, vertices, type, false);
    return CBatchRenderer::invalidSequence();
}

std::vector<Vertex2D> ring(const CPointx<int>& centre, int radius, const CColorf& color)
{
    std::vector<CVector2<float>> octants[8];
    CDraw2D::fillCirclePoints(centre, radius, octants);
    std::vector<Vertex2D> vertices;
    for (int list = 0; list < 8; ++list) {
        const auto& points = octants[list];
        if (list % 2 == 0) {
            for (const auto& p : points)
                vertices.push_back(vertex(p.x + 0.5f, p.y + 0.5f, color));
        } else {
            for (auto it = points.rbegin(); it != points.rend(); ++it)
                vertices.push_back(vertex(it->x + 0.5f, it->y + 0.5f, color));
        }
    }
    return vertices;
}

// Leftmost and rightmost vertex of every truncated row, rows ascending, left before right.
std::vector<Vertex2D> rowSpans(const std::vector<Vertex2D>& vertices)
{
    std::map<int, std::pair<Vertex2D, Vertex2D>> rows;
    for (const Vertex2D& v : vertices) {
        const int row = int(v.position.y);
        auto it = rows.find(row);
        if (it == rows.end()) {
            rows.emplace(row, std::make_pair(v, v));
            continue;
        }
        if (v.position.x < it->second.first.position.x)
            it->second.first = v;
        if (v.position.x > it->second.second.position.x)
            it->second.second = v;
    }
    std::vector<Vertex2D> result;
    result.reserve(rows.size() * 2);
    for (const auto& [row, span] : rows) {
        result.push_back(span.first);
        result.push_back(span.second);
    }
    return result;
}

// One log line for each texture that was asked for and is not there, however often it is
// drawn: a missing image shows as nothing, and the log says which one.
void reportMissingTexture(unsigned int hash, const CString& name)
{
    static std::mutex mutex;
    static std::set<unsigned int> reported;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(hash).second)
            return;
    }
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", hash);
    Logger() << "CDraw2D: texture" << (name.isEmpty() ? CString(number) : "\"" + name + "\"")
             << "is missing; it is not drawn";
}

// Two triangles covering the pixels from (l, t) to (r, b), corners on pixel edges.
void addBox(std::vector<Vertex2D>& vertices, float l, float t, float r, float b, const CColorf& color)
{
    const std::pair<float, float> corners[6] = {{l, t}, {r, t}, {l, b}, {l, b}, {r, t}, {r, b}};
    for (const auto& [x, y] : corners)
        vertices.push_back(vertex(x, y, color));
}

// Each pixel as its own square of two triangles, each pixel once: lit exactly, where a line
// loop through the pixel centres leaves out the pixel each segment ends on (on a curve made
// of one-pixel steps, most of the pixels on one side), and a translucent colour is not
// blended twice where the octants of a circle meet.
// Neighbouring pixels of one row share one box: the same pixels, fewer vertices.
std::vector<Vertex2D> pixelSquares(std::vector<std::pair<int, int>>& pixels, const CColorf& color)
{
    // Row by row, left to right.
    std::sort(pixels.begin(), pixels.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
    std::vector<Vertex2D> vertices;
    vertices.reserve(pixels.size() * 6);
    for (size_t i = 0; i < pixels.size();) {
        const auto [x, y] = pixels[i];
        size_t end = i + 1;
        while (end < pixels.size() && pixels[end].second == y && pixels[end].first == x + int(end - i))
            ++end;
        addBox(vertices, float(x), float(y), float(x + int(end - i)), float(y + 1), color);
        i = end;
    }
    return vertices;
}

} // namespace

SEQUENCE CDraw2D::fillRect(CGraphicContext& gc, float x0, float y0, float x1, float y1, const CColorf& color,
                           CBatchRenderer* batch)
{
    if (!gc.isValid())
        return CBatchRenderer::invalidSequence();
    std::vector<Vertex2D> vertices = {vertex(x0, y0, color), vertex(x1, y0, color), vertex(x0, y1, color),
                                      vertex(x1, y1, color)};
    if (batch)
        return addQuad(*batch, 0, vertices);
    gc.setBlendMode(CBlendMode());
    gc.setStandardProgram(CGraphicContext::spColor);
    drawNow(gc, vertices, CGraphicContext::ptTriangles, true);
    return CBatchRenderer::invalidSequence();
}

SEQUENCE CDraw2D::fillRect(CGraphicContext& gc, const CRectx<int>& rect, const CColorf& color, CBatchRenderer* batch)
{
    return fillRect(gc, float(rect.left), float(rect.top), float(rect.right), float(rect.bottom), color, batch);
}

SEQUENCE CDraw2D::fillRect(CGraphicContext& gc, const CPointx<float>& p0, const CPointx<float>& p1,
                           const CColorf& color, CBatchRenderer* batch)
{
    return fillRect(gc, p0.x, p0.y, p1.x, p1.y, color, batch);
}

SEQUENCE CDraw2D::drawRect(CGraphicContext& gc, const CRectx<int>& rect, const CColorf& color, CBatchRenderer* batch)
{
    std::vector<Vertex2D> vertices = {vertex(rect.left + 0.5f, rect.top + 0.5f, color),
                                      vertex(rect.right + 0.5f, rect.top + 0.5f, color),
                                      vertex(rect.right + 0.5f, rect.bottom + 0.5f, color),
                                      vertex(rect.left + 0.5f, rect.bottom + 0.5f, color)};
    return emit(gc, vertices, CGraphicContext::ptLineLoop, batch);
}

SEQUENCE CDraw2D::line(CGraphicContext& gc, float x0, float y0, float x1, float y1, const CColorf& color,
                       CBatchRenderer* batch)
{
    std::vector<Vertex2D> vertices = {vertex(x0 + 0.5f, y0 + 0.5f, color), vertex(x1 + 0.5f, y1 + 0.5f, color)};
    return emit(gc, vertices, CGraphicContext::ptLines, batch);
}

SEQUENCE CDraw2D::fillTriangle(CGraphicContext& gc, const CPointx<int>& p0, const CPointx<int>& p1,
                               const CPointx<int>& p2, const CColorf& color, CBatchRenderer* batch)
{
    std::vector<Vertex2D> vertices = {vertex(float(p0.x), float(p0.y), color), vertex(float(p1.x), float(p1.y), color),
                                      vertex(float(p2.x), float(p2.y), color)};
    return emit(gc, vertices, CGraphicContext::ptTriangles, batch);
}

void CDraw2D::fillCirclePoints(const CPointx<int>& centre, int radius, std::vector<CVector2<float>>* octants)
{
    if (radius < 0 || !octants)
        return;
    const int cx = centre.x;
    const int cy = centre.y;
    int x = radius, y = 0, error = 0, xChange = 1 - 2 * radius, yChange = 1;
    while (x >= y) {
        octants[0].emplace_back(float(cx + x), float(cy + y));
        octants[1].emplace_back(float(cx + y), float(cy + x));
        octants[2].emplace_back(float(cx - y), float(cy + x));
        octants[3].emplace_back(float(cx - x), float(cy + y));
        octants[4].emplace_back(float(cx - x), float(cy - y));
        octants[5].emplace_back(float(cx - y), float(cy - x));
        octants[6].emplace_back(float(cx + y), float(cy - x));
        octants[7].emplace_back(float(cx + x), float(cy - y));
        y += 1;
        error += yChange;
        yChange += 2;
        if (2 * error + xChange > 0) {
            x -= 1;
            error += xChange;
            xChange += 2;
        }
    }
}

SEQUENCE CDraw2D::circle(CGraphicContext& gc, const CPointx<int>& centre, int radius, const CColorf& color,
                         CBatchRenderer* batch)
{
    std::vector<CVector2<float>> octants[8];
    fillCirclePoints(centre, radius, octants);
    std::vector<std::pair<int, int>> pixels;
    for (const auto& list : octants)
        for (const auto& p : list)
            pixels.emplace_back(int(p.x), int(p.y));
    std::vector<Vertex2D> vertices = pixelSquares(pixels, color);
    if (vertices.empty())
        return CBatchRenderer::invalidSequence();
    return emit(gc, vertices, CGraphicContext::ptTriangles, batch);
}

SEQUENCE CDraw2D::fillCircle(CGraphicContext& gc, const CPointx<int>& centre, int radius, const CColorf& color,
                             CBatchRenderer* batch)
{
    std::vector<Vertex2D> vertices = ring(centre, radius, color);
    if (vertices.empty())
        return CBatchRenderer::invalidSequence();
    vertices.push_back(vertex(centre.x + 0.5f, centre.y + 0.5f, color));
    std::vector<Vertex2D> rows = rowSpans(vertices);
    return emit(gc, rows, CGraphicContext::ptLines, batch);
}

int CDraw2D::roundRectRadius(const CRectx<int>& rect, int radius)
{
    // Corners larger than half the shorter side would cross and spill out of the rectangle.
    const int64_t w = int64_t(rect.right) - rect.left;
    const int64_t h = int64_t(rect.bottom) - rect.top;
    const int64_t half = std::max<int64_t>(0, std::min(w, h) / 2);
    return int(std::clamp<int64_t>(radius, 0, half));
}

std::vector<Vertex2D> CDraw2D::makeVerticesRoundRect(const CRectx<int>& rect, int radius, const CColorf& color)
{
    radius = roundRectRadius(rect, radius);
    std::vector<CVector2<float>> o[8];
    fillCirclePoints(CPointx<int>(0, 0), radius, o);
    for (int list : {6, 1, 3, 0}) {
        if (!o[list].empty())
            o[list].erase(o[list].begin());
    }
    const float r = float(radius);
    std::vector<Vertex2D> v;
    auto add = [&](float x, float y) { v.push_back(vertex(x + 0.5f, y + 0.5f, color)); };
    auto arcs = [&](int forward, int backward, float ox, float oy) {
        for (const auto& p : o[forward])
            add(ox + p.x, oy + p.y);
        for (auto it = o[backward].rbegin(); it != o[backward].rend(); ++it)
            add(ox + it->x, oy + it->y);
    };
    add(rect.left + r, float(rect.top));
    add(rect.right - r, float(rect.top));
    arcs(6, 7, rect.right - r, rect.top + r);
    add(float(rect.right), rect.bottom - r);
    arcs(0, 1, rect.right - r, rect.bottom - r);
    add(rect.left + r, float(rect.bottom));
    arcs(2, 3, rect.left + r, rect.bottom - r);
    add(float(rect.left), rect.top + r);
    arcs(4, 5, rect.left + r, rect.top + r);
    return v;
}

SEQUENCE CDraw2D::roundRect(CGraphicContext& gc, const CRectx<int>& rect, int radius, const CColorf& color,
                            CBatchRenderer* batch)
{
    radius = roundRectRadius(rect, radius);
    if (radius == 0)
        return drawRect(gc, rect, color, batch);
    // The corners' pixels as squares, like a circle's; the straight sides between them as one
    // bar each, ending short of the corners' end pixels so that no pixel is drawn twice.
    std::vector<CVector2<float>> o[8];
    fillCirclePoints(CPointx<int>(0, 0), radius, o);
    std::vector<std::pair<int, int>> pixels;
    const auto corner = [&](int first, int second, int cx, int cy) {
        for (int list : {first, second})
            for (const auto& p : o[list])
                pixels.emplace_back(cx + int(p.x), cy + int(p.y));
    };
    corner(6, 7, rect.right - radius, rect.top + radius);
    corner(0, 1, rect.right - radius, rect.bottom - radius);
    corner(2, 3, rect.left + radius, rect.bottom - radius);
    corner(4, 5, rect.left + radius, rect.top + radius);
    std::vector<Vertex2D> vertices = pixelSquares(pixels, color);
    const auto bar = [&](float l, float t, float r, float b) {
        if (r > l && b > t)
            addBox(vertices, l, t, r, b, color);
    };
    const float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
    const float k = float(radius);
    bar(l + k + 1, t, r - k, t + 1);
    bar(l + k + 1, b, r - k, b + 1);
    bar(l, t + k + 1, l + 1, b - k);
    bar(r, t + k + 1, r + 1, b - k);
    return emit(gc, vertices, CGraphicContext::ptTriangles, batch);
}

SEQUENCE CDraw2D::fillRoundRect(CGraphicContext& gc, const CRectx<int>& rect, int radius, const CColorf& color,
                                CBatchRenderer* batch)
{
    radius = roundRectRadius(rect, radius);
    if (radius == 0)
        return fillRect(gc, float(rect.left), float(rect.top), float(rect.right), float(rect.bottom), color, batch);
    std::vector<Vertex2D> rows = rowSpans(makeVerticesRoundRect(rect, radius, color));
    std::vector<Vertex2D> band;
    if (rect.bottom - rect.top > 2 * radius) {
        const float l = float(rect.left), r = float(rect.right);
        const float t = float(rect.top + radius + 1), b = float(rect.bottom + 1 - radius);
        band = {vertex(l, t, color), vertex(r, t, color), vertex(l, b, color),
                vertex(l, b, color), vertex(r, t, color), vertex(r, b, color)};
    }
    if (batch) {
        if (band.empty())
            return batch->addGeometryWithoutIndices(0, CGraphicContext::ptLines, rows.data(), rows.size(), false);
        SEQUENCE result =
            batch->addGeometryWithoutIndices(0, CGraphicContext::ptTriangles, band.data(), band.size(), false);
        SEQUENCE lines = batch->addGeometryWithoutIndices(0, CGraphicContext::ptLines, rows.data(), rows.size(), false);
        if (lines.isValid())
            result.children.push_back(lines);
        return result;
    }
    gc.setStandardProgram(CGraphicContext::spColor);
    if (band.empty()) {
        drawNow(gc, rows, CGraphicContext::ptLines, false);
    } else {
        std::vector<Vertex2D> all = band;
        all.insert(all.end(), rows.begin(), rows.end());
        drawNow(gc, all, CGraphicContext::ptTriangles, false, 0, 6);
        // The positions are normalised now; the second draw reuses them.
        drawNow(gc, all, CGraphicContext::ptLines, false, 6);
    }
    return CBatchRenderer::invalidSequence();
}

void CDraw2D::arc(CGraphicContext& gc, const CPointx<int>& centre, float radius, const CAngle& start,
                  const CAngle& sweep, int segments, const CColorf& color, int lineWidth)
{
    if (!gc.isValid())
        return;
    std::vector<Vertex2D> vertices;
    if (segments > 0) {
        const float theta = segments > 1 ? sweep.toRadians() / float(segments - 1) : 0.0f;
        const float t = std::tan(theta);
        const float c = std::cos(theta);
        float rA = radius, rB = radius;
        if (lineWidth >= 2) {
            const int h = lineWidth / 2;
            rA = radius - float(h);
            rB = radius + float(h);
        }
        const float s = start.toRadians();
        float ax = rA * std::cos(s), ay = rA * std::sin(s);
        float bx = rB * std::cos(s), by = rB * std::sin(s);
        const float cx = float(centre.x), cy = float(centre.y);
        auto add = [&](float dx, float dy) { vertices.push_back(vertex(std::ceil(cx + dx), std::ceil(cy + dy), color)); };
        for (int i = 0; i < segments; ++i) {
            if (lineWidth == 1) {
                add(ax, ay);
            } else if (i == 0) {
                add(ax, ay);
                add(bx, by);
            } else if (i % 2 == 1) {
                add(ax, ay);
            } else {
                add(bx, by);
            }
            const float nax = (ax - ay * t) * c, nay = (ay + ax * t) * c;
            const float nbx = (bx - by * t) * c, nby = (by + bx * t) * c;
            ax = nax;
            ay = nay;
            bx = nbx;
            by = nby;
        }
    }
    gc.setStandardProgram(CGraphicContext::spColor);
    drawNow(gc, vertices, lineWidth < 2 ? CGraphicContext::ptLineStrip : CGraphicContext::ptTriangleStrip, false);
}

SEQUENCE CDraw2D::drawTexture(CGraphicContext& gc, float x0, float y0, float x1, float y1, const CString& name,
                              CColorf color, CBatchRenderer* batch)
{
    if (gc.isValid() && !CBatchRenderer::textureByHash(gc, name.hash()).isValid()) {
        reportMissingTexture(name.hash(), name);
        return CBatchRenderer::invalidSequence();
    }
    return drawTexture(gc, x0, y0, x1, y1, name.hash(), color, batch);
}

SEQUENCE CDraw2D::drawTexture(CGraphicContext& gc, float x0, float y0, float x1, float y1, unsigned int textureHash,
                              const CColorf& color, CBatchRenderer* batch)
{
    if (!gc.isValid())
        return CBatchRenderer::invalidSequence();
    const CSizex<int> size = textureSizeByHash(gc, textureHash, nullptr);
    return drawTexture(gc, x0, y0, x1, y1, textureHash, CRectx<int>(0, size.width(), 0, size.height()), color,
                       batch);
}

// The size a texture's coordinates are measured in: its description in the texture system,
// which needs no upload; glyph atlases, which only the glyph cache knows, by their texture.
CSizex<int> CDraw2D::textureSizeByHash(CGraphicContext& gc, unsigned int textureHash, const CTexture* loaded)
{
    const CTextureDb::ImageInfo info = gc.textureSystem().textureInfoByHash(textureHash);
    if (info.width != 0 && info.height != 0)
        return CSizex<int>(int(info.width), int(info.height));
    const CTexture texture = loaded ? *loaded : CBatchRenderer::textureByHash(gc, textureHash);
    return CSizex<int>(std::max(texture.width(), 0), std::max(texture.height(), 0));
}

SEQUENCE CDraw2D::drawTexture(CGraphicContext& gc, float x0, float y0, float x1, float y1, unsigned int textureHash,
                              const CRectx<int>& subRect, const CColorf& color, CBatchRenderer* batch)
{
    if (!gc.isValid())
        return CBatchRenderer::invalidSequence();
    const CTexture texture = CBatchRenderer::textureByHash(gc, textureHash);
    // Without its texture the quad would be a box of the bare colour (or black through a
    // batch): it is left out, and the missing texture named once.
    if (!texture.isValid()) {
        reportMissingTexture(textureHash, CString());
        return CBatchRenderer::invalidSequence();
    }
    const CSizex<int> size = textureSizeByHash(gc, textureHash, &texture);
    const float w = float(unsigned(size.width()));
    const float h = float(unsigned(size.height()));
    auto coord = [&](int x, int y) {
        CVector2<float> c(w > 0 ? float(x) / w : 0.0f, h > 0 ? float(y) / h : 0.0f);
        texture.prepareTexCoord(c);
        return c;
    };
    std::vector<Vertex2D> vertices = {vertex(x0, y0, color), vertex(x1, y0, color), vertex(x0, y1, color),
                                      vertex(x1, y1, color)};
    vertices[0].texCoord = coord(subRect.left, subRect.top);
    vertices[1].texCoord = coord(subRect.right, subRect.top);
    vertices[2].texCoord = coord(subRect.left, subRect.bottom);
    vertices[3].texCoord = coord(subRect.right, subRect.bottom);
    if (batch)
        return addQuad(*batch, textureHash, vertices);
    gc.setBlendMode(CBlendMode());
    gc.setStandardProgram(CGraphicContext::spTexture);
    gc.setTexture(0, texture);
    drawNow(gc, vertices, CGraphicContext::ptTriangles, true);
    gc.resetTexture(0);
    return CBatchRenderer::invalidSequence();
}

void CDraw2D::fillRect_sc(CGraphicContext* gc, float x0, float y0, float x1, float y1, const CColorf& color)
{
    if (gc)
        fillRect(*gc, x0, y0, x1, y1, color);
}

void CDraw2D::circle_sc(CGraphicContext* gc, int x, int y, int radius, const CColorf& color)
{
    if (gc)
        circle(*gc, CPointx<int>(x, y), radius, color);
}

void CDraw2D::fillCircle_sc(CGraphicContext* gc, int x, int y, int radius, const CColorf& color)
{
    if (gc)
        fillCircle(*gc, CPointx<int>(x, y), radius, color);
}

bool CDraw2D::registerScriptFunctions(const ScriptRegistrar& registrar)
{
    if (!registrar)
        return false;
    struct Entry
    {
        const char* declaration;
        void (*function)();
        int line;
    };
    const Entry entries[] = {
        {"void CDraw2D_fillRect(CGraphicContext@, float, float, float, float, const CColorf &in)",
         reinterpret_cast<void (*)()>(&CDraw2D::fillRect_sc), 82},
        {"void CDraw2D_circle(CGraphicContext@, int, int, int, const CColorf &in)",
         reinterpret_cast<void (*)()>(&CDraw2D::circle_sc), 84},
        {"void CDraw2D_fillCircle(CGraphicContext@, int, int, int, const CColorf &in)",
         reinterpret_cast<void (*)()>(&CDraw2D::fillCircle_sc), 86},
    };
    for (const Entry& entry : entries) {
        if (registrar(entry.declaration, entry.function) < 0) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION,
                             "src/2d/cdraw2d", entry.line);
            return false;
        }
    }
    return true;
}
