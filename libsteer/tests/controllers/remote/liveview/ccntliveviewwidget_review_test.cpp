// The review of a shot on the X display: a downloaded shot much larger than the window
// reaches the session's decoder as the camera core hands it every downloaded shot, slides in and the window shows it (against the
// camera's picture as djpeg decodes it, reduced by plain 4 x 4 averaging to the window's
// size), live-frame decoding pauses with the back button shown, and when the review time
// has run out the live view comes back; a touch on the review keeps it until the back
// button. The whole road too: a shot taken through the main window's take-shot command is
// captured by the PTP/IP test camera, downloaded, reviewed and counted down, and the
// camera's live view goes on behind and after it.
#include "cliveviewunpacker.h"
#include "controllers/remote/ccntmainwindow.h"
#include "program/cprogramrunner.h"
#include "core/csettings.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"
#include "widgets/cimageview.h"

#include "support/jpegtools.h"
#include "support/liveviewwindow.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

// The shot: four times the window each way, so that it is halved twice before upload and
// then fits the window at 1:1.
constexpr int kShot = 1600;
constexpr int kReduction = 4;
// Two JPEG decoders and two roundings of the halving apart; a wrong picture differs by far more.
constexpr int kTolerance = 10;

class ReviewWindow : public LiveViewWindow
{
protected:
    void SetUp() override
    {
        LiveViewWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        JpegTools tools;
        shot = tools.makeJpeg(kShot, kShot, 92, 5, true);
        const std::vector<uint8_t> ppm = tools.decode(shot);
        const size_t bytes = size_t(kShot) * kShot * 3;
        ASSERT_GE(ppm.size(), bytes);
        const uint8_t* pixels = ppm.data() + (ppm.size() - bytes);
        const int side = kShot / kReduction;
        expected = QImage(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                int sum[3] = {0, 0, 0};
                for (int dy = 0; dy < kReduction; ++dy)
                    for (int dx = 0; dx < kReduction; ++dx)
                        for (int k = 0; k < 3; ++k)
                            sum[k] += pixels[(size_t(y * kReduction + dy) * kShot + size_t(x * kReduction + dx)) * 3 + k];
                const int n = kReduction * kReduction;
                expected.setPixel(x, y, qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n));
            }
        CSettings(false).setValue("Preferences/General/ReviewTime", ZQVariant(1));
    }

    // The review picture in the window, away from the back button (top right) and the zoom
    // indicator (bottom left) drawn over it.
    bool showsShot(const QImage& window) const
    {
        const int top = 80, bottom = kWindow - 80;
        return largestDifferenceAt(window.copy(0, top, kWindow, bottom - top), expected.copy(0, top, kWindow, bottom - top),
                                   QPoint(0, 0))
               <= kTolerance;
    }

    // Waits until the window shows the shot, and saves that window shot as `name`.
    bool waitUntilShowsShot(const char* name)
    {
        QImage shown;
        const bool seen = turnUntil([&] {
            shown = grab();
            return showsShot(shown);
        }, 20000);
        save(shown, name);
        return seen;
    }

    std::shared_ptr<CLiveViewUnpacker> unpacker() const
    {
        return runtime->cameraNode->session()->lvUnpacker();
    }

    // Counts the live-view controller's review signals from now on.
    void countReviews()
    {
        startedSlot = liveView->signal_reviewStarted().connect(std::function<void()>([this] { ++started; }));
        stoppedSlot = liveView->signal_reviewStopped().connect(std::function<void()>([this] { ++stopped; }));
    }

    std::vector<uint8_t> shot;
    QImage expected;
    int started = 0, stopped = 0;
    CSlot startedSlot, stoppedSlot;
};

} // namespace

TEST(LiveViewReviewRun, InAChildProcess)
{
    expectChildRunPasses("ReviewWindow.*", {});
}

