// The live-view controller and widget without a window: the histogram overlay's size, one
// queued repaint for a burst of requests, painting and binding before and after the window,
// the widget built from its description, the back colour, mapping a point back to the
// camera frame, the progress dialog shown and hidden with a run, and the two highlights.
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "ccameralv.h"
#include "common/cguicreator.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "widgets/cprogressbar.h"
#include "widgets/cprogressdialog.h"
#include "windowmanager/cwindowmanager.h"

#include "support/cntcorefixture.h"
#include "support/liveviewwindow.h"

#include <gtest/gtest.h>

#include <cmath>

using qrtest::CoreRuntime;
using qrtest::liveViewWidgetFromDescription;


TEST(LiveViewController, HistogramOverlaySizeKeepsTwoToOneWithinAThirdOfTheSurface)
{
    const struct
    {
        CSizex<int> surface;
        CSizex<int> overlay;
    } cases[] = {
        {{1920, 1080}, {256, 128}}, {{600, 400}, {200, 100}}, {{600, 240}, {160, 80}},
        {{700, 30}, {20, 10}},      {{0, 500}, {256, 128}},   {{500, 0}, {256, 128}},
    };
    for (const auto& c : cases) {
        const CSizex<int> got = CCntLiveView::histogramOverlaySize(c.surface);
        EXPECT_EQ(got.width(), c.overlay.width()) << c.surface.width() << "x" << c.surface.height();
        EXPECT_EQ(got.height(), c.overlay.height()) << c.surface.width() << "x" << c.surface.height();
    }
}

TEST(LiveViewController, ABurstOfRedrawRequestsIsOneRepaintAndNothingPaintsWithoutAWindow)
{
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntLiveView> liveView = root->liveView();
    ASSERT_TRUE(liveView);
    EXPECT_EQ(root->controller(CControllersRemote::ctLiveView), liveView);

    int repaints = 0;
    CSlot slot = liveView->signal_NeedRedraw().connect(std::function<void()>([&] { ++repaints; }));
    for (int i = 0; i < 10; ++i)
        liveView->needRedraw();
    EXPECT_EQ(repaints, 0) << "queued until the next update tick";
    root->onUpdate(10.f);
    EXPECT_EQ(repaints, 1);
    root->onUpdate(10.f);
    EXPECT_EQ(repaints, 1);

    // No window yet: painting, input and the widget's pass-throughs do nothing.
    liveView->onRedraw();
    EXPECT_FALSE(liveView->wndManager());
    EXPECT_FALSE(liveView->widget());
    EXPECT_FALSE(liveView->overExposureDetectionEnabled());
    EXPECT_FALSE(liveView->imageUnpackerEnabled());
    liveView->setDisplayWindow(nullptr);
    EXPECT_FALSE(liveView->displayWindow());
    liveView->stop();
    liveView->onRedraw();

    // The overlay's switch is read from the settings alone.
    CSettings(false).setValue("Preferences/General/ShowOverlayHistogram", ZQVariant(true));
    EXPECT_TRUE(liveView->isEnableHistogramOverlay());
}

TEST(LiveViewController, CursorChangesReachTheHostDirectly)
{
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    const std::shared_ptr<CCntLiveView> liveView = root->liveView();
    std::vector<int> cursors;
    CSlot slot = liveView->signal_CursorChanged().connect(
        std::function<void(CCntLiveView::Cursor)>([&](CCntLiveView::Cursor c) { cursors.push_back(c); }));
    liveView->setCursor(CCntLiveView::crClosedHand);
    liveView->setCursor(CCntLiveView::crArrow);
    EXPECT_EQ(cursors, (std::vector<int>{5, 0}));
}

TEST(LiveViewWidget, TheDescriptionGivesTheImageViewAndTheProgressDialogAndHidesTheButtons)
{
    const std::shared_ptr<CCntLiveViewWidget> widget = liveViewWidgetFromDescription();
    ASSERT_TRUE(widget);
    ASSERT_TRUE(widget->imageView());
    const std::shared_ptr<CProgressDialog> dialog = widget->progressDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isVisible());
    for (const char* name : {"videoRec", "btnBack", "zoomIndicator", "stackProgress"}) {
        const std::shared_ptr<CWidget> child = widget->widgetByName(name);
        ASSERT_TRUE(child) << name;
        EXPECT_FALSE(child->isVisible()) << name;
    }
    EXPECT_TRUE(widget->imageView()->isVisible());
    EXPECT_EQ(dialog->cancelButton()->textDrawer(CWidget::stNormal).text(),
              CApplication::translate("CC_StopStack_Caption"));
}

