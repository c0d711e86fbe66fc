// The tap indicator: the shrinking disc's animation driven by the animation core (restart on
// a new touch, hide, the end), its redraw requests, its placement only when its texture
// exists, scaled by the display's density, and its removal of a running animation when it is
// destroyed; and the desktop that owns it: made once, moved by every touch after the widgets
// had the event, drawn over all widgets, gone again with its animation.
#include "animate/canimate.h"
#include "common/cpixelbuffer.h"
#include "common/ctapindicator.h"
#include "events/cpaintevent.h"
#include "support/ogl2backendfixture.h"
#include "support/recordingwidget.h"
#include "texturesystem/ctexturesystem.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

void advance(float ms)
{
    CAnimateCore::animateCore().onUpdate(ms);
}

} // namespace

TEST(TapIndicator, DiscShrinksAndDisappearsWithinItsTime)
{
    CTapIndicator tap;
    EXPECT_FALSE(tap.isVisible());
    int redraws = 0;
    CSlot slot(tap.signal_needRedraw().connect([&redraws] { ++redraws; }));
    tap.setPosition(CGuiPoint(40, 30, 1.0f));
    EXPECT_EQ(tap.pos().x(), 40);
    EXPECT_TRUE(tap.isVisible());
    EXPECT_EQ(tap.radius(), 29);
    EXPECT_GT(redraws, 0);
    const int before = redraws;
    advance(150.0f);
    EXPECT_TRUE(tap.isVisible());
    EXPECT_EQ(tap.radius(), 17);
    EXPECT_GT(redraws, before);
    advance(150.0f);
    EXPECT_FALSE(tap.isVisible());
    EXPECT_EQ(tap.radius(), 5);
    EXPECT_EQ(tap.transform(), CMatrix4f()) << "without a window manager nothing is placed";
}

TEST(TapIndicator, SecondTouchRestartsAndTheFirstAnimationIsGone)
{
    CTapIndicator tap;
    const size_t running = CAnimateCore::animateCore().numRunning();
    tap.setPosition(CGuiPoint(10, 10, 1.0f));
    advance(100.0f);
    tap.setPosition(CGuiPoint(50, 20, 1.0f));
    EXPECT_EQ(tap.radius(), 29);
    EXPECT_EQ(CAnimateCore::animateCore().numRunning(), running + 1);
    // The first run would end here; only the second counts.
    advance(250.0f);
    EXPECT_TRUE(tap.isVisible());
    advance(50.0f);
    EXPECT_FALSE(tap.isVisible());
    EXPECT_EQ(CAnimateCore::animateCore().numRunning(), running);
}

TEST(TapIndicator, HideStopsAtOnceAndATouchShowsAgain)
{
    CTapIndicator tap;
    const size_t running = CAnimateCore::animateCore().numRunning();
    tap.setPosition(CGuiPoint(10, 10, 1.0f));
    advance(100.0f);
    tap.hide();
    EXPECT_FALSE(tap.isVisible());
    EXPECT_EQ(CAnimateCore::animateCore().numRunning(), running);
    tap.setPosition(CGuiPoint(10, 10, 1.0f));
    EXPECT_TRUE(tap.isVisible());
    EXPECT_EQ(tap.radius(), 29);
    tap.hide();
}

TEST(TapIndicator, DestroyedWhileShowingLeavesNoAnimationBehind)
{
    const size_t running = CAnimateCore::animateCore().numRunning();
    {
        CTapIndicator tap;
        tap.setPosition(CGuiPoint(10, 10, 1.0f));
    }
    EXPECT_EQ(CAnimateCore::animateCore().numRunning(), running);
    // Would call into the destroyed indicator if its animation had stayed.
    advance(400.0f);
}

namespace {

class TapIndicatorPlacement : public Ogl2Backend
{
protected:
    void SetUp() override
    {
        Ogl2Backend::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(window);
        const unsigned char bytes[12] = {};
        texture = CTexture(*gc);
        ASSERT_TRUE(texture.create(CSizex<int>(2, 2), CTexture::tfRGB, true));
        ASSERT_TRUE(texture.setImage(CPixelBuffer(2, 2, 24, 6, 3, CByteArrayRef(bytes, 12))));
        ASSERT_TRUE(gc->textureSystem().addTexture(CString("tapindicator").hash(), texture));
    }
    void TearDown() override
    {
        texture = CTexture();
        Ogl2Backend::TearDown();
    }

    std::shared_ptr<CWindowManager> wm;
    CTexture texture;
};

} // namespace

