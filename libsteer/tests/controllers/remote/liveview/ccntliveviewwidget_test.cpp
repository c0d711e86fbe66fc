// The live-view window on the X display: the live-view controller builds its window on a
// host's display window, the PTP/IP test camera's frames come through the camera core into
// the live-view widget, and the window read back from the X server is the camera's picture
// (as djpeg decodes it, turned and mirrored by Qt) for each rotation and mirroring; the grid
// lies at its positions and the histogram overlay comes with the frames; without a camera,
// and after the camera is lost, the window keeps drawing and says so in a centred status
// text, and live view comes back with the camera; with live view off the window rests
// while nothing changes; the GUI thread does not hold the decoder's image mutex while the
// frame's signals run; the focus tool's highlighting switch marks the frames.
#include "ccamera.h"
#include "ccameralv.h"
#include "cliveviewunpacker.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "controllers/remote/liveview/chistogramwidget.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "render/cdisplaywindow.h"
#include "widgets/cimageview.h"
#include "windowmanager/cwindowmanager.h"

#include "support/cntcorefixture.h"
#include "support/liveviewwindow.h"
#include "support/hostsupport.h"
#include "support/jpegtools.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTransform>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace qrtest;

namespace {

// The decoder's fast inverse transform and djpeg's exact one differ by a few levels; a
// wrong picture, orientation or mirroring differs by far more.
constexpr int kTolerance = 10;

// A window shot's pixels at (x, y), or black outside it.
QRgb at(const QImage& shot, int x, int y)
{
    return x >= 0 && y >= 0 && x < shot.width() && y < shot.height() ? shot.pixel(x, y) : qRgb(0, 0, 0);
}

int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The largest difference between `expected` laid at (left, top) of `shot` and the shot.
int largestDifference(const QImage& shot, const QImage& expected, int left, int top)
{
    int worst = 0;
    for (int y = 0; y < expected.height() && worst <= kTolerance; ++y)
        for (int x = 0; x < expected.width(); ++x)
            worst = std::max(worst, channelDifference(at(shot, left + x, top + y), expected.pixel(x, y)));
    return worst;
}

// A colour blended over `under` with alpha `a`, as the grid's lines are drawn.
QRgb blend(QRgb under, double r, double g, double b, double a)
{
    const auto mix = [&](int u, double c) { return int(std::lround(u * (1.0 - a) + 255.0 * c * a)); };
    return qRgb(mix(qRed(under), r), mix(qGreen(under), g), mix(qBlue(under), b));
}

// The live-view window over the test camera (not yet connected), which serves two pictures
// in turn with the rotation the test sets and no zoom. Runs in a child process, which owns
// the Qt application and the display.
class LiveViewScreen : public LiveViewWindow
{
protected:
    LiveViewScreen() : LiveViewWindow(2, false) {}

    void setPreferences(int rotation, bool flipH, bool flipV, int grid)
    {
        {
            CSettings ini(false);
            ini.setValue("Preferences/General/LiveViewRotation", ZQVariant(rotation));
            ini.setValue("Preferences/General/FlipHorizontally", ZQVariant(flipH));
            ini.setValue("Preferences/General/FlipVertically", ZQVariant(flipV));
            ini.setValue("Preferences/General/Grid", ZQVariant(grid));
        }
        CCntCore::sendPreferencesChangedNotification();
    }

    // Where in `shot` one of the camera's pictures, turned clockwise by `angle` and mirrored,
    // lies at 1:1 about the window's centre: its index and top-left corner, or -1.
    int findPicture(const QImage& shot, int angle, bool flipH, bool flipV, QPoint* corner) const
    {
        for (int i = 0; i < pictureCount(); ++i) {
            const QImage expected = reference(i).mirrored(flipH, flipV).transformed(QTransform().rotate(angle));
            const int left = (kWindow - expected.width()) / 2;
            const int top = (kWindow - expected.height()) / 2;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (largestDifference(shot, expected, left + dx, top + dy) <= kTolerance) {
                        if (corner)
                            *corner = QPoint(left + dx, top + dy);
                        return i;
                    }
        }
        return -1;
    }