TEST(LiveViewWidget, TheProgressDialogShowsWithARunAndHidesAfterIt)
{
    const std::shared_ptr<CCntLiveViewWidget> widget = liveViewWidgetFromDescription();
    ASSERT_TRUE(widget);
    const std::shared_ptr<CProgressDialog> dialog = widget->progressDialog();
    ASSERT_TRUE(dialog);
    widget->showProgress(true);
    EXPECT_TRUE(dialog->isVisible());
    // Half way, the bar shows half a fill: a fill inset of half the bar's height (the
    // bar's default) leaves nothing to see.
    const auto bar = std::dynamic_pointer_cast<CProgressBar>(dialog->widgetByName("Progress"));
    ASSERT_TRUE(bar);
    bar->setMinMaxValues(0, 100);
    bar->setValue(50);
    const CRectx<float> fill = bar->fillRect();
    EXPECT_GT(fill.bottom - fill.top, 0.0f) << "the bar's fill has no height";
    EXPECT_NEAR((fill.right - fill.left) / float(bar->width()), 0.5f, 0.1f);
    // The cancel button without a main window: disabled, no prompt, and it stays so.
    widget->progressCancelClicked();
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    widget->showProgress(false);
    EXPECT_FALSE(dialog->isVisible());
    // The next run starts with its button usable.
    widget->showProgress(true);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
}

TEST(LiveViewWidget, FocusHighlightingSwitchesOverexposureOffWithItsShader)
{
    const std::shared_ptr<CCntLiveViewWidget> widget = liveViewWidgetFromDescription();
    ASSERT_TRUE(widget);
    int changes = 0;
    CSlot slot = widget->signal_overexposureChanged().connect(std::function<void()>([&] { ++changes; }));
    widget->setDetectOverexposure(true);
    EXPECT_EQ(widget->imageView()->shader(), CString("imageview_detov"));
    EXPECT_EQ(changes, 1);
    widget->setDetectFocus(true);
    EXPECT_FALSE(widget->enableDetectOverexposure());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(widget->imageView()->shader().isEmpty()) << "the overexposure marks went with their switch";
    // Focus highlighting switched on again with overexposure off: nothing more changes.
    widget->setDetectFocus(true);
    EXPECT_EQ(changes, 2);
}

TEST(LiveViewWidget, BackColourIsTheGreyOfThePercentage)
{
    const struct
    {
        int percent;
        int level;
    } cases[] = {{18, 117}, {0, 0}, {100, 255}, {50, 186}};
    for (const auto& c : cases) {
        const CColorf colour = CCntLiveViewWidget::backColorForPercent(c.percent);
        EXPECT_EQ(int(std::lround(colour.r * 255.0f)), c.level) << c.percent;
        EXPECT_EQ(colour.r, colour.g);
        EXPECT_EQ(colour.r, colour.b);
        EXPECT_EQ(colour.a, 1.0f);
    }
}

TEST(LiveViewWidget, RotationsGiveTheirAnglesAndPointsMapBackToTheCameraFrame)
{
    EXPECT_EQ(CCntLiveViewWidget::angleForRotation(CCameraLV::rt90), 90);
    EXPECT_EQ(CCntLiveViewWidget::angleForRotation(CCameraLV::rt270), 270);
    EXPECT_EQ(CCntLiveViewWidget::angleForRotation(CCameraLV::rt180), 180);
    EXPECT_EQ(CCntLiveViewWidget::angleForRotation(CCameraLV::rtNone), 0);
    EXPECT_EQ(CCntLiveViewWidget::angleForRotation(CCameraLV::rtUnknown), 0);

    const std::shared_ptr<CCntLiveViewWidget> widget = liveViewWidgetFromDescription();
    ASSERT_TRUE(widget);
    const struct
    {
        float angle;
        int in[4];
        int out[4];
    } cases[] = {
        {0, {10, 20, 640, 480}, {10, 20, 640, 480}},
        {90, {10, 20, 640, 480}, {20, 629, 480, 640}},
        {180, {10, 20, 640, 480}, {629, 459, 640, 480}},
        {270, {10, 20, 640, 480}, {459, 10, 480, 640}},
        {45, {10, 20, 640, 480}, {10, 20, 640, 480}},
    };
    for (const auto& c : cases) {
        widget->imageView()->setAngle(CAngle::fromDegrees(c.angle));
        int v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        widget->unRotate(v[0], v[1], v[2], v[3]);
        EXPECT_EQ(std::vector<int>(v, v + 4), std::vector<int>(c.out, c.out + 4)) << c.angle;
    }
}