TEST_F(TapIndicatorPlacement, PlacedOnlyWithAKnownTextureAndScaledByDensity)
{
    struct Case
    {
        const char* what;
        const char* texture;
        float density;
        bool placed;
    };
    const Case cases[] = {
        {"no texture name", "", 1.0f, false},
        {"unknown texture", "nosuchtexture", 1.0f, false},
        {"known texture", "tapindicator", 1.0f, true},
        {"known texture, density 2", "tapindicator", 2.0f, true},
    };
    for (const Case& c : cases) {
        window->setScreenDensityFactor(c.density);
        CTapIndicator tap;
        tap.setWindowManager(wm);
        tap.setTexture(c.texture);
        tap.setPosition(CGuiPoint(32, 16, 1.0f));
        EXPECT_TRUE(tap.isVisible()) << c.what;
        const CMatrix4f want = c.placed ? CMatrix4f::makeTranslate(32.0f / kSide, 16.0f / kSide, 0.0f)
                                              * CMatrix4f::makeScale(c.density, c.density, 1.0f)
                                        : CMatrix4f();
        EXPECT_EQ(tap.transform(), want) << c.what;
        tap.hide();
    }
    window->setScreenDensityFactor(1.0f);
}

TEST_F(TapIndicatorPlacement, DrawsTheDiscAtTheTouchOnlyWhileVisible)
{
    CTapIndicator tap;
    tap.setWindowManager(wm);
    tap.setTexture("tapindicator");
    const auto draw = [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        CPaintEvent paint(*gc, CGuiRect(0, 0, kSide, kSide, 1.0f), nullptr);
        tap.onDraw(&paint);
    };
    const auto lit = [&](int x, int y) {
        const Rgba p = pixelAtTop(x, y);
        return p.r > 20;
    };
    tap.setPosition(CGuiPoint(20, 30, 1.0f));
    draw();
    EXPECT_TRUE(lit(20, 30)) << "the disc at the touch";
    EXPECT_TRUE(lit(20 + 10, 30)) << "within the radius of 29";
    EXPECT_FALSE(lit(60, 60)) << "outside the disc";
    advance(300.0f);
    draw();
    EXPECT_FALSE(lit(20, 30)) << "gone after its time";
}

TEST_F(TapIndicatorPlacement, DesktopMovesItOnEveryTouchAfterTheWidgetsAndDrawsItOnTop)
{
    const std::shared_ptr<CDesktop> desktop = wm->createDesktop();
    // The left half is a blue widget that notes where the indicator is when a touch reaches it.
    auto widget = RecordingWidget::make("left", nullptr, CGuiRect::fromUnits(0, 0, kSide / 2, kSide, 1.0f));
    widget->setBackgroundColor(CColorf(0, 0, 1, 1));
    std::shared_ptr<CTapIndicator> tap;
    std::vector<int> seenAt;   // the indicator's x at each touch the widget gets; -1 without one
    widget->onEvent(CGuiEvent::TouchTap,
                    [&](RecordingWidget&, CGuiEvent::EventType) { seenAt.push_back(tap ? tap->pos().x() : -1); });
    desktop->addWidget(widget);
    int redraws = 0;
    CSlot counted(desktop->signal_needRedraw().connect([&redraws](std::shared_ptr<CDesktop>) { ++redraws; }));
    const auto touch = [&](int x, int y) {
        CTouchEvent e(CGuiEvent::TouchTap, CPointx<int>(x, y));
        wm->doTouchEvent(&e);
    };
    touch(10, 10);
    EXPECT_EQ(redraws, 0) << "no indicator before the desktop is asked for one";

    tap = desktop->tapIndicator();
    ASSERT_TRUE(tap);
    EXPECT_EQ(desktop->tapIndicator(), tap) << "one indicator per desktop";
    EXPECT_EQ(tap->windowManager(), wm);
    tap->setTexture("tapindicator");

    touch(20, 30);
    EXPECT_EQ(seenAt, (std::vector<int>{-1, 0})) << "the widget gets the touch before the indicator moves";
    EXPECT_EQ(tap->pos().x(), 20);
    EXPECT_EQ(tap->pos().y(), 30);
    EXPECT_TRUE(tap->isVisible());
    EXPECT_GT(redraws, 0) << "the indicator's redraw requests reach the desktop";

    touch(50, 12);   // no widget there: the indicator moves all the same
    EXPECT_EQ(seenAt.size(), 2u);
    EXPECT_EQ(tap->pos().x(), 50);

    // Updates and resets reach it without effect: the animation core drives it.
    desktop->onUpdate(16.0f);
    desktop->resetAllObjects();
    EXPECT_TRUE(tap->isVisible());

    const auto render = [&] {
        gc->clear(CColorf(0, 0, 0, 1));
        wm->onRender(*gc);
    };
    touch(20, 30);
    render();
    const Rgba blue{0, 0, 255, 255};
    EXPECT_GT(pixelAtTop(20, 30).r, 20) << "the disc lies over the widget";
    EXPECT_GT(pixelAtTop(20 + 10, 30).r, 20);
    EXPECT_TRUE(near(pixelAtTop(2, 62), blue)) << "the widget outside the disc";
    advance(float(CTapIndicator::kShowMs));
    EXPECT_FALSE(tap->isVisible());
    render();
    EXPECT_TRUE(near(pixelAtTop(20, 30), blue)) << "the disc is gone after its time";

    desktop->setScreenDensity(2.0f);
    touch(40, 20);
    EXPECT_EQ(tap->pos().densityFactor(), 2.0f) << "the touch carries the desktop's density";
    EXPECT_EQ(tap->pos().x(), 40);
    tap->hide();
}
