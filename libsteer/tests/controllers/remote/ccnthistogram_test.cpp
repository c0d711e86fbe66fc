// The histogram controller: the monochrome switch and its setting, the review and the new
// histograms that enable the switch, the overexposure highlight that cannot be switched
// before a session, and in the root set the live view it follows and switches.
#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccnthistogram_p.h"

#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/ccustomactions.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "core/csettings.h"
#include "zqhistogram.h"
#include "zqimagefile.h"

#include "support/cntcorefixture.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

namespace {

struct HistogramView
{
    explicit HistogramView(CCntHistogram& h) : h(h)
    {
        slots += h.signal_redraw().connect([this] { ++redraws; });
        slots += h.signalControlStateChanged().connect([this] { ++states; });
    }
    // Two ticks: the drawer's repaint request is queued towards the panel on the first.
    void deliver()
    {
        h.privatePart()->onUpdate(0);
        h.privatePart()->onUpdate(0);
    }
    CCntHistogram& h;
    int redraws = 0;
    int states = 0;
    CSlotHolder slots;
};

// The panel's picture: 8-bit RGBA, as the panel makes it.
ZQImageFile panelPicture()
{
    IMAGEPARAM param;
    param.width = 64;
    param.height = 32;
    param.channels = 4;
    param.bytesPerSample = 1;
    ZQImageFile image;
    image.create(param);
    return image;
}

// The picture's background grey: 243 behind a graph, 143 behind an empty histogram (the
// panel's drawer leaves the background transparent and draws no frame).
int backgroundOf(const ZQImageFile& picture)
{
    return picture.scanline(0)[0];
}

// A controller in private settings with the panel's picture handed over and drawn empty,
// its repaint requests counted from here on.
struct ControllerWithPanel
{
    ControllerWithPanel()
    {
        histogram.setTargetImage(picture);
        view.deliver();
        view.redraws = 0;
    }
    PrivateSettings settings;
    CCntHistogram histogram;
    HistogramView view{histogram};
    const ZQImageFile picture = panelPicture();
};

std::shared_ptr<ZQHistogram> histogramWithBins()
{
    auto h = std::make_shared<ZQHistogram>();
    h->Allocate(256);
    for (int i = 0; i < 100; ++i)
        h->AddPixel(i * 600, 30000, 60000);
    return h;
}

} // namespace

TEST(HistogramController, MonochromeSwitchKeepsItsSetting)
{
    PrivateSettings settings;
    CSettings(false).setValue("MonoHistogram", ZQVariant(true));
    CCntHistogram histogram;
    auto& d = *std::dynamic_pointer_cast<CCntHistogramPrivate>(histogram.privatePart());
    EXPECT_TRUE(histogram.controlState(0).pushed);
    // True means one grey luminance curve, as in the live view's overlay.
    EXPECT_TRUE(d.drawer().monoMode());
    HistogramView view(histogram);
    histogram.setMonochrome(false);
    EXPECT_FALSE(histogram.controlState(0).pushed);
    EXPECT_FALSE(d.drawer().monoMode());
    EXPECT_FALSE(CSettings(false).value("MonoHistogram", ZQVariant(true)).toBool());
    view.deliver();
    EXPECT_EQ(view.states, 0); // the panel changed its own toggle
}

