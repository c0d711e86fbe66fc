#include "view/cpbv_uisequences.h"

#include "render/cgraphiccontext.h"

#include "../../../libzqgui/tests/support/fakeproviders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Type = CGraphicContext::PrimitiveType;

std::vector<std::string> drawsOf(const FakeCalls& calls)
{
    std::vector<std::string> draws;
    for (const std::string& line : calls.log)
        if (line.rfind("draw ", 0) == 0)
            draws.push_back(line);
    return draws;
}

} // namespace

// A stored piece queued for two tiles reaches the frame's batch as separate lines or
// triangles, so the two copies never join, and both go out in one draw call; a piece too
// short for one line or triangle adds nothing.
TEST(UiSequencesFrame, PiecesOfEveryTileBecomeOneListDrawnOnce)
{
    struct Case
    {
        const char* what;
        Type type;
        size_t vertices;
        Type drawn;
        int indicesPerPiece; // 0: nothing drawn
    };
    const Case cases[] = {
        {"triangle strip", CGraphicContext::ptTriangleStrip, 5, CGraphicContext::ptTriangles, 9},
        {"triangle fan", CGraphicContext::ptTriangleFan, 6, CGraphicContext::ptTriangles, 12},
        {"line strip", CGraphicContext::ptLineStrip, 4, CGraphicContext::ptLines, 6},
        {"line loop", CGraphicContext::ptLineLoop, 4, CGraphicContext::ptLines, 8},
        {"triangles", CGraphicContext::ptTriangles, 6, CGraphicContext::ptTriangles, 6},
        {"strip of two", CGraphicContext::ptTriangleStrip, 2, CGraphicContext::ptTriangles, 0},
    };
    for (const Case& c : cases) {
        FakeCalls calls;
        CGraphicContext gc{std::make_shared<FakeGcProvider>(&calls)};
        CPBV_UiSequences ui;
        std::vector<Vertex2D> piece(c.vertices);
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i].position = CVector2<float>(float(i), float(i % 2));
        constexpr unsigned int kKey = 7;
        ui.addSequences(kKey, {ui.batchUi()->addGeometryWithoutIndices(0, c.type, piece.data(), piece.size(), false)});
        ui.prepare(gc, 1.0f, nullptr);

        ui.beginFrame();
        EXPECT_FALSE(ui.queueStored(gc, kKey + 1)) << c.what;
        const CMatrix4f base = gc.matrixModelView();
        for (const float x : {0.0f, 100.0f}) {
            gc.setMatrixModelView(base.translate(x, 0.0f, 0.0f));
            EXPECT_TRUE(ui.queueStored(gc, kKey)) << c.what;
        }
        gc.setMatrixModelView(base);
        EXPECT_EQ(ui.numQueuedKinds(), 1u) << c.what;
        calls.log.clear();
        ui.endFrame(gc);
        const std::vector<std::string> draws = drawsOf(calls);
        if (c.indicesPerPiece == 0) {
            EXPECT_TRUE(draws.empty()) << c.what;
        } else {
            ASSERT_EQ(draws.size(), 1u) << c.what;
            EXPECT_EQ(draws[0], "draw " + std::to_string(c.drawn) + " 0 " + std::to_string(2 * c.indicesPerPiece))
                << c.what;
        }
        EXPECT_EQ(ui.numQueuedKinds(), 0u) << c.what;

        // The next frame starts empty, however much the last one queued.
        ui.beginFrame();
        calls.log.clear();
        ui.endFrame(gc);
        EXPECT_TRUE(drawsOf(calls).empty()) << c.what;
    }
}
