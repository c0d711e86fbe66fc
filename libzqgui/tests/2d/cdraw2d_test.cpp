// 2D primitives on the OpenGL 2 backend: each one drawn into the test target and compared
// with the pixels it must cover, the same scene drawn at once and through a batch renderer
// giving the same picture, and the geometry the helpers build.
#include "2d/cdraw2d.h"
#include "2d/cglimageset.h"
#include "texturesystem/ctexturesystem.h"
#include "common/cpixelbuffer.h"
#include "ogl2/wrap/zq_gl2.h"
#include "support/guitestlog.h"
#include "support/ogl2backendfixture.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <functional>
#include <memory>

namespace {

const CColorf kRed(1, 0, 0, 1);
constexpr uint32_t kTextureHash = 77;

class Draw2D : public Ogl2Backend
{
protected:
    void SetUp() override
    {
        Ogl2Backend::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A 2 x 2 texture: top row red, green; bottom row blue, white.
        const unsigned char bytes[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        texture = CTexture(*gc);
        ASSERT_TRUE(texture.create(CSizex<int>(2, 2), CTexture::tfRGB, true));
        ASSERT_TRUE(texture.setImage(CPixelBuffer(2, 2, 24, 6, 3, CByteArrayRef(bytes, 12))));
        ASSERT_TRUE(gc->textureSystem().addTexture(kTextureHash, texture));
    }
    void TearDown() override
    {
        texture = CTexture();
        Ogl2Backend::TearDown();
    }

    // The batch's buffers as buffer objects, or as one primitives array when the buffer
    // support the context reports is dropped, as on a GL without it.
    void makeBuffers(CBatchRenderer& batch, bool gpuBuffers)
    {
        if (!gpuBuffers) {
            auto saved = *ZQ_GL2::functions;
            ZQ_GL2::functions->zqGenVertexArrays = nullptr;
            batch.makeBuffers(*gc);
            *ZQ_GL2::functions = saved;
        } else {
            batch.makeBuffers(*gc);
        }
        EXPECT_EQ(batch.isUsingGpuBuffers(), gpuBuffers);
    }

    bool coloured(int x, int y) { return pixelAtTop(x, y).r > 128; }
    // Some pixel of the 3 x 3 block around (x, y) is coloured: line rasterisation may fall
    // on either side of an exact pixel edge.
    bool colouredNear(int x, int y)
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (coloured(x + dx, y + dy))
                    return true;
        return false;
    }
    std::vector<unsigned char> grab()
    {
        std::vector<unsigned char> pixels(size_t(kSide) * kSide * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    CTexture texture;
};

struct PrimitiveCase
{
    const char* name;
    std::function<CBatchRenderer::SEQUENCE(CGraphicContext&, CBatchRenderer*)> draw;
    std::vector<std::pair<int, int>> inside;  // pixels that must be coloured
    std::vector<std::pair<int, int>> outside; // pixels that must stay black
    bool lines;                               // judged with colouredNear
};

std::vector<PrimitiveCase> primitiveCases()
{
    return {
        {"fillRect", [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::fillRect(gc, 10, 20, 30, 40, kRed, b); },
         {{10, 20}, {29, 39}, {20, 30}}, {{9, 25}, {30, 25}, {15, 19}, {15, 40}}, false},
        {"fillRect rect",
         [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::fillRect(gc, CRectx<int>(4, 12, 50, 60), kRed, b); },
         {{5, 51}, {11, 59}}, {{3, 55}, {12, 55}, {8, 49}}, false},
        {"drawRect",
         [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::drawRect(gc, CRectx<int>(10, 40, 10, 50), kRed, b); },
         {{10, 30}, {40, 30}, {25, 10}, {25, 50}}, {{25, 30}, {20, 20}}, true},
        {"line", [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::line(gc, 5, 50, 60, 50, kRed, b); },
         {{30, 50}, {10, 50}}, {{30, 45}, {30, 55}}, true},
        {"fillTriangle",
         [](CGraphicContext& gc, CBatchRenderer* b) {
             return CDraw2D::fillTriangle(gc, CPointx<int>(0, 0), CPointx<int>(40, 0), CPointx<int>(0, 40), kRed, b);
         },
         {{5, 5}, {30, 3}, {3, 30}}, {{35, 35}, {25, 25}}, false},
        {"circle",
         [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::circle(gc, CPointx<int>(32, 32), 10, kRed, b); },
         {}, {{32, 32}, {36, 36}, {50, 50}}, true},
        {"fillCircle",
         [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::fillCircle(gc, CPointx<int>(32, 32), 10, kRed, b); },
         {{32, 32}, {38, 38}, {24, 32}, {32, 40}}, {{42, 42}, {20, 20}, {32, 45}}, false},
        {"roundRect",
         [](CGraphicContext& gc, CBatchRenderer* b) {
             return CDraw2D::roundRect(gc, CRectx<int>(8, 56, 8, 56), 8, kRed, b);
         },
         {{30, 8}, {8, 30}, {56, 30}, {30, 56}}, {{30, 30}, {9, 9}}, true},
        {"fillRoundRect",
         [](CGraphicContext& gc, CBatchRenderer* b) {
             return CDraw2D::fillRoundRect(gc, CRectx<int>(8, 56, 8, 56), 8, kRed, b);
         },
         {{30, 30}, {10, 30}, {30, 10}, {50, 50}}, {{8, 8}, {9, 9}, {55, 8}, {30, 60}}, false},
        {"drawTexture",
         [](CGraphicContext& gc, CBatchRenderer* b) { return CDraw2D::drawTexture(gc, 0, 0, 64, 64, kTextureHash, CColorf(1, 1, 1, 1), b); },
         {{8, 8}}, {}, false},
    };
}

TEST_F(Draw2D, EachPrimitiveCoversItsPixels)
{
    for (const PrimitiveCase& c : primitiveCases()) {
        SCOPED_TRACE(c.name);
        gc->clear(CColorf(0, 0, 0, 1));
        const auto sequence = c.draw(*gc, nullptr);
        EXPECT_FALSE(sequence.isValid()) << "drawn at once: the invalid sequence";
        if (std::string(c.name) == "circle") {
            // A ring of one-pixel segments: most of its pixels are lit, none far from it.
            int onRing = 0, offRing = 0;
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const float d = std::hypot(x - 32.0f, y - 32.0f);
                    if (coloured(x, y))
                        (d > 8.5f && d < 11.5f ? onRing : offRing)++;
                }
            EXPECT_GE(onRing, 30);
            EXPECT_EQ(offRing, 0);
        }
        for (const auto& [x, y] : c.inside)
            EXPECT_TRUE(c.lines ? colouredNear(x, y) : coloured(x, y)) << x << "," << y;
        for (const auto& [x, y] : c.outside)
            EXPECT_FALSE(coloured(x, y)) << x << "," << y;
    }
}

TEST_F(Draw2D, TexturedQuadShowsTheTextureUpright)
{
    gc->clear(CColorf(0, 0, 0, 1));
    CDraw2D::drawTexture(*gc, 0, 0, 64, 64, kTextureHash, CColorf(1, 1, 1, 1));
    EXPECT_TRUE(near(pixelAtTop(4, 4), {255, 0, 0, 255}, 8));
    EXPECT_TRUE(near(pixelAtTop(60, 4), {0, 255, 0, 255}, 8));
    EXPECT_TRUE(near(pixelAtTop(4, 60), {0, 0, 255, 255}, 8));
    EXPECT_TRUE(near(pixelAtTop(60, 60), {255, 255, 255, 255}, 8));
}

TEST_F(Draw2D, AMissingTextureDrawsNothingAndIsNamedInTheLogOnce)
{
    GuiTestLog log;
    const CString name("no such texture");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // At once, by hash and by name: nothing, not a box in the colour.
        gc->clear(CColorf(0, 0, 0, 1));
        CDraw2D::drawTexture(*gc, 0, 0, 64, 64, 0x5eedu, CColorf(0, 1, 0, 1));
        CDraw2D::drawTexture(*gc, 0, 0, 64, 64, name, CColorf(0, 1, 0, 1));
        EXPECT_TRUE(near(pixelAtTop(30, 30), {0, 0, 0, 255}));
        // Through a batch: nothing is added, so no black box is drawn over the scene.
        CBatchRenderer batch;
        std::vector<CBatchRenderer::SEQUENCE> sequences;
        sequences.push_back(CDraw2D::fillRect(*gc, 0, 0, 64, 64, kRed, &batch));
        EXPECT_FALSE(CDraw2D::drawTexture(*gc, 0, 0, 64, 64, name, CColorf(1, 1, 1, 1), &batch).isValid());
        EXPECT_FALSE(CDraw2D::drawTexture(*gc, 0, 0, 64, 64, 0x5eedu, CColorf(1, 1, 1, 1), &batch).isValid());
        batch.makeBuffers(*gc);
        gc->clear(CColorf(0, 0, 0, 1));
        batch.bind(*gc);
        batch.renderGeometry(*gc, sequences);
        batch.unbind(*gc);
        EXPECT_TRUE(near(pixelAtTop(30, 30), {255, 0, 0, 255}));
    }
    EXPECT_EQ(log.count("\"no such texture\" is missing"), 1u);
    EXPECT_EQ(log.count("texture 0x5eed is missing"), 1u);
}

TEST_F(Draw2D, ImmediateAndBatchedGiveTheSamePicture)
{
    const auto cases = primitiveCases();
    gc->clear(CColorf(0, 0, 0, 1));
    for (const PrimitiveCase& c : cases)
        c.draw(*gc, nullptr);
    const auto immediate = grab();

    for (bool gpuBuffers : {true, false}) {
        SCOPED_TRACE(gpuBuffers ? "buffer objects" : "primitives array");
        CBatchRenderer batch;
        std::vector<CBatchRenderer::SEQUENCE> sequences;
        for (const PrimitiveCase& c : cases)
            sequences.push_back(c.draw(*gc, &batch));
        for (const auto& s : sequences)
            ASSERT_TRUE(s.isValid());
        makeBuffers(batch, gpuBuffers);
        gc->clear(CColorf(0, 0, 0, 1));
        batch.bind(*gc);
        batch.renderGeometry(*gc, sequences);
        batch.unbind(*gc);
        const auto batched = grab();
        int differing = 0;
        for (size_t i = 0; i < immediate.size(); i += 4)
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(immediate[i + k]) - int(batched[i + k])) > 3) {
                    ++differing;
                    break;
                }
        EXPECT_EQ(differing, 0);
        batch.clear();
        EXPECT_FALSE(batch.isCreatedBuffers());
    }
    // Immediate drawing still works after the batch's buffers were used and freed.
    gc->clear(CColorf(0, 0, 0, 1));
    CDraw2D::fillRect(*gc, 0, 0, 8, 8, kRed);
    EXPECT_TRUE(coloured(4, 4));
}