TEST(HistogramController, ReviewAndNewHistogramsSwitchTheMonochromeControl)
{
    ControllerWithPanel with;
    CCntHistogram& histogram = with.histogram;
    HistogramView& view = with.view;
    const ZQImageFile& picture = with.picture;
    auto& d = *std::dynamic_pointer_cast<CCntHistogramPrivate>(histogram.privatePart());
    EXPECT_EQ(backgroundOf(picture), 143);
    EXPECT_FALSE(histogram.controlState(0).enabled);

    // The highlight cannot be switched before a session: nothing changes, nothing is queued.
    histogram.toggleDetectOverexposure();
    view.deliver();
    EXPECT_EQ(view.states, 0);
    EXPECT_FALSE(histogram.controlState(1).pushed);

    auto frame = histogramWithBins();
    histogram.histogramCreated(frame);
    view.deliver();
    EXPECT_TRUE(histogram.controlState(0).enabled);
    EXPECT_EQ(backgroundOf(picture), 243);
    EXPECT_EQ(view.redraws, 1);
    EXPECT_EQ(view.states, 1);

    histogram.reviewStarted();
    EXPECT_TRUE(d.reviewing());
    // Live view going off during a review keeps the review's histogram.
    d.stateChanged(CSession::stLiveView, false);
    EXPECT_EQ(backgroundOf(picture), 243);
    histogram.reviewStopped();
    view.deliver();
    EXPECT_FALSE(d.reviewing());
    EXPECT_EQ(backgroundOf(picture), 143);
    EXPECT_FALSE(histogram.controlState(0).enabled);
    EXPECT_EQ(view.redraws, 2);

    d.sessionStarted();
    EXPECT_TRUE(histogram.controlState(1).enabled);
    d.sessionClosing();
    EXPECT_FALSE(histogram.controlState(0).enabled);
    EXPECT_FALSE(histogram.controlState(1).enabled);
}

// A frame's histogram is drawn into the panel's picture and the panel asked for its repaint
// at once, on the thread that hands the frame out, with no tick in between: the live view
// hands it out just before it asks for the frame's paint, so that the two repaint together.
// The ticks after it ask for no second repaint of the same picture.
TEST(HistogramController, AFramesHistogramAsksForThePanelsRepaintAtOnce)
{
    ControllerWithPanel with;
    EXPECT_EQ(backgroundOf(with.picture), 143);

    with.histogram.histogramCreated(histogramWithBins());
    EXPECT_EQ(backgroundOf(with.picture), 243);
    EXPECT_EQ(with.view.redraws, 1) << "the repaint waits for the controller's ticks";
    with.view.deliver();
    with.view.deliver();
    EXPECT_EQ(with.view.redraws, 1);
}

// In the root set the histogram controller follows the live view: each frame's histogram
// and the review reach it, and its highlight switch reaches the live view, which focus
// detection switches off again.
TEST(HistogramController, FollowsTheLiveViewOfTheRootSet)
{
    qrtest::CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntHistogram> histogram = root->histogram();
    const std::shared_ptr<CCntLiveView> liveView = root->liveView();
    ASSERT_TRUE(histogram);
    ASSERT_TRUE(liveView);
    auto& d = *std::dynamic_pointer_cast<CCntHistogramPrivate>(histogram->privatePart());
    HistogramView view(*histogram);
    const ZQImageFile picture = panelPicture();
    histogram->setTargetImage(picture);
    root->onUpdate(10.f);
    EXPECT_EQ(backgroundOf(picture), 143);

    liveView->signal_histogramCreated().invoke(histogramWithBins());
    EXPECT_EQ(backgroundOf(picture), 243);
    EXPECT_TRUE(histogram->controlState(0).enabled);
    liveView->signal_reviewStarted().invoke();
    EXPECT_TRUE(d.reviewing());
    liveView->signal_reviewStopped().invoke();
    EXPECT_FALSE(d.reviewing());
    EXPECT_EQ(backgroundOf(picture), 143);

    root->onUpdate(10.f);
    view.states = 0;
    histogram->setDetectOverexposure(true);
    EXPECT_TRUE(histogram->controlState(1).pushed);
    root->onUpdate(10.f);
    EXPECT_EQ(view.states, 1);
    // The gesture action switches the highlight as the panel's button does, once a session
    // lets it be switched.
    d.sessionStarted();
    root->customActions()->performAction(CCustomActions::atHighlightOverexposure);
    EXPECT_FALSE(histogram->controlState(1).pushed);
    root->customActions()->performAction(CCustomActions::atHighlightOverexposure);
    EXPECT_TRUE(histogram->controlState(1).pushed);
    // Focus highlighting and the overexposure highlight do not mix.
    root->focusBracketing()->setDetectFocus(true);
    root->onUpdate(10.f);
    EXPECT_FALSE(histogram->controlState(1).pushed);
}