    // Waits until the window shows a camera picture as `findPicture` looks for it.
    bool showsPicture(int angle, bool flipH, bool flipV, QImage* shot = nullptr, QPoint* corner = nullptr,
                      int* which = nullptr)
    {
        QImage last;
        int found = -1;
        const bool ok = turnUntil(
            [&] {
                last = grab();
                found = findPicture(last, angle, flipH, flipV, corner);
                return found >= 0;
            },
            30000);
        if (shot)
            *shot = last;
        if (which)
            *which = found;
        return ok;
    }

    // The bounding box of the pixels that differ from the back colour, with none of the
    // camera's picture shown.
    QRect textBox(const QImage& shot) const
    {
        const QRgb back = at(shot, 2, 2);
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (channelDifference(shot.pixel(x, y), back) > 24)
                    box |= QRect(x, y, 1, 1);
        return box;
    }

    // Waits until the window shows the back colour with a centred status text only.
    bool showsCentredText(QImage* shot)
    {
        return turnUntil(
            [&] {
                *shot = grab();
                const QRect box = textBox(*shot);
                return !box.isEmpty() && box.width() < kWindow - 20 && std::abs(box.center().x() - kWindow / 2) <= 4
                       && std::abs(box.center().y() - kWindow / 2) <= 4;
            },
            30000);
    }
};

} // namespace

TEST(LiveViewScreenRun, InAChildProcess)
{
    expectChildRunPasses("LiveViewScreen.*", {});
}

