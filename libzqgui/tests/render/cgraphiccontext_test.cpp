// The graphic context over a recording backend: inert when invalid, texture units, the
// model-view stack, window size with and without a frame buffer, and data teardown.
#include "render/cgraphiccontext.h"
#include "support/fakeproviders.h"

#include <gtest/gtest.h>

class GraphicContextTest : public ::testing::Test
{
protected:
    FakeCalls calls;
    std::shared_ptr<FakeGcProvider> provider = std::make_shared<FakeGcProvider>(&calls);
    CGraphicContext gc {provider};
};

TEST(GraphicContextInvalid, EveryOperationReturnsAtOnce)
{
    CGraphicContext gc;
    EXPECT_FALSE(gc.isValid());
    EXPECT_FALSE(CGraphicContext(nullptr).isValid());
    EXPECT_EQ(gc.maxTextureSize(), 0);
    EXPECT_FALSE(gc.isCreatedStandardObjects());
    EXPECT_FALSE(gc.isSupportedFramebuffer());
    EXPECT_FALSE(gc.texture(0).isValid());
    EXPECT_EQ(gc.windowSize(), CSizex<float>());
    EXPECT_EQ(gc.matrixModelView(), CMatrix4f());
    EXPECT_FALSE(gc.currentProgram().isValid());
    gc.clear(CColorf::red());
    gc.pushMatrixModelView();
    gc.popMatrixModelView();
    gc.onSurfaceSizeChanged(10, 10);
    gc.destroyData();
    EXPECT_EQ(gc.windowSize_sc(), CSizex<int>());
}

TEST_F(GraphicContextTest, TextureUnitsGrowOnDemandAndResetOnlyWhatIsBound)
{
    CTexture texture(gc);
    ASSERT_TRUE(texture.isValid());
    gc.setTexture(3, texture);
    EXPECT_EQ(calls.count("setTexture 3"), 1);
    EXPECT_FALSE(gc.texture(0).isValid());
    EXPECT_FALSE(gc.texture(2).isValid());
    EXPECT_EQ(gc.texture(3).provider(), texture.provider());
    EXPECT_FALSE(gc.texture(-1).isValid());
    EXPECT_FALSE(gc.texture(4).isValid());

    gc.setTexture(3, CTexture());
    EXPECT_EQ(calls.count("resetTexture 3"), 1);
    EXPECT_FALSE(gc.texture(3).isValid());
    gc.resetTexture(7);
    gc.resetTexture(1);
    EXPECT_EQ(calls.count("resetTexture 7") + calls.count("resetTexture 1"), 0);
    gc.setTexture(-1, texture);
    EXPECT_EQ(calls.count("setTexture -1"), 0);
}

TEST_F(GraphicContextTest, ModelViewStackRestoresPushedMatrices)
{
    gc.popMatrixModelView();
    EXPECT_EQ(calls.count("setMatrixModelView"), 0);
    const CMatrix4f moved = CMatrix4f::makeTranslate(1, 2, 3);
    gc.setMatrixModelView(moved);
    CGraphicContext copy = gc;
    copy.pushMatrixModelView();
    gc.setMatrixModelView(CMatrix4f::identity());
    gc.popMatrixModelView();
    EXPECT_EQ(gc.matrixModelView(), moved) << "a copy of the handle shares the stack";
}

TEST_F(GraphicContextTest, WindowSizeFollowsTheActiveFrameBuffer)
{
    gc.onSurfaceSizeChanged(1024, 768);
    EXPECT_EQ(calls.count("onWindowSizeChanged 1024x768"), 1);
    EXPECT_EQ(gc.windowSize(), CSizex<float>(1024.0f, 768.0f));

    CTexture colour(gc);
    ASSERT_TRUE(colour.create(CSizex<int>(256, 128), CTexture::tfRGBA, false));
    CFrameBuffer frameBuffer(gc);
    ASSERT_TRUE(frameBuffer.isValid());
    frameBuffer.setColorBuffer(colour);
    provider->setCurrentFrameBufferProvider(frameBuffer.provider());
    EXPECT_EQ(gc.windowSize(), CSizex<float>(256.0f, 128.0f));
    frameBuffer = CFrameBuffer();
    EXPECT_EQ(gc.windowSize(), CSizex<float>(1024.0f, 768.0f)) << "a frame buffer that died is no longer current";
}

TEST_F(GraphicContextTest, DrawWithAnArraySetsAndResetsIt)
{
    CPrimitivesArray array;
    gc.drawPrimitives(CGraphicContext::ptTriangles, 6, array);
    EXPECT_EQ(calls.log, (std::vector<std::string> {"setPrimitivesArray", "draw 4 0 6", "resetPrimitivesArray"}));
}

TEST_F(GraphicContextTest, DestroyDataDropsProgramAndTextures)
{
    CTexture texture(gc);
    gc.setTexture(0, texture);
    gc.destroyData();
    EXPECT_EQ(calls.count("resetGlProgram"), 1);
    EXPECT_FALSE(gc.texture(0).isValid());
    EXPECT_FALSE(gc.isCreatedStandardObjects());
}