// Scenes that mix immediate drawing, batches and image tiles, in the orders the GUI's
// geometry drawer uses them. Each must look exactly like the same steps all drawn at once:
// the draw after a batch's unbind must send its own arrays, not leave GL reading the arrays
// of an earlier draw (freed memory by then).
TEST_F(Draw2D, DrawOrdersLookLikeTheSceneDrawnAtOnce)
{
    enum Kind
    {
        kImmediate,
        kBatch, // a batch of one rectangle, made, bound, rendered and unbound
        kTile,  // a 16 x 8 tiled image at the top left: yellow left half, cyan right half
        kClear,
    };
    struct Step
    {
        Kind kind;
        float x0, y0, x1, y1;
        CColorf color;
    };
    const CColorf green(0, 1, 0, 1), blue(0, 0, 1, 1), white(1, 1, 1, 1), black(0, 0, 0, 1);
    struct Scene
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Scene scenes[] = {
        {"immediate, batch, immediate",
         {{kImmediate, 4, 4, 20, 20, kRed}, {kBatch, 24, 4, 40, 20, green}, {kClear, 0, 0, 0, 0, black},
          {kImmediate, 40, 40, 60, 60, blue}}},
        {"batch then image tile", {{kBatch, 24, 4, 40, 20, green}, {kTile, 0, 0, 0, 0, white}}},
        {"two batches then immediate",
         {{kImmediate, 4, 44, 20, 60, kRed}, {kBatch, 24, 4, 40, 20, green}, {kBatch, 4, 24, 20, 40, white},
          {kImmediate, 40, 40, 60, 60, blue}}},
    };

    CPixelBuffer tileImage;
    tileImage.create(16, 8, 24, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = tileImage.scanline(y) + x * 3;
            p[0] = x < 8 ? 255 : 0;
            p[1] = 255;
            p[2] = x < 8 ? 0 : 255;
        }

    for (bool gpuBuffers : {true, false}) {
        for (const Scene& scene : scenes) {
            SCOPED_TRACE(std::string(scene.name) + (gpuBuffers ? ", buffer objects" : ", primitives array"));
            // Batches live as long as the scene, as a geometry drawer keeps its own.
            std::vector<std::unique_ptr<CBatchRenderer>> batches;
            CGlImageSet tiles;
            auto draw = [&](bool batched) {
                gc->clear(black);
                for (const Step& step : scene.steps) {
                    switch (step.kind) {
                    case kImmediate:
                        CDraw2D::fillRect(*gc, step.x0, step.y0, step.x1, step.y1, step.color);
                        break;
                    case kBatch: {
                        if (!batched) {
                            CDraw2D::fillRect(*gc, step.x0, step.y0, step.x1, step.y1, step.color);
                            break;
                        }
                        batches.push_back(std::make_unique<CBatchRenderer>());
                        CBatchRenderer& batch = *batches.back();
                        CDraw2D::fillRect(*gc, step.x0, step.y0, step.x1, step.y1, step.color, &batch);
                        makeBuffers(batch, gpuBuffers);
                        batch.bind(*gc);
                        batch.renderGeometry(*gc, std::vector<CBatchRenderer::SEQUENCE>());
                        batch.unbind(*gc);
                        break;
                    }
                    case kTile:
                        tiles.setImage(*gc, tileImage);
                        gc->setStandardProgram(CGraphicContext::spTexture);
                        tiles.draw(*gc, step.color);
                        break;
                    case kClear:
                        gc->clear(step.color);
                        break;
                    }
                }
                return grabRgb();
            };
            const auto atOnce = draw(false);
            const auto mixed = draw(true);
            int differing = 0;
            for (size_t i = 0; i < atOnce.size(); i += 3)
                differing += (atOnce[i] != mixed[i] || atOnce[i + 1] != mixed[i + 1] || atOnce[i + 2] != mixed[i + 2]);
            EXPECT_EQ(differing, 0) << "pixels that differ from the scene drawn at once (exact match expected)";
            const std::string shot = std::string("draworder-") + scene.name + (gpuBuffers ? "-buffers" : "-array");
            saveShot(shot + "-mixed", mixed, kSide, kSide);
            saveShot(shot + "-atonce", atOnce, kSide, kSide);
            // The last step of every scene is visible where it was drawn.
            const Step& last = scene.steps.back();
            if (last.kind == kImmediate)
                EXPECT_TRUE(near(pixelAtTop(int(last.x0) + 2, int(last.y0) + 2), {0, 0, 255, 255}));
            else
                EXPECT_TRUE(near(pixelAtTop(2, 2), {255, 255, 0, 255})) << "the tile's yellow half";
        }
    }
}

