// State image sets: frame cycling (period gathered, excess dropped, wrap, period 0, automatic
// updates off), removal past the end, and copies that own their frames and signal.
#include "common/cguiimageset.h"
#include "events/cupdateevent.h"
#include "2d/cdraw2d.h"
#include "common/cpixelbuffer.h"
#include "events/cpaintevent.h"
#include "render/cbatchrenderer.h"
#include "render/cshadersystem.h"
#include "support/ogl2backendfixture.h"
#include "support/testshaders.h"
#include "texturesystem/ctexturesystem.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

namespace {

struct Step {
    float elapsed;
    unsigned long frame;
    int redraws; // total so far
};

void runSteps(CGuiImageSet& set, const std::vector<Step>& steps, const char* name)
{
    int redraws = 0;
    CSlotHolder held;
    held += set.signalNeedRedraw().connect([&] { ++redraws; });
    for (size_t i = 0; i < steps.size(); ++i) {
        CUpdateEvent e(steps[i].elapsed);
        set.onUpdate(&e);
        EXPECT_EQ(set.currentImage(), steps[i].frame) << name << " step " << i;
        EXPECT_EQ(redraws, steps[i].redraws) << name << " step " << i;
    }
}

CGuiImageSet frames(int n, float period)
{
    CGuiImageSet set;
    for (int i = 0; i < n; ++i)
        set.addTexture(CString(("t" + std::to_string(i)).c_str()));
    set.setTimeForUpdate(period);
    return set;
}

} // namespace

TEST(GuiImageSet, FrameCycling)
{
    CGuiImageSet three = frames(3, 500);
    runSteps(three, {{200, 0, 0}, {200, 0, 0}, {200, 1, 1}, {600, 2, 2}, {1200, 0, 3}}, "three frames");

    CGuiImageSet single = frames(1, 500);
    runSteps(single, {{600, 0, 0}, {600, 0, 0}}, "one frame");

    CGuiImageSet negative = frames(2, -1);
    runSteps(negative, {{0, 1, 1}, {0, 0, 2}}, "negative period");

    // Period 0: back to the first frame once, with one redraw request.
    CGuiImageSet stopped = frames(3, 500);
    runSteps(stopped, {{500, 1, 1}}, "before stopping");
    stopped.setTimeForUpdate(0);
    runSteps(stopped, {{100, 0, 1}, {100, 0, 1}}, "period 0");

    CGuiImageSet manual = frames(3, 10);
    manual.setEnableAutoUpdate(false);
    runSteps(manual, {{100, 0, 0}}, "automatic updates off");
    manual.onUpdate(nullptr);
}

TEST(GuiImageSet, RemovalAndIndexPastTheEnd)
{
    CGuiImageSet set = frames(4, 100);
    runSteps(set, {{100, 1, 1}, {100, 2, 2}, {100, 3, 3}}, "to the last frame");
    EXPECT_TRUE(set.textureByOrd(4).isEmpty());
    set.removeImageByOrd(4);
    EXPECT_EQ(set.numImages(), 4u);
    set.removeImageByOrd(0);
    EXPECT_EQ(set.textureByOrd(0), CString("t1"));
    set.clearImages();
    set.addTexture(CString("a"));
    set.addTexture(CString("b"));
    EXPECT_EQ(set.currentImage(), 3u); // left past the end until the next period
    runSteps(set, {{50, 3, 0}, {50, 0, 1}}, "after clearing");
}

TEST(GuiImageSet, CopiesOwnTheirFramesAndSignal)
{
    CGuiImageSet original = frames(2, 100);
    original.setColor(CColorf(1, 0, 0, 1));
    int originalRedraws = 0;
    CSlotHolder held;
    held += original.signalNeedRedraw().connect([&] { ++originalRedraws; });
    CGuiImageSet copy(original);
    original.clearImages();
    EXPECT_EQ(copy.numImages(), 2u);
    EXPECT_EQ(copy.color().r, 1.0f);
    CUpdateEvent e(100);
    copy.onUpdate(&e);
    EXPECT_EQ(copy.currentImage(), 1u);
    EXPECT_EQ(originalRedraws, 0);
}

// ---- Drawing with a named shader of the context's shader system


namespace {

class GuiImageSetDrawing : public Ogl2Backend
{
};

} // namespace

