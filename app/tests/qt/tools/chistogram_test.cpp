// The histogram panel over the histogram controller with our PTP/IP test camera: the
// toggles start disabled and follow the controller's states without sending anything back,
// a click with real X input reaches the controller (the monochrome setting, the live view's
// overexposure highlight); a resize hands the controller a new buffer of the panel's size
// and keeps the old one when none can be made; during live view at 30 frames a second the
// panel is resized on every frame (under AddressSanitizer in CI) and shows, read back from
// the X server, exactly what the controller drew, in colour or in grey; when the panel goes
// the controller draws into nothing of it.
#include "qt/tools/chistogram.h"

#include "qt/cliveview.h"

#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "core/csettings.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/jpegtools.h"
#include "support/nikonlvframes.h"
#include "support/panelbench.h"
#include "support/xinput.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QScreen>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// The shown pixmap against the resource's picture, both through a pixmap and premultiplied.
bool samePixmap(const QPixmap& shown, const char* resource)
{
    const QPixmap expected = QPixmap::fromImage(QImage(QString::fromLatin1(resource)));
    return !expected.isNull()
           && shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
                  == expected.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The panel as the X server shows it.
QImage shownOnScreen(QWidget* panel)
{
    return panel->screen()->grabWindow(panel->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The controller's picture as the panel must show it, read from the target's own bytes.
QImage drawnByController(CCntHistogram& histogram)
{
    std::lock_guard<CMutex> lock(histogram.mutexTargetImage());
    const ZQImageFile target = histogram.targetImage();
    QImage image(target.width(), target.height(), QImage::Format_RGB32);
    for (int y = 0; y < target.height(); ++y) {
        const uint8_t* row = target.scanline(y);
        for (int x = 0; x < target.width(); ++x)
            image.setPixel(x, y, qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    }
    return image;
}

// The pixels where the two differ, leaving out the toggles drawn over the picture.
int differingPixels(const QImage& shown, const QImage& drawn, const QList<QRect>& leftOut)
{
    if (shown.size() != drawn.size())
        return shown.width() * shown.height() + 1;
    int differ = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            bool skip = false;
            for (const QRect& r : leftOut)
                skip = skip || r.contains(x, y);
            if (!skip && shown.pixel(x, y) != drawn.pixel(x, y))
                ++differ;
        }
    return differ;
}

// Pixels of the picture whose red, green and blue are not all equal.
int colouredPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
        }
    return n;
}

class HistogramPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        histogram = bench->root->histogram();
        ASSERT_TRUE(histogram);
        panel = std::make_unique<CHistogram>();
    }
    void TearDown() override
    {
        panel.reset();
        liveView.reset();
        bench.reset();
    }

    std::unique_ptr<PanelBench> bench;
    std::shared_ptr<CCntHistogram> histogram;
    std::unique_ptr<CLiveView> liveView;
    std::unique_ptr<CHistogram> panel;
};

} // namespace

TEST_F(HistogramPanel, TogglesFollowTheControllerAndClicksReachIt)
{
    CHistogramLabel* mono = panel->monoToggle();
    CHistogramLabel* over = panel->overexposureToggle();
    EXPECT_EQ(panel->sizeHint(), QSize(0, 105));
    // Before any notification both are disabled; with no stored setting the mono toggle is
    // off and shows the colour picture.
    EXPECT_FALSE(mono->isEnabled());
    EXPECT_FALSE(over->isEnabled());
    EXPECT_FALSE(mono->active());
    EXPECT_TRUE(samePixmap(mono->pixmap(Qt::ReturnByValue), ":/images/tools/pic_histo_1.bmp"));
    EXPECT_TRUE(samePixmap(over->pixmap(Qt::ReturnByValue), ":/images/tools/warning.png"));
    EXPECT_EQ(mono->toolTip(), QStringLiteral("ALS_SHOW_COLOR_HISTOGRAM"));

    // A toggle whose inactive text is empty explains both states with the active one.
    CHistogramLabel lone(nullptr, QPixmap(), QPixmap(), false);
    lone.setTooltips(QStringLiteral("on text"), QString());
    EXPECT_EQ(lone.toolTip(), QStringLiteral("on text"));

    panel->resize(300, 120);
    panel->setControllers(bench->root);
    bench->startTicking();
    ASSERT_TRUE(showAndWait(panel.get()));
    ASSERT_TRUE(bench->connectCamera());
    ASSERT_TRUE(bench->waitFor([&] { return mono->isEnabled() && over->isEnabled(); }));

    // A notification that pushes the mono switch changes the toggle and sends nothing back
    // (an echo would store the setting again).
    int sent = 0;
    CSlot counting = histogram->signalControlStateChanged().connect([&] { ++sent; });
    histogram->setMonochrome(true);
    CSettings(false).setValue("MonoHistogram", ZQVariant(false));
    panel->controlStateChanged();
    EXPECT_TRUE(mono->active());
    EXPECT_TRUE(samePixmap(mono->pixmap(Qt::ReturnByValue), ":/images/tools/pic_histo_2.bmp"));
    EXPECT_EQ(mono->toolTip(), QStringLiteral("ALS_SHOW_BW_HISTOGRAM"));
    EXPECT_FALSE(CSettings(false).value("MonoHistogram", ZQVariant(false)).toBool()) << "the panel sent it back";

    // Real clicks: the mono toggle off again stores the setting; the overexposure toggle
    // switches the highlight of the live view through the controller.
    ASSERT_TRUE(xClick(mono, mono->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return !mono->active(); }));
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("General"), QStringLiteral("MonoHistogram")), "false");
    ASSERT_TRUE(xClick(over, over->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return histogram->controlState(1).pushed && sent > 0; }));
    EXPECT_TRUE(over->active());
    EXPECT_TRUE(samePixmap(over->pixmap(Qt::ReturnByValue), ":/images/tools/warning_red.png"));
    EXPECT_EQ(over->toolTip(), QStringLiteral("CC_Highlight_Overexposure_Off"));
    saveScreenshot(panel.get(), QStringLiteral("histogram_toggles"));

    // The marked language: titles and tool tips translated again, both states kept.
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("«ALS_BR_EQUALIZER»"));
    EXPECT_EQ(over->toolTip(), QStringLiteral("«CC_Highlight_Overexposure_Off»"));
    EXPECT_EQ(mono->toolTip(), QStringLiteral("«ALS_SHOW_COLOR_HISTOGRAM»"));
    EXPECT_TRUE(over->active());
    EXPECT_FALSE(mono->active());
}