TEST(CBatchRenderer, FilingAndIndices)
{
    CBatchRenderer batch;
    Vertex2D v[5];
    EXPECT_FALSE(batch.addGeometry(0, CGraphicContext::ptTriangles, nullptr, 3, false).isValid());
    EXPECT_FALSE(batch.addGeometry(0, CGraphicContext::ptTriangles, v, 0, false).isValid());
    EXPECT_EQ(batch.numGeometry(), 0u);
    EXPECT_EQ(batch.addGeometry(0, CGraphicContext::ptTriangles, v, 4, false).start, 0u);
    EXPECT_EQ(batch.addGeometry(0, CGraphicContext::ptTriangles, v, 3, false).start, 4u);
    EXPECT_EQ(batch.numVertices(0, CGraphicContext::ptTriangles), 7u);
    const uint32_t idx[3] = {0, 1, 2};
    const auto s = batch.addIndices(9, CGraphicContext::ptLines, idx, 3, 10);
    EXPECT_EQ(s.start, 0u);
    EXPECT_EQ(batch.numIndices(9, CGraphicContext::ptLines), 3u);
    batch.addGeometry(5, CGraphicContext::ptLines, v, 3, false);
    const auto w = batch.addGeometryWithoutIndices(5, CGraphicContext::ptLines, v, 5, false);
    EXPECT_EQ(w.start, 0u);
    EXPECT_EQ(w.count, 5u);
    EXPECT_EQ(batch.numVertices(5, CGraphicContext::ptLines), 8u);
    uint32_t hash = 123;
    CGraphicContext::PrimitiveType type = CGraphicContext::ptPoints;
    ASSERT_TRUE(batch.geometryTypeByOrd(1, hash, type));
    EXPECT_EQ(hash, 5u);
    EXPECT_FALSE(batch.geometryTypeByOrd(batch.numGeometry(), hash, type));
    EXPECT_EQ(hash, 5u) << "outputs untouched";
}