// A frame is drawn with the set's shader when the shader system has it, and with the
// standard texture program when the name is unknown; at once and from a batch alike, with
// the frame's own texture bound.
TEST_F(GuiImageSetDrawing, FramesDrawWithTheNamedShader)
{
    CPixelBuffer image;
    ASSERT_TRUE(image.create(4, 4, 24, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            image.scanline(y)[x * 3] = 200;
            image.scanline(y)[x * 3 + 1] = 100;
            image.scanline(y)[x * 3 + 2] = 40;
        }
    ASSERT_TRUE(gc->textureSystem().createNewTexture(*gc, CString("orange").hash(), image, false));
    CShaderSystem shaders;
    ASSERT_TRUE(shaders.addShader("inverse", kTestVertexShader, kTestInverseShader));
    gc->setShaderSystem(shaders);

    struct Case
    {
        const char* shader;
        bool batched;
        Rgba expected;
    };
    const Case cases[] = {
        {"inverse", false, {55, 155, 215, 255}},
        {"inverse", true, {55, 155, 215, 255}},
        {"", false, {200, 100, 40, 255}},
        {"unknown", true, {200, 100, 40, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shader) + (c.batched ? " batched" : " at once"));
        CGuiImageSet set;
        set.addTexture("orange");
        set.setShader(c.shader);
        set.setColor(CColorf(1, 1, 1, 1));
        EXPECT_EQ(set.shader(), CString(c.shader));
        gc->clear(CColorf(0, 0, 0, 1));
        const CGuiRect rect(0, 0, kSide, kSide, 1.0f);
        CBatchRenderer batch;
        if (c.batched) {
            set.onMakeBatchBuffer(*gc, batch, rect);
            batch.makeBuffers(*gc);
            batch.bind(*gc);
        }
        // Another texture bound before must not show through.
        CTexture other(*gc);
        ASSERT_TRUE(other.create(CSizex<int>(1, 1), CTexture::tfRGB, false));
        gc->setTexture(0, other);
        CPaintEvent event(*gc, rect, c.batched ? &batch : nullptr);
        set.onRender(&event);
        if (c.batched)
            batch.unbind(*gc);
        const Rgba got = pixelAtTop(32, 32);
        EXPECT_TRUE(near(got, c.expected, 2)) << got.r << " " << got.g << " " << got.b << " " << got.a;
        gc->resetCurrentProgram();
    }
}

TEST(GuiImageSet, XmlElementChangesOnlyWhatItNames)
{
    const auto read = [](CGuiImageSet& set, const char* xml) {
        TiXmlDocument document;
        document.Parse(xml);
        set.parseParameters(document.RootElement());
    };
    CGuiImageSet set;
    read(set, R"(<guiImageSet state="pressed">
        <color r="0.5" g="1" b="0"/>
        <textures><texture name="a"/><texture name=""/><frame name="x"/><texture name="a"/><texture name="blank"/></textures>
        <timeForUpdate value="250"/>
        <platform name="android"><timeForUpdate value="1"/></platform>
        <shader name="glow"/>
    </guiImageSet>)");
    EXPECT_EQ(set.state(), CWidget::stPressed);
    EXPECT_EQ(set.color(), CColorf(0.5f, 1, 0, 1));
    ASSERT_EQ(set.numImages(), 3u) << "empty names and other children are left out";
    EXPECT_EQ(set.textureByOrd(1), CString("a"));
    EXPECT_EQ(set.textureByOrd(2), CString("blank"));
    EXPECT_FLOAT_EQ(set.timeForUpdate(), 250);

    // An element with only a colour, read into a copy, keeps the frames and the period.
    CGuiImageSet copy(set);
    copy.setEnableAutoUpdate(false);
    read(copy, R"(<guiImageSet state="hover"><color name="red"/><timeForUpdate value="fast"/></guiImageSet>)");
    EXPECT_EQ(copy.color(), CColorf(1, 0, 0, 1));
    EXPECT_EQ(copy.state(), CWidget::stPressed);
    EXPECT_EQ(copy.numImages(), 3u);
    EXPECT_FLOAT_EQ(copy.timeForUpdate(), 250);
    EXPECT_FALSE(copy.enableAutoUpdate());
    read(copy, R"(<guiImageSet><autoUpdate/></guiImageSet>)");
    EXPECT_TRUE(copy.enableAutoUpdate());
    EXPECT_EQ(copy.color(), CColorf(1, 0, 0, 1));
    // A new list replaces the frames.
    read(copy, R"(<guiImageSet><textures><texture name="z"/></textures></guiImageSet>)");
    ASSERT_EQ(copy.numImages(), 1u);
    EXPECT_EQ(copy.textureByOrd(0), CString("z"));
    EXPECT_EQ(set.numImages(), 3u);
}