TEST_F(LiveViewScreen, FramesAreTheCamerasPicturesForEachRotationAndMirroring)
{
    connect();
    if (HasFatalFailure())
        return;
    struct Case
    {
        const char* name;
        int rotationPreference; // 1: the frame's own
        uint8_t frameRotation;  // as the camera reports it: 2 turned 90, 1 turned 270
        bool flipH;
        bool flipV;
        int angle; // clockwise, as the window must show the picture
    };
    const Case cases[] = {
        {"upright", 1, 0, false, false, 0},
        {"frame_90", 1, 2, false, false, 90},
        {"frame_270", 1, 1, false, false, 270},
        {"preference_180", 4, 2, false, false, 180},
        {"preference_90", 2, 0, false, false, 90},
        {"preference_0", 0, 2, false, false, 0},
        {"mirrored_left_right", 1, 0, true, false, 0},
        {"mirrored_top_bottom", 1, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frameRotation = c.frameRotation;
        setPreferences(c.rotationPreference, c.flipH, c.flipV, 0);
        QImage shot;
        EXPECT_TRUE(showsPicture(c.angle, c.flipH, c.flipV, &shot)) << "the window does not show a camera picture";
        save(shot, (std::string("liveview_") + c.name + ".png").c_str());
    }
}

TEST_F(LiveViewScreen, TheGridLiesAtItsPositionsAndTheHistogramOverlayComesWithTheFrames)
{
    connect();
    if (HasFatalFailure())
        return;
    setPreferences(1, false, false, 2);
    QImage shot;
    QPoint corner;
    int which = -1;
    // The grid's 5 x 5 cells: red lines at a fifth of the picture, faint dark ones beside.
    const auto gridAt = [&](const QImage& s, const QPoint& c, int picture) {
        const QImage& ref = reference(picture);
        const auto matches = [&](int x, int y, QRgb want) {
            return channelDifference(at(s, c.x() + x, c.y() + y), want) <= kTolerance;
        };
        for (int i = 1; i < 5; ++i) {
            const int x = i * kWidth / 5;
            const int y = i * kHeight / 5;
            // A line at a whole coordinate falls on one of the two pixels beside it.
            bool vertical = false, horizontal = false;
            for (int p = x - 1; p <= x && !vertical; ++p) {
                vertical = true;
                for (int row = 10; row < kHeight - 10; row += 17)
                    if (row % (kHeight / 5) > 2 && row % (kHeight / 5) < kHeight / 5 - 2)
                        vertical = vertical && matches(p, row, blend(ref.pixel(p, row), 1, 0, 0, 0.5));
            }
            for (int p = y - 1; p <= y && !horizontal; ++p) {
                horizontal = true;
                for (int col = 10; col < kWidth - 10; col += 23)
                    if (col % (kWidth / 5) > 2 && col % (kWidth / 5) < kWidth / 5 - 2)
                        horizontal = horizontal && matches(col, p, blend(ref.pixel(col, p), 1, 0, 0, 0.5));
            }
            if (!vertical || !horizontal)
                return false;
            // Between the lines the picture is untouched.
            if (!matches(x + 8, y + 8, ref.pixel(x + 8, y + 8)))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(turnUntil(
        [&] {
            shot = grab();
            // The lines themselves differ from the picture: look for the picture away from them.
            for (int i = 0; i < pictureCount() && which < 0; ++i) {
                const int left = (kWindow - kWidth) / 2, top = (kWindow - kHeight) / 2;
                for (int dy = -1; dy <= 1 && which < 0; ++dy)
                    for (int dx = -1; dx <= 1 && which < 0; ++dx)
                        if (channelDifference(at(shot, left + dx + 20, top + dy + 20), reference(i).pixel(20, 20)) <= kTolerance
                            && gridAt(shot, QPoint(left + dx, top + dy), i)) {
                            which = i;
                            corner = QPoint(left + dx, top + dy);
                        }
            }
            return which >= 0;
        },
        30000))
        << "the window shows no picture with the grid's lines at a fifth of each side";
    save(shot, "liveview_grid.png");

    // Grid off: the same places show the picture.
    setPreferences(1, false, false, 0);
    EXPECT_TRUE(showsPicture(0, false, false, &shot));

    // The histogram overlay, switched on, comes with the next frames over the picture, in
    // its place and size (2:1, a third of the window).
    liveView->enableHistogramOverlay(true);
    const std::shared_ptr<CHistogramWidget> overlay = widget->histogramWidget();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(turnUntil([&] { return overlay->isVisible(); })) << "the overlay did not show with the frames";
    EXPECT_EQ(overlay->size().width(), 2 * overlay->size().height());
    CGuiRect area(overlay->size());
    overlay->toScreen(area);
    // Above the picture, where the window shows only the back colour without it, the
    // overlay draws its curves (blue over the grey).
    const auto curvesAbove = [&](const QImage& image) {
        int count = 0;
        for (int y = std::max(0, area.top()); y < std::min(area.bottom(), corner.y()); ++y)
            for (int x = std::max(0, area.left()); x < std::min(area.right(), kWindow); ++x)
                count += qBlue(image.pixel(x, y)) - qRed(image.pixel(x, y)) > 60;
        return count;
    };
    ASSERT_LT(area.top(), corner.y());
    ASSERT_TRUE(turnUntil([&] {
        shot = grab();
        return curvesAbove(shot) > 20;
    })) << "no curves drawn where the overlay is";
    save(shot, "liveview_histogram_overlay.png");
    liveView->enableHistogramOverlay(false);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(liveView->isEnableHistogramOverlay());
}

TEST_F(LiveViewScreen, WithoutACameraAndWhenItIsLostTheWindowSaysSoAndLiveViewComesBack)
{
    // No camera yet: the window draws the back colour and the centred status text.
    QImage shot;
    ASSERT_TRUE(showsCentredText(&shot)) << "no centred status text without a camera";
    EXPECT_EQ(widget->makeLvText(), CString(" %1 ").arg(CApplication::translate("CC_CameraNotConnected_Text")));
    const QRgb back = at(shot, 2, 2);
    EXPECT_LE(channelDifference(back, qRgb(117, 117, 117)), 2) << "the 18-percent grey";
    save(shot, "liveview_no_camera.png");

    // A shooting run's progress shows at the bottom of the window, and goes with the run.
    const auto darkAtTheBottom = [&] {
        const QRgb p = at(shot, kWindow / 2, kWindow - 60);
        return qRed(p) < 80;
    };
    widget->showProgress(true);
    ASSERT_TRUE(turnUntil([&] {
        shot = grab();
        return darkAtTheBottom();
    })) << "the progress dialog did not show";
    save(shot, "liveview_progress.png");
    widget->showProgress(false);
    ASSERT_TRUE(turnUntil([&] {
        shot = grab();
        return !darkAtTheBottom();
    })) << "the progress dialog did not go";

    connect();
    if (HasFatalFailure())
        return;
    setPreferences(1, false, false, 0);
    ASSERT_TRUE(showsPicture(0, false, false, &shot));
    EXPECT_TRUE(widget->makeLvText().isEmpty());

    // The camera goes away in the middle of live view: the window goes on drawing, the
    // picture goes and the status text says so. The frames are counted from before the
    // loss: the loss may be drawn before the device list's answer is seen here.
    const uint16_t port = camera.port();
    const int framesBefore = host->frames;
    camera.stop();
    ASSERT_TRUE(turnUntil([&] { return runtime->factory->deviceList->currentCamera() == nullptr; }));
    // The view paints in its own window when its paint request comes round, which may be a
    // turn after the device list has let the camera go: wait for a frame without the picture
    // (the centred picture alone would pass for centred text).
    EXPECT_TRUE(turnUntil([&] {
        shot = grab();
        return host->frames > framesBefore && findPicture(shot, 0, false, false, nullptr) == -1;
    }, 30000)) << "the last frame stays or the window stopped drawing: frames " << host->frames << ", before "
                << framesBefore;
    ASSERT_TRUE(showsCentredText(&shot)) << "the lost camera is not shown as such";
    save(shot, "liveview_camera_lost.png");

    // Plugged in again, the user's entry connects it; its session starts live view again.
    ASSERT_TRUE(camera.start(kCameraAddress, port));
    runtime->factory->deviceList->toggleConnectedState(runtime->cameraNode->infoId());
    ASSERT_TRUE(turnUntil([&] { return liveViewRunning(); })) << "live view did not come back";
    EXPECT_TRUE(showsPicture(0, false, false, &shot)) << "the frames did not come back";
    save(shot, "liveview_camera_back.png");
}

// The camera drops its session in the middle of live view and will not open it again: the
// program lets it go as it does a camera that went away, the window says that the camera is
// not connected, and the user's entry connects it again once it opens sessions again.
TEST_F(LiveViewScreen, CameraThatDropsItsSessionForGoodIsShownAsNotConnected)
{
    connect();
    if (HasFatalFailure())
        return;
    setPreferences(1, false, false, 0);
    QImage shot;
    ASSERT_TRUE(showsPicture(0, false, false, &shot));

    const int framesBefore = host->frames;
    camera.setFault(PtpIpResponder::Fault::Busy, 0x1002);
    camera.dropSession();
    ASSERT_TRUE(turnUntil([&] { return runtime->factory->deviceList->currentCamera() == nullptr; }))
        << "the camera without a session is still held";
    EXPECT_TRUE(turnUntil([&] {
        shot = grab();
        return host->frames > framesBefore && findPicture(shot, 0, false, false, nullptr) == -1;
    }, 30000)) << "the last frame stays or the window stopped drawing";
    ASSERT_TRUE(showsCentredText(&shot)) << "the camera without a session is not shown as such";
    EXPECT_EQ(widget->makeLvText(), CString(" %1 ").arg(CApplication::translate("CC_CameraNotConnected_Text")));
    save(shot, "liveview_session_lost.png");

    camera.setFault(PtpIpResponder::Fault::None);
    runtime->factory->deviceList->toggleConnectedState(runtime->cameraNode->infoId());
    ASSERT_TRUE(turnUntil([&] { return liveViewRunning(); })) << "live view did not come back";
    EXPECT_TRUE(showsPicture(0, false, false, &shot)) << "the frames did not come back";
}

// The program that starts live view goes on after the first pictures show. All the while
// the main window offers no shot or stack, which the runner would turn away; once it has
// ended they are offered again, and a shot is taken.
TEST_F(LiveViewScreen, WhileLiveViewStartsNoShotIsOfferedAndThenOneIsTaken)
{
    ASSERT_TRUE(runtime->connectCamera(camera));
    const std::shared_ptr<CCntMainWindow> window = root->mainWindow();
    ASSERT_TRUE(window);
    const std::shared_ptr<CProgramRunner> runner = runtime->cameraNode->runner();
    ASSERT_TRUE(runner);
    int busyTurns = 0;
    int offeredWhileBusy = 0;
    ASSERT_TRUE(turnUntil([&] {
        if (runner->isRunningProgram()) {
            ++busyTurns;
            if (window->controlState(CCntMainWindow::ctTakeShot).enabled
                || window->controlState(CCntMainWindow::ctTakeStack).enabled)
                ++offeredWhileBusy;
            return false;
        }
        return liveViewRunning();
    })) << "live view did not start, or the program that started it did not end";
    EXPECT_GT(busyTurns, 0) << "the start program was never seen running";
    EXPECT_EQ(offeredWhileBusy, 0) << "of " << busyTurns << " turns with a program running";
    EXPECT_TRUE(window->controlState(CCntMainWindow::ctTakeShot).enabled);
    EXPECT_TRUE(window->controlState(CCntMainWindow::ctTakeStack).enabled);

    window->takeShot();
    EXPECT_TRUE(turnUntil([&] { return camera.captured().size() == 1; })) << "no shot was taken";
}

// With live view off, the window of a connected camera draws what the connection changed
// and then rests while nothing changes: a run of turns draws no frame. (A change of state
// that brought no picture once made every draw ask for the next one, without end.)
TEST_F(LiveViewScreen, WithLiveViewOffTheWindowRestsWhileNothingChanges)
{
    {
        CSettings ini(false);
        ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(false));
    }
    ASSERT_TRUE(runtime->connectCamera(camera));
    const int framesAtConnection = host->frames;
    int quietTurns = 0;
    int lastFrames = host->frames;
    const bool rests = turnUntil([&] {
        quietTurns = host->frames == lastFrames ? quietTurns + 1 : 0;
        lastFrames = host->frames;
        return quietTurns >= 100;
    });
    EXPECT_TRUE(rests) << "the window kept drawing: " << host->frames - framesAtConnection << " frames";
    EXPECT_FALSE(liveViewRunning());
    EXPECT_TRUE(runtime->factory->deviceList->currentCamera());
}

// Without a camera the window is drawn when something changes, not over and over: a paint
// that cleared the picture on every pass asked for the next paint each time, and the empty
// balloon the window starts with counted down and faded nothing, asking for a paint on every
// tick for a second. The window's clock moves half a second a turn, so that whatever is timed
// to come (a countdown, a fade, a blink) comes within the run, however fast the machine turns.
TEST_F(LiveViewScreen, WithoutACameraTheWindowRestsUntilSomethingChanges)
{
    QImage shot;
    ASSERT_TRUE(showsCentredText(&shot)) << "no centred status text without a camera";
    // The requests made while the window came up are drawn by now.
    for (int i = 0; i < 5; ++i)
        turn();
    host->fakeNow = TestHost::Clock::now();
    turn();
    const int before = host->frames;
    for (int i = 0; i < 40; ++i) {
        *host->fakeNow += std::chrono::milliseconds(500);
        turn();
    }
    EXPECT_LE(host->frames - before, 1) << "the window kept repainting with nothing to show";
    // It still draws when asked.
    liveView->needRedraw();
    EXPECT_TRUE(turnUntil([&] { return host->frames > before; })) << "a requested paint did not come";
}

TEST_F(LiveViewScreen, TheFramesSignalsRunWithoutTheDecodersImageMutexHeld)
{
    connect();
    if (HasFatalFailure())
        return;
    const std::shared_ptr<CLiveViewUnpacker> unpacker = runtime->cameraNode->session()->lvUnpacker();
    ASSERT_TRUE(unpacker);
    // Another thread tries the mutex while the slot runs on the GUI thread; the decoder
    // thread holds it only for moments, so a mutex free of the GUI thread is had soon.
    int calls = 0;
    int blocked = 0;
    const auto probe = [&] {
        ++calls;
        bool had = false;
        std::thread other([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!had && std::chrono::steady_clock::now() < until) {
                if (unpacker->mutexImages().tryLock()) {
                    unpacker->mutexImages().unlock();
                    had = true;
                } else {
                    std::this_thread::yield();
                }
            }
        });
        other.join();
        if (!had)
            ++blocked;
    };
    CSlot histogramSlot = liveView->signal_histogramCreated().connect(
        std::function<void(std::shared_ptr<ZQHistogram>)>([&](std::shared_ptr<ZQHistogram>) { probe(); }));
    liveView->setEnableImageUnpackedSignal(true);
    CSlot unpackedSlot = liveView->signal_imageUnpacked().connect(
        std::function<void(ZQImageFile, unsigned short)>([&](ZQImageFile, unsigned short) { probe(); }));
    ASSERT_TRUE(turnUntil([&] { return calls >= 6; })) << calls << " frames reached the slots";
    EXPECT_EQ(blocked, 0) << "the GUI thread held the decoder's image mutex in " << blocked << " of " << calls;
}

// The focus-bracketing tool's focus-highlighting switch reaches the session's decoder: the
// frames come marked while it is on and plain again once it is off. The camera holds still
// on one picture, as a focused scene does: the decoder looks for edges in the running
// average of the frames, and two shifted pictures in turn average into a soft one with few
// edges to mark, or none, depending on which frames the decoder took.
TEST_F(LiveViewScreen, FocusHighlightingFromTheFocusToolReachesTheDecoder)
{
    holdFirstPicture = true;
    connect();
    if (HasFatalFailure())
        return;
    setPreferences(1, false, false, 0);
    QImage shot;
    ASSERT_TRUE(showsPicture(0, false, false, &shot)) << "the plain picture did not show";
    const std::shared_ptr<CLiveViewUnpacker> unpacker = runtime->cameraNode->session()->lvUnpacker();
    ASSERT_TRUE(unpacker);
    ASSERT_FALSE(unpacker->detectFocusEnabled());
    const std::shared_ptr<CCntFocusBracketing> focus = root->focusBracketing();
    ASSERT_TRUE(focus);

    focus->setDetectFocus(true);
    ASSERT_TRUE(turnUntil([&] { return unpacker->detectFocusEnabled(); })) << "the switch did not reach the decoder";
    ASSERT_TRUE(turnUntil([&] {
        shot = grab();
        return findPicture(shot, 0, false, false, nullptr) < 0;
    })) << "the frames are not marked";
    save(shot, "liveview_focus_highlighting.png");

    focus->setDetectFocus(false);
    ASSERT_TRUE(turnUntil([&] { return !unpacker->detectFocusEnabled(); })) << "switching off did not reach the decoder";
    EXPECT_TRUE(showsPicture(0, false, false)) << "the frames are still marked";
}

// The paint that takes a frame asks for no second paint: what it changes after the frame's
// histogram is handed out (the overlay's histogram, the picture, its fit) is drawn later in
// that same paint. Requests from the GUI thread between the histogram's signal and the end of
// the picture's draw are counted; the decoder thread's requests for the next frame are not.
TEST_F(LiveViewScreen, ThePaintThatTakesAFrameAsksForNoSecondPaint)
{
    connect();
    if (HasFatalFailure())
        return;
    liveView->enableHistogramOverlay(true);
    const std::shared_ptr<CImageView> view = widget->imageView();
    const std::shared_ptr<CWindowManager> wm = liveView->wndManager();
    ASSERT_TRUE(view && wm);
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<bool> taking {false};
    std::atomic<int> requests {0};
    int frames = 0;
    CSlot histogramSlot = liveView->signal_histogramCreated().connect(
        std::function<void(std::shared_ptr<ZQHistogram>)>([&](std::shared_ptr<ZQHistogram>) {
            taking = true;
            ++frames;
        }));
    CSlot drawnSlot = view->signalPostDraw.connect(
        std::function<void(CImageView*, CPaintEvent*)>([&](CImageView*, CPaintEvent*) { taking = false; }));
    CSlot requestSlot = wm->signal_needRedraw().connect(std::function<void()>([&] {
        if (taking && std::this_thread::get_id() == gui)
            ++requests;
    }));
    ASSERT_TRUE(turnUntil([&] { return frames >= 20; })) << frames << " frames taken";
    EXPECT_EQ(requests.load(), 0) << "paints that took " << frames << " frames asked for " << requests.load()
                                  << " more";
}

// The host hears the window's redraw requests itself and through the controller, whose queue
// runs at the core's tick: a request the host has painted before that tick is not passed on
// again, while one no paint has drawn yet still is.
TEST_F(LiveViewScreen, ARequestAlreadyPaintedIsNotPassedOnAgain)
{
    QImage shot;
    ASSERT_TRUE(showsCentredText(&shot)) << "the window did not come up";
    for (int i = 0; i < 5; ++i)
        turn();
    int passedOn = 0;
    CSlot counter = liveView->signal_NeedRedraw().connect(std::function<void()>([&] { ++passedOn; }));
    widget->needRedraw();
    const int before = host->frames;
    ASSERT_TRUE(waitUntil(
        [&] {
            host->onUpdate();
            QCoreApplication::processEvents();
            return host->frames > before;
        },
        30000))
        << "the host did not paint";
    runtime->core->onUpdate();
    EXPECT_EQ(passedOn, 0) << "a painted request was passed on";
    widget->needRedraw();
    runtime->core->onUpdate();
    EXPECT_EQ(passedOn, 1) << "a request not painted yet was not passed on";
}

// A request a decoder's thread makes while the queued request is being passed on, after the
// host has painted what that request asked for, is passed on at the next tick: nothing else
// may ask for a paint for a long time.
TEST_F(LiveViewScreen, ARequestMadeWhileOneIsPassedOnIsPassedOnAtTheNextTick)
{
    QImage shot;
    ASSERT_TRUE(showsCentredText(&shot)) << "the window did not come up";
    for (int i = 0; i < 5; ++i)
        turn();
    int passedOn = 0;
    bool askedMeanwhile = false;
    CSlot counter = liveView->signal_NeedRedraw().connect(std::function<void()>([&] {
        ++passedOn;
        if (askedMeanwhile)
            return;
        // The host paints what it was asked for, then the decoder asks again.
        const int before = host->frames;
        if (!waitUntil([&] { return host->frames > before; }, 30000))
            return;
        askedMeanwhile = true;
        std::thread([&] { liveView->needRedraw(); }).join();
    }));
    widget->needRedraw();
    runtime->core->onUpdate();
    ASSERT_TRUE(askedMeanwhile) << "the host did not paint the request passed on";
    runtime->core->onUpdate();
    EXPECT_EQ(passedOn, 2) << "the request made meanwhile was lost";
}