TEST(CBatchRenderer, NormalisesByTheLongerSide)
{
    struct Case
    {
        float w, h, x, y, wantX, wantY;
    };
    for (const Case c : {Case {800, 400, 400, 200, 0.5f, 0.25f}, Case {400, 800, 200, 400, 0.25f, 0.5f},
                         Case {0, 400, 7, 9, 7, 9}}) {
        Vertex2D v;
        v.position = CVector2<float>(c.x, c.y);
        CBatchRenderer::normailizeCoordValue(&v, 1, CVector2<float>(c.w, c.h));
        EXPECT_FLOAT_EQ(v.position.x, c.wantX);
        EXPECT_FLOAT_EQ(v.position.y, c.wantY);
        EXPECT_TRUE(v.normalized);
        CBatchRenderer::normailizeCoordValue(&v, 1, CVector2<float>(c.w, c.h));
        EXPECT_FLOAT_EQ(v.position.x, c.wantX) << "marked vertices are left alone";
    }
}

// The pixels of a circle outline as an independent program computes them: for each step a
// along one axis in the first octant, the nearest whole b to the circle, mirrored eight ways.
std::set<std::pair<int, int>> referenceCircle(int cx, int cy, int radius, std::string* error)
{
    static const char* const kScript = R"(
import math, sys
r, cx, cy = map(int, sys.argv[1:4])
points = set()
a = 0
while True:
    b = math.floor(math.sqrt(r * r - a * a) + 0.5)
    if b < a:
        break
    for u, v in ((a, b), (b, a)):
        for sx in (1, -1):
            for sy in (1, -1):
                points.add((cx + sx * u, cy + sy * v))
    a += 1
for x, y in sorted(points):
    print(x, y)
)";
    QProcess python;
    python.start("python3", {"-c", kScript, QString::number(radius), QString::number(cx), QString::number(cy)});
    std::set<std::pair<int, int>> points;
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *error = "python3 did not run: " + python.readAllStandardError().toStdString();
        return points;
    }
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2)
            points.emplace(fields[0].toInt(), fields[1].toInt());
    }
    return points;
}