// A disabled toggle greys its icon once rather than on every paint: it must still draw what
// a plain label with the same icon draws, in either state, and again after the palette that
// the greying follows has changed.
TEST_F(HistogramPanel, ADisabledToggleDrawsWhatAPlainLabelDraws)
{
    const QPixmap inactive = QPixmap::fromImage(QImage(QStringLiteral(":/images/tools/warning.png")));
    const QPixmap active = QPixmap::fromImage(QImage(QStringLiteral(":/images/tools/warning_red.png")));
    ASSERT_FALSE(inactive.isNull());
    ASSERT_FALSE(active.isNull());
    CHistogramLabel toggle(nullptr, inactive, active, false);
    QLabel plain;
    for (QLabel* label : {static_cast<QLabel*>(&toggle), &plain}) {
        label->resize(24, 20);
        label->setEnabled(false);
    }
    QPalette dark = plain.palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 90));
    struct Case
    {
        bool on;
        bool darkPalette;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        toggle.setActive(c.on);
        plain.setPixmap(c.on ? active : inactive);
        if (c.darkPalette) {
            toggle.setPalette(dark);
            plain.setPalette(dark);
        }
        const QImage drawn = toggle.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(drawn, expected) << "active " << c.on << " dark palette " << c.darkPalette;
        // Drawn once more from the cache.
        EXPECT_EQ(toggle.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    }
    // Enabled, it is the label's own drawing.
    toggle.setEnabled(true);
    plain.setEnabled(true);
    EXPECT_EQ(toggle.grab().toImage(), plain.grab().toImage());

    // The panel's two toggles as they show before a camera enables them.
    panel->resize(300, 105);
    panel->setControllers(bench->root);
    ASSERT_TRUE(showAndWait(panel.get()));
    saveScreenshot(panel.get(), QStringLiteral("histogram_toggles_disabled"));
}

TEST_F(HistogramPanel, AResizeHandsTheControllerABufferOfThePanelsSize)
{
    panel->setControllers(bench->root);
    struct Case
    {
        QSize size;
        QSize picture;   // the picture afterwards: the old one when none could be made
        int bytesPerLine;
    };
    const Case cases[] = {
        {{300, 120}, {300, 120}, 900},
        {{301, 50}, {301, 50}, 904},   // lines are 4-byte aligned
        {{0, 50}, {301, 50}, 904},
        {{301, 0}, {301, 50}, 904},
        // More pixels than an image may hold: no new buffer, the controller keeps the old.
        {{20000, 7000}, {301, 50}, 904},
    };
    for (const Case& c : cases) {
        // The panel is hidden: the resize event comes at once, and no window is made.
        panel->setGeometry(0, 0, c.size.width(), c.size.height());
        QResizeEvent event(c.size, QSize());
        QCoreApplication::sendEvent(panel.get(), &event);
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        EXPECT_EQ(panel->monoToggle()->pos(), QPoint(c.size.width() - 21, 5));
        EXPECT_EQ(panel->picture().size(), c.picture);
        EXPECT_EQ(panel->picture().format(), QImage::Format_RGB888);
        const ZQImageFile target = histogram->targetImage();
        EXPECT_EQ(target.width(), c.picture.width());
        EXPECT_EQ(target.height(), c.picture.height());
        EXPECT_EQ(target.bytesPerLine(), c.bytesPerLine);
        EXPECT_EQ(target.numChannels(), 3);
        // The panel paints the very memory the controller draws into.
        EXPECT_EQ(panel->picture().constBits(), target.scanline(0));
    }
}