TEST_F(ReviewWindow, TheShotIsShownReducedToTheWindowThenLiveViewComesBack)
{
    connect();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(turnUntil([&] { return showsLivePicture(grab(), 10); }));
    countReviews();

    const auto download = [&] { unpacker()->reviewImage(CByteArray(shot.data(), shot.size())); };
    download();
    ASSERT_TRUE(turnUntil([&] { return widget->reviewType() == 2; })) << "no review of the downloaded shot";
    // Slid in, the shot stays for the review time with the back button; live frames are
    // not decoded meanwhile.
    ASSERT_TRUE(turnUntil([&] { return widget->reviewExpiration() > 0.0f; }));
    EXPECT_TRUE(unpacker()->lvUnpackingPaused());
    const std::shared_ptr<CImageView> view = widget->imageView();
    EXPECT_EQ(view->image().width(), kShot / kReduction) << "the shot is reduced before it is uploaded";
    ASSERT_TRUE(waitUntilShowsShot("review_shot.png")) << "the window does not show the shot";
    EXPECT_EQ(started, 1);

    // The review time runs out: the shot slides out and the live picture is back.
    ASSERT_TRUE(turnUntil([&] { return widget->reviewType() == 0; }, 30000));
    EXPECT_FALSE(unpacker()->lvUnpackingPaused());
    QImage shown;
    ASSERT_TRUE(turnUntil([&] {
        shown = grab();
        return showsLivePicture(shown, 10);
    })) << "live view did not come back";
    save(shown, "review_back_to_live.png");
    EXPECT_EQ(stopped, 1);

    // A click on the next review keeps it past its time; the back button ends it.
    download();
    ASSERT_TRUE(turnUntil([&] { return widget->reviewType() == 2 && widget->reviewExpiration() > 0.0f; }));
    widget->cancelReviewExpiration();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    turnUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(widget->reviewType(), 2) << "the review ended by itself after a touch";
    widget->stopReview();
    ASSERT_TRUE(turnUntil([&] { return showsLivePicture(grab(), 10); }));
}


// The take-shot command against the test camera, shooting to its card (0x9207, the
// image-saving page's card choice), from where the program downloads the picture.
TEST_F(ReviewWindow, AShotTakenThroughTheProgramIsReviewedCountedDownAndLiveViewGoesOn)
{
    camera.setCaptureImage([this](uint32_t) { return shot; });
    CSettings(false).setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
    connect();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(turnUntil([&] { return showsLivePicture(grab(), 10); }));
    countReviews();
    const std::shared_ptr<CCntMainWindow> window = root->mainWindow();
    ASSERT_TRUE(window);

    window->takeShot();
    ASSERT_TRUE(turnUntil([&] { return widget->reviewType() == 2; })) << "the shot was not reviewed";
    EXPECT_EQ(camera.captured().size(), 1u);
    ASSERT_TRUE(turnUntil([&] { return widget->reviewExpiration() > 0.0f; })) << "the shot did not slide in";
    EXPECT_TRUE(unpacker()->lvUnpackingPaused());
    ASSERT_TRUE(waitUntilShowsShot("review_taken_shot.png")) << "the window does not show the camera's picture";
    EXPECT_EQ(started, 1);

    // The countdown runs from the review time down, and the review ends by itself at 0.
    const float first = widget->reviewExpiration();
    EXPECT_LE(first, 1000.0f);
    ASSERT_TRUE(turnUntil([&] { return widget->reviewType() != 2 || widget->reviewExpiration() < first - 100.0f; }));
    ASSERT_TRUE(turnUntil([&] { return widget->reviewType() == 0; }, 30000)) << "the review did not run out";
    EXPECT_FALSE(unpacker()->lvUnpackingPaused());

    // Live view goes on: the camera's frames are decoded and shown again.
    ASSERT_TRUE(turnUntil([&] { return liveViewRunning() && camera.liveViewOn(); }));
    const size_t framesAtEnd = camera.liveViewFramesSent();
    QImage shown;
    ASSERT_TRUE(turnUntil([&] {
        shown = grab();
        return camera.liveViewFramesSent() > framesAtEnd + 2 && showsLivePicture(shown, 10);
    })) << "live view did not come back after the review";
    save(shown, "review_taken_shot_back_to_live.png");
    EXPECT_EQ(stopped, 1);
    const std::shared_ptr<CProgramRunner> runner = runtime->cameraNode->runner();
    ASSERT_TRUE(turnUntil([&] { return !runner->isRunningProgram(); }));
}
