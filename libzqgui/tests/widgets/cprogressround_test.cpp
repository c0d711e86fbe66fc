// The round progress indicator: spinner timing and frame names, start and stop by kind, its
// registration by type name, a ring from XML reached by a script as a widget, and what it draws on the OpenGL 2 backend (the tinted spinner
// frame while running, the ring's arc from the top clockwise by the value).
#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "common/cpixelbuffer.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "script/bind/scriptbindings.h"
#include "script/scripttestenv.h"
#include "support/ogl2backendfixture.h"
#include "texturesystem/ctexturesystem.h"
#include "widgets/cprogressround.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::shared_ptr<CProgressRound> makeRound()
{
    auto round = std::make_shared<CProgressRound>();
    round->init();
    return round;
}

void update(CWidget& widget, float ms)
{
    CUpdateEvent event(ms);
    widget.runEvent(&event);
}

} // namespace

TEST(ProgressRound, NewIndicatorIsAStoppedWhiteSpinner)
{
    const auto round = makeRound();
    EXPECT_EQ(round->progressType(), CProgressRound::ptSpinner);
    EXPECT_FALSE(round->isRunning());
    EXPECT_EQ(round->color(), CColorf::white());
    EXPECT_EQ(round->frame(), 0);
    EXPECT_EQ(round->value(), 0.0f);
}

TEST(ProgressRound, StartRunsOnlyASpinner)
{
    const auto round = makeRound();
    round->setProgressType(CProgressRound::ptRing);
    round->start();
    EXPECT_FALSE(round->isRunning());
    round->setProgressType(CProgressRound::ptSpinner);
    EXPECT_FALSE(round->isRunning()) << "switching the kind starts nothing";
    round->start();
    EXPECT_TRUE(round->isRunning());
    round->setProgressType(CProgressRound::ptRing);
    round->stop();
    EXPECT_FALSE(round->isRunning());
}

TEST(ProgressRound, SpinnerAdvancesOneFramePerFiftyMillisecondsAtMost)
{
    struct Step
    {
        float ms;
        int frame;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a long update advances one frame and drops the rest", {{120, 1}, {49, 1}, {1, 2}}},
        {"updates of 16 ms give a frame every fourth", {{16, 0}, {16, 0}, {16, 0}, {16, 1}, {16, 1}}},
        {"exactly 50 ms is a frame", {{50, 1}, {50, 2}}},
    };
    for (const Case& c : cases) {
        const auto round = makeRound();
        round->start();
        for (const Step& s : c.steps) {
            update(*round, s.ms);
            EXPECT_EQ(round->frame(), s.frame) << c.what;
        }
    }

    // Stopped, time does not count; a restart continues from the kept frame, 88 wraps to 0.
    const auto round = makeRound();
    round->start();
    for (int i = 0; i < 88; ++i)
        update(*round, 50);
    EXPECT_EQ(round->frame(), 88);
    round->stop();
    update(*round, 500);
    EXPECT_EQ(round->frame(), 88);
    round->start();
    update(*round, 50);
    EXPECT_EQ(round->frame(), 0);
}

TEST(ProgressRound, FrameTextureNames)
{
    EXPECT_EQ(CProgressRound::frameTextureName(0), CString("Comp 100"));
    EXPECT_EQ(CProgressRound::frameTextureName(9), CString("Comp 109"));
    EXPECT_EQ(CProgressRound::frameTextureName(10), CString("Comp 110"));
    EXPECT_EQ(CProgressRound::frameTextureName(88), CString("Comp 188"));
}

TEST(ProgressRound, BuiltFromXmlByTypeName)
{
    CWidget::registerInFabric();
    const std::string xml = R"(<widget type="CProgressRound" name="busy"><geometry left="0" top="0" width="40" height="30"/></widget>)";
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    const auto round = std::dynamic_pointer_cast<CProgressRound>(
        CGuiCreator::createWidgetFromIODevice(device, nullptr, "round.xml"));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->name(), CString("busy"));
    EXPECT_EQ(round->geometry().width(), 40);
    EXPECT_NE(CGuiClassFabric::instance()->createWidget("CProgressRound"),
              CGuiClassFabric::instance()->createWidget("CProgressRound"));
}

TEST(ProgressRound, FromXmlReachedByAScriptAsAWidget)
{
    // The ring has no script type of its own: a script sees it as a widget.
    CWidget::registerInFabric();
    ScriptHost scripts;
    renderer_registerInScriptEngine(scripts.engine);
    CWindowManager::registerInScriptEngine(scripts.engine);
    std::shared_ptr<CScriptModule> module = scripts.build(R"(
int ringSize(CWidget root) { CWidget ring = root.widgetByName("ring"); return ring.width() * 1000 + ring.height(); }
)");
    ASSERT_TRUE(module);
    const std::string xml = R"(<widget type="CWidget"><children>
        <widget type="CProgressRound" name="ring"><geometry left="0" top="0" width="40" height="30"/></widget>
    </children></widget>)";
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromIODevice(device, nullptr, "ring.xml");
    ASSERT_TRUE(root);
    const auto ring = std::dynamic_pointer_cast<CProgressRound>(root->widgetByName("ring"));
    ASSERT_TRUE(ring);
    std::shared_ptr<CScriptContext> context = module->makeContextForFunction(module->functionByDeclaration("int ringSize(CWidget)"));
    ASSERT_TRUE(context);
    context->setArg(0, &root);
    ASSERT_TRUE(context->execute());
    EXPECT_EQ(int(context->returnValueDWord()), 40 * 1000 + 30);
}