TEST_F(HistogramPanel, ResizedDuringLiveViewShowsWhatTheControllerDrew)
{
    if (!qrtest::JpegTools::available())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    qrtest::JpegTools tools;
    const auto jpeg = std::make_shared<const std::vector<uint8_t>>(tools.makeJpeg(320, 200, 90, 0, true));
    ASSERT_FALSE(jpeg->empty());
    // The camera's live view runs at 30 frames a second, as a real body's does: each frame
    // is ready at its time on the camera's clock.
    const Clock::time_point start = Clock::now();
    bench->camera.setLiveViewFrame([jpeg, start](uint32_t n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * n);
        return qrtest::nikonNewFrame(qrtest::nikonWholeFrame(320, 200), 384, *jpeg);
    });
    CSettings(false).setValue("Preferences/General/StartLvOnStartup", ZQVariant(true));

    liveView = std::make_unique<CLiveView>();
    liveView->resize(400, 300);
    liveView->move(20, 20);
    liveView->setControllers(bench->root);
    panel->move(460, 20);
    panel->resize(260, 105);
    panel->setControllers(bench->root);
    bench->startTicking();
    ASSERT_TRUE(showAndWait(liveView.get()));
    ASSERT_TRUE(showAndWait(panel.get()));
    ASSERT_TRUE(bench->connectCamera());

    int histograms = 0;
    CSlot frames = bench->root->liveView()->signal_histogramCreated().connect(
        std::function<void(std::shared_ptr<ZQHistogram>)>([&](std::shared_ptr<ZQHistogram>) { ++histograms; }));
    ASSERT_TRUE(bench->waitFor([&] { return histograms > 0; })) << "no live-view frame reached the histogram";

    // A resize on every frame for 90 frames, the controller drawing into each new buffer.
    const size_t sentBefore = bench->camera.liveViewFramesSent();
    const Clock::time_point from = Clock::now();
    int seen = histograms;
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(bench->waitFor([&] { return histograms > seen; })) << "live view stopped at frame " << i;
        seen = histograms;
        panel->resize(200 + (i * 37) % 160, 80 + (i * 13) % 60);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double fps = double(bench->camera.liveViewFramesSent() - sentBefore) / seconds;
    // The camera offers 30 frames a second; how many the program takes depends on the
    // machine (far fewer under AddressSanitizer on a loaded one), but frames must flow.
    EXPECT_GT(fps, 3.0) << "the camera sent " << fps << " frames a second";
    std::cout << "[          ] live view at " << fps << " frames a second during the resizes\n";

    // Settled: the panel on screen is what the controller drew, pixel for pixel, outside the
    // two toggles; behind a histogram the background is light grey, and colour curves are
    // coloured.
    panel->resize(300, 120);
    const QList<QRect> toggles = {panel->monoToggle()->geometry(), panel->overexposureToggle()->geometry()};
    QImage shown, drawn;
    const auto matches = [&] {
        drawn = drawnByController(*histogram);
        shown = shownOnScreen(panel.get());
        return differingPixels(shown, drawn, toggles) == 0;
    };
    ASSERT_TRUE(bench->waitFor(matches, 30000)) << differingPixels(shown, drawn, toggles) << " pixels differ";
    EXPECT_EQ(drawn.size(), QSize(300, 120));
    // The light grey behind a histogram (243 of 255 within the drawer's rounding).
    EXPECT_NEAR(qRed(shown.pixel(150, 110)), 243, 1);
    EXPECT_EQ(qRed(shown.pixel(150, 110)), qBlue(shown.pixel(150, 110)));
    EXPECT_GT(colouredPixels(shown), 100) << "the colour curves are drawn";
    saveScreenshot(panel.get(), QStringLiteral("histogram_liveview_colour"));

    // Grey curves: a click on the mono toggle, and no coloured pixel is left.
    ASSERT_TRUE(xClick(panel->monoToggle(), panel->monoToggle()->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return matches() && colouredPixels(drawn) == 0; }, 30000));
    saveScreenshot(panel.get(), QStringLiteral("histogram_liveview_grey"));

    // The panel goes while frames keep coming: the controller no longer holds its buffer.
    panel.reset();
    EXPECT_FALSE(histogram->targetImage().isCreated());
    const int after = histograms;
    ASSERT_TRUE(bench->waitFor([&] { return histograms > after + 5; }));
}
