// The histogram controller: the monochrome switch and its setting, the review and the new
// histograms that enable the switch, and the overexposure highlight that cannot be switched
// before a session.
#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccnthistogram_p.h"

#include "core/csettings.h"
#include "zqhistogram.h"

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
    void deliver() { h.privatePart()->onUpdate(0); }
    CCntHistogram& h;
    int redraws = 0;
    int states = 0;
    CSlotHolder slots;
};

} // namespace

TEST(HistogramController, MonochromeSwitchKeepsItsSetting)
{
    PrivateSettings settings;
    CSettings(false).setValue("MonoHistogram", ZQVariant(true));
    CCntHistogram histogram;
    auto& d = *std::dynamic_pointer_cast<CCntHistogramPrivate>(histogram.privatePart());
    EXPECT_TRUE(histogram.controlState(0).pushed);
    EXPECT_TRUE(d.colourCurves());
    HistogramView view(histogram);
    histogram.setMonochrome(false);
    EXPECT_FALSE(histogram.controlState(0).pushed);
    EXPECT_FALSE(d.colourCurves());
    EXPECT_FALSE(CSettings(false).value("MonoHistogram", ZQVariant(true)).toBool());
    view.deliver();
    EXPECT_EQ(view.states, 0); // the panel changed its own toggle
}

TEST(HistogramController, ReviewAndNewHistogramsSwitchTheMonochromeControl)
{
    PrivateSettings settings;
    CCntHistogram histogram;
    auto& d = *std::dynamic_pointer_cast<CCntHistogramPrivate>(histogram.privatePart());
    HistogramView view(histogram);
    EXPECT_FALSE(histogram.controlState(0).enabled);

    // The highlight cannot be switched before a session: nothing changes, nothing is queued.
    histogram.toggleDetectOverexposure();
    view.deliver();
    EXPECT_EQ(view.states, 0);
    EXPECT_FALSE(histogram.controlState(1).pushed);

    auto frame = std::make_shared<ZQHistogram>();
    histogram.histogramCreated(frame);
    view.deliver();
    EXPECT_TRUE(histogram.controlState(0).enabled);
    EXPECT_EQ(d.histogram(), frame);
    EXPECT_EQ(view.redraws, 1);
    EXPECT_EQ(view.states, 1);

    histogram.reviewStarted();
    EXPECT_TRUE(d.reviewing());
    // Live view going off during a review keeps the review's histogram.
    d.stateChanged(CSession::stLiveView, false);
    EXPECT_EQ(d.histogram(), frame);
    histogram.reviewStopped();
    view.deliver();
    EXPECT_FALSE(d.reviewing());
    EXPECT_FALSE(d.histogram());
    EXPECT_FALSE(histogram.controlState(0).enabled);
    EXPECT_EQ(view.redraws, 2);

    d.sessionStarted();
    EXPECT_TRUE(histogram.controlState(1).enabled);
    d.sessionClosing();
    EXPECT_FALSE(histogram.controlState(0).enabled);
    EXPECT_FALSE(histogram.controlState(1).enabled);
}