TEST_F(Draw2D, CircleOutlineLightsEveryPixelOfTheReferenceCircleOnEverySide)
{
    for (int radius : {1, 4, 10, 17, 30}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        std::string error;
        const std::set<std::pair<int, int>> want = referenceCircle(32, 32, radius, &error);
        ASSERT_FALSE(want.empty()) << error;
        gc->clear(CColorf(0, 0, 0, 1));
        CDraw2D::circle(*gc, CPointx<int>(32, 32), radius, kRed);
        if (radius == 30)
            saveShot("draw2d_circle_r30", grabRgb(), targetWidth, targetHeight);
        std::set<std::pair<int, int>> lit;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (coloured(x, y))
                    lit.emplace(x, y);
        // Rounding at exact halves may pick the neighbouring pixel: a few pixels may differ,
        // none by more than one step, and each half of the circle is as full as the other.
        const size_t tolerance = std::max<size_t>(1, want.size() / 50);
        size_t missing = 0, extra = 0;
        for (const auto& p : want)
            missing += lit.count(p) == 0;
        for (const auto& [x, y] : lit) {
            if (want.count({x, y}))
                continue;
            ++extra;
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near = near || want.count({x + dx, y + dy});
            EXPECT_TRUE(near) << x << "," << y << " is off the circle";
        }
        EXPECT_LE(missing, tolerance) << want.size() << " pixels on the reference circle";
        EXPECT_LE(extra, tolerance);
        const auto count = [&](const std::set<std::pair<int, int>>& points, auto&& side) {
            return std::count_if(points.begin(), points.end(), side);
        };
        for (const auto& [name, side] : std::initializer_list<std::pair<const char*, std::function<bool(const std::pair<int, int>&)>>> {
                 {"left", [](const std::pair<int, int>& p) { return p.first < 32; }},
                 {"right", [](const std::pair<int, int>& p) { return p.first > 32; }},
                 {"top", [](const std::pair<int, int>& p) { return p.second < 32; }},
                 {"bottom", [](const std::pair<int, int>& p) { return p.second > 32; }}})
            EXPECT_NEAR(double(count(lit, side)), double(count(want, side)), double(tolerance)) << name;
    }
    // A negative radius draws nothing.
    gc->clear(CColorf(0, 0, 0, 1));
    CDraw2D::circle(*gc, CPointx<int>(32, 32), -3, kRed);
    EXPECT_FALSE(coloured(32, 32));
}