namespace {

class ProgressRoundDrawing : public Ogl2Backend
{
protected:
    void draw(CProgressRound& round)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        CPaintEvent paint(*gc, round.geometry(), nullptr);
        round.runEvent(&paint);
    }
    bool ringBlue(int x, int y)
    {
        const Rgba p = pixelAtTop(x, y);
        return near(p, {116, 179, 224, 255}, 8);
    }
};

} // namespace

TEST_F(ProgressRoundDrawing, RingGrowsClockwiseFromTheTop)
{
    // 40 x 30 at density 1: centre (21, 16), radius 15, a band 8 pixels wide.
    const auto round = makeRound();
    round->setGeometry(CGuiRect(0, 0, 40, 30, 1.0f));
    round->setProgressType(CProgressRound::ptRing);
    round->setColor(CColorf(1, 0, 0, 1));
    struct Case
    {
        float value;
        bool top, topRight, bottomLeft;
    };
    const Case cases[] = {
        {0.0f, false, false, false},
        {0.25f, true, true, false},
        {1.0f, true, true, true},
    };
    for (const Case& c : cases) {
        round->setValue(c.value);
        draw(*round);
        EXPECT_EQ(ringBlue(22, 2), c.top) << c.value;
        EXPECT_EQ(ringBlue(31, 6), c.topRight) << c.value;
        EXPECT_EQ(ringBlue(11, 26), c.bottomLeft) << c.value;
        EXPECT_FALSE(ringBlue(21, 16)) << "the centre stays empty";
    }
}

TEST_F(ProgressRoundDrawing, SpinnerDrawsItsFrameTintedWhileRunning)
{
    // Frame 0 as a white 2 x 2 texture.
    const unsigned char bytes[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    CTexture texture(*gc);
    ASSERT_TRUE(texture.create(CSizex<int>(2, 2), CTexture::tfRGB, true));
    ASSERT_TRUE(texture.setImage(CPixelBuffer(2, 2, 24, 6, 3, CByteArrayRef(bytes, 12))));
    ASSERT_TRUE(gc->textureSystem().addTexture(CProgressRound::frameTextureName(0).hash(), texture));

    const auto round = makeRound();
    round->setGeometry(CGuiRect(0, 0, 40, 30, 1.0f));
    round->setColor(CColorf(0, 1, 0, 1));
    draw(*round);
    EXPECT_TRUE(near(pixelAtTop(20, 15), {0, 0, 0, 255})) << "a stopped spinner draws nothing";
    round->start();
    draw(*round);
    EXPECT_TRUE(near(pixelAtTop(20, 15), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAtTop(50, 15), {0, 0, 0, 255})) << "only the widget's rectangle";
    texture = CTexture();
}

TEST_F(ProgressRoundDrawing, DefaultSpinnerShowsTheProgramsOwnFramesTurning)
{
    // The program's texture database, from the same resource the program reads.
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init("#/resources/gui.tdb"), CTextureDb::tdOk);
    for (int frame = 0; frame < CProgressRound::kFrames; ++frame)
        ASSERT_TRUE(db->existTexture(CProgressRound::frameTextureName(frame).hash())) << frame;
    ASSERT_TRUE(gc->textureSystem().addDatabase(db));

    const auto round = makeRound();
    round->setGeometry(CGuiRect(0, 0, 64, 64, 1.0f));
    round->start();
    // Each frame draws spokes (and nothing in the middle); the bright head moves on.
    std::vector<std::vector<unsigned char>> frames;
    for (int frame : {0, 1, 30}) {
        while (round->frame() != frame)
            update(*round, CProgressRound::kFrameMs);
        draw(*round);
        frames.push_back(grabRgb());
        int lit = 0;
        for (size_t i = 0; i < frames.back().size(); i += 3)
            lit += frames.back()[i] > 40;
        EXPECT_GT(lit, 64 * 64 / 10) << "frame " << frame;
        EXPECT_TRUE(near(pixelAtTop(32, 32), {0, 0, 0, 255})) << "frame " << frame;
        saveShot("progress_round_spinner_" + std::to_string(frame), frames.back(), targetWidth, targetHeight);
    }
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[0], frames[2]);
    gc->textureSystem().removeDatabase(db);
}
