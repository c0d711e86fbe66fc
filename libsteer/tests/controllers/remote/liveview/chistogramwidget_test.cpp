// The histogram overlay in a real window under the X server: it shows its drawer's picture
// of the newest histogram, drawn independently by a second drawer as the reference, in one
// grey curve when "MonoHistogram" is true and in colour otherwise; a tap switches and stores
// the choice (read back by Python's configparser); the picture is uploaded only when it
// changed, and a resized overlay gets a texture of its new size.
#include "controllers/remote/liveview/chistogramwidget.h"

#include "common/cpixelbuffer.h"
#include "core/csettings.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

// Before Qt's headers, whose "slots" keyword macro it would meet.
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include "support/drawinghost.h"
#include "support/shotdifference.h"
#include "support/shotfolder.h"

namespace {

constexpr int kLeft = 40, kTop = 30, kW = 300, kH = 120;

// Paints the overlay's texture magenta when asked, after the overlay has drawn: a paint
// that does not upload the picture again then shows magenta.
class Spoiler : public CWidget
{
public:
    bool armed = false;

protected:
    void onDraw(CPaintEvent* event) override
    {
        if (!armed)
            return;
        armed = false;
        spoilTexture(event->gc(), CHistogramWidget::textureName());
    }
};

// A histogram of a picture of colour ramps.
std::shared_ptr<ZQHistogram> rampHistogram(int shift)
{
    CPixelBuffer picture;
    picture.create(200, 100, 24, 3);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = picture.scanline(y) + 3 * x;
            p[0] = uint8_t((x + shift) % 256);
            p[1] = uint8_t(60 + y);
            p[2] = uint8_t(200 - x / 2);
        }
    return picture.toZqImage().createHistogram();
}

class HistogramOverlayWindow : public DrawingHost
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<PrivateSettings>();
        DrawingHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // An opaque background, so that the window shows the picture's colours as they are.
        CSettings(false).setValue("Preferences/General/HistoTransparency", ZQVariant(0));
        overlay = std::make_shared<CHistogramWidget>();
        overlay->init();
        desktop->addPIP(overlay);
        overlay->setGeometry(CGuiRect(kLeft, kTop, kLeft + kW, kTop + kH, 1.0f));
        spoiler = std::make_shared<Spoiler>();
        spoiler->init();
        desktop->addPIP(spoiler);
        spoiler->setGeometry(CGuiRect(0, 0, 1, 1, 1.0f));
    }

    void TearDown() override
    {
        DrawingHost::TearDown();
        settings.reset();
    }

    void preferencesChanged()
    {
        CPrefChangedEvent changed;
        wm->doEvent(&changed);
    }

    // The second drawer's picture of the same histogram: the reference.
    static CPixelBuffer reference(const std::shared_ptr<ZQHistogram>& histogram, bool mono, int width = kW,
                                  int height = kH)
    {
        IMAGEPARAM param;
        param.width = width;
        param.height = height;
        param.channels = 4;
        param.bytesPerSample = 1;
        ZQImageFile picture;
        picture.create(param);
        CHistogramDrawer drawer;
        drawer.setOpacity(0);
        drawer.setMonoMode(mono);
        drawer.setHistogram(histogram);
        drawer.setTargetImage(picture);
        return CPixelBuffer(picture);
    }

    int difference(const QImage& shot, const CPixelBuffer& want, int width = kW, int height = kH) const
    {
        return qrtest::largestDifference(part(shot, kLeft, kTop, width, height), 0, want);
    }

    std::unique_ptr<PrivateSettings> settings;
    std::shared_ptr<CHistogramWidget> overlay;
    std::shared_ptr<Spoiler> spoiler;
};

} // namespace

TEST_F(HistogramOverlayWindow, ShowsTheHistogramInGreyWhenMonoIsSetAndInColourOtherwise)
{
    const auto histogram = rampHistogram(0);
    for (const bool mono : {true, false}) {
        SCOPED_TRACE(mono ? "MonoHistogram true" : "MonoHistogram false");
        CSettings(false).setValue("MonoHistogram", ZQVariant(mono));
        preferencesChanged();
        overlay->setHistogram(histogram);
        const QImage shot = frame();
        saveShot(part(shot, kLeft, kTop, kW, kH), mono ? "histogramoverlay_mono.png" : "histogramoverlay_colour.png");
        EXPECT_LE(difference(shot, reference(histogram, mono)), 2);
        EXPECT_GT(difference(shot, reference(histogram, !mono)), 40) << "the other mode looks different";
    }
    // Without a histogram the background alone, in grey 143.
    overlay->setHistogram(nullptr);
    const QImage empty = frame();
    EXPECT_EQ(qGreen(empty.pixel(kLeft + kW / 2, kTop + kH / 2)), 143);
}

TEST_F(HistogramOverlayWindow, ATapSwitchesTheCurvesAndKeepsTheChoice)
{
    const auto histogram = rampHistogram(0);
    CSettings(false).setValue("MonoHistogram", ZQVariant(false));
    preferencesChanged();
    overlay->setHistogram(histogram);
    EXPECT_LE(difference(frame(), reference(histogram, false)), 2);

    // Where Qt puts a tap: in the widget.
    const QPointF centre(kLeft + kW / 2, kTop + kH / 2);
    host->onTap(Qt::GestureStarted, centre);
    host->onTap(Qt::GestureFinished, centre);
    const QImage shot = frame();
    saveShot(part(shot, kLeft, kTop, kW, kH), "histogramoverlay_after_tap.png");
    EXPECT_LE(difference(shot, reference(histogram, true)), 2);
    const auto stored = qrtest::iniAsPython(qrtest::settingsFilePath());
    const auto found = stored.find("MonoHistogram");
    ASSERT_NE(found, stored.end()) << "the choice was not stored";
    EXPECT_EQ(found->second, "bool:true");
}

TEST_F(HistogramOverlayWindow, ThePictureIsUploadedOnlyWhenItChanged)
{
    CSettings(false).setValue("MonoHistogram", ZQVariant(true));
    preferencesChanged();
    overlay->setHistogram(rampHistogram(0));
    frame();
    // Paints without a change draw the texture as it is: nothing is uploaded.
    spoiler->armed = true;
    frame();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(magentaPixels(part(frame(), kLeft, kTop, kW, kH)), kW * kH) << "paint " << i;
    // A new histogram is drawn and uploaded at the next paint.
    const auto next = rampHistogram(90);
    overlay->setHistogram(next);
    QImage shot = frame();
    EXPECT_EQ(magentaPixels(part(shot, kLeft, kTop, kW, kH)), 0);
    EXPECT_LE(difference(shot, reference(next, true)), 2);
    // So is the picture of a changed preference.
    spoiler->armed = true;
    frame();
    CSettings(false).setValue("MonoHistogram", ZQVariant(false));
    preferencesChanged();
    shot = frame();
    EXPECT_LE(difference(shot, reference(next, false)), 2);

    // A resized overlay draws a new picture into a texture of its new size.
    overlay->setGeometry(CGuiRect(kLeft, kTop, kLeft + 200, kTop + 150, 1.0f));
    shot = frame();
    saveShot(part(shot, kLeft, kTop, 200, 150), "histogramoverlay_resized.png");
    EXPECT_LE(difference(shot, reference(next, false, 200, 150), 200, 150), 2);
}