TEST_F(Draw2D, RoundRectWithAnOversizedRadiusStaysInsideItsRectangle)
{
    gc->clear(CColorf(0, 0, 0, 1));
    const CRectx<int> rect(8, 56, 20, 44);
    CDraw2D::fillRoundRect(*gc, rect, 100, kRed);
    CDraw2D::roundRect(*gc, CRectx<int>(4, 60, 14, 50), 100, CColorf(0, 1, 0, 1));
    saveShot("draw2d_round_rect_clamped", grabRgb(), targetWidth, targetHeight);
    // The filled one: a stadium of radius 12 inside its rectangle, nothing outside it.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom)
                continue;
            EXPECT_FALSE(coloured(x, y)) << x << "," << y;
        }
    EXPECT_TRUE(coloured(32, 32));
    EXPECT_TRUE(coloured(32, 21));
    EXPECT_FALSE(coloured(9, 21)) << "the corner is round";
    // The outline (4..60 x 14..50, symmetric about x = 32 and y = 32) is as full on the
    // right as on the left, and below as above: no side loses the pixels its steps end on.
    int left = 0, right = 0, above = 0, below = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (pixelAtTop(x, y).g > 128) {
                left += x < 32;
                right += x > 32;
                above += y < 32;
                below += y > 32;
            }
    EXPECT_GT(left, 60);
    EXPECT_EQ(left, right);
    EXPECT_EQ(above, below);
    // The outline's green stays inside its own rectangle too.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (x < 4 || x > 61 || y < 14 || y > 51) {
                EXPECT_LT(pixelAtTop(x, y).g, 128) << x << "," << y;
            }
}

TEST(CDraw2D, CirclePointsAndRoundRectOutline)
{
    std::vector<CVector2<float>> octants[8];
    CDraw2D::fillCirclePoints(CPointx<int>(0, 0), 5, octants);
    ASSERT_EQ(octants[0].size(), 4u);
    const float want[4][2] = {{5, 0}, {5, 1}, {5, 2}, {4, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(octants[0][i].x, want[i][0]);
        EXPECT_EQ(octants[0][i].y, want[i][1]);
    }
    for (auto& list : octants)
        list.clear();
    CDraw2D::fillCirclePoints(CPointx<int>(3, 4), 0, octants);
    for (const auto& list : octants)
        ASSERT_EQ(list.size(), 1u);
    CDraw2D::fillCirclePoints(CPointx<int>(3, 4), -1, octants);
    EXPECT_EQ(octants[0].size(), 1u) << "a negative radius adds nothing";

    const auto outline = CDraw2D::makeVerticesRoundRect(CRectx<int>(0, 20, 0, 10), 3, kRed);
    ASSERT_FALSE(outline.empty());
    EXPECT_FLOAT_EQ(outline.front().position.x, 3.5f);
    EXPECT_FLOAT_EQ(outline.front().position.y, 0.5f);
}

TEST(CDraw2D, RoundRectCornersStayInsideTheRectangle)
{
    struct Case
    {
        int left, right, top, bottom, radius, drawn;
    };
    const Case cases[] = {
        {0, 20, 0, 10, 3, 3},
        {0, 20, 0, 10, 50, 5},      // half the shorter side
        {0, 10, 0, 40, 9, 5},
        {0, 20, 0, 10, -4, 0},
        {0, 0, 0, 10, 3, 0},        // no width: no corner
    };
    for (const Case& c : cases) {
        const CRectx<int> rect(c.left, c.right, c.top, c.bottom);
        EXPECT_EQ(CDraw2D::roundRectRadius(rect, c.radius), c.drawn) << c.radius;
        // Every outline vertex lies on the rectangle's pixels (their centres are at +0.5).
        for (const Vertex2D& v : CDraw2D::makeVerticesRoundRect(rect, c.radius, kRed)) {
            EXPECT_GE(v.position.x, float(c.left)) << c.radius;
            EXPECT_LE(v.position.x, float(c.right) + 1.0f) << c.radius;
            EXPECT_GE(v.position.y, float(c.top)) << c.radius;
            EXPECT_LE(v.position.y, float(c.bottom) + 1.0f) << c.radius;
        }
    }
}

TEST(CDraw2D, ScriptRegistrationStopsAtTheFirstFailure)
{
    std::vector<std::string> declared;
    EXPECT_TRUE(CDraw2D::registerScriptFunctions([&](const char* d, void (*)()) {
        declared.push_back(d);
        return 0;
    }));
    ASSERT_EQ(declared.size(), 3u);
    EXPECT_EQ(declared[1], "void CDraw2D_circle(CGraphicContext@, int, int, int, const CColorf &in)");
    GuiTestLog log;
    int calls = 0;
    EXPECT_FALSE(CDraw2D::registerScriptFunctions([&](const char*, void (*)()) { return ++calls == 2 ? -1 : 0; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.contains("ret >= asSUCCESS"));
}

} // namespace
