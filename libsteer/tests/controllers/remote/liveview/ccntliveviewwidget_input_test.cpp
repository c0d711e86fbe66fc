// Zoom and autofocus at a point with the X server's own input (xdotool) on the live-view
// window, against the PTP/IP test camera: a wheel notch zooms the camera's view in at the
// point under the pointer, a drag moves the zoomed area and its last position reaches the
// camera after the drag ends, a click while autofocus is armed focuses at that point and
// the cursor follows, and autofocus stopped midway leaves the cursor normal again; without
// a camera, the zoom mode a click chooses and remembers. With touches through a touch
// screen registered with Qt in this process (Qt's own touch path and gesture recognisers):
// a pinch zooms the camera's view in and out at its centre, and a long tap runs its action,
// autofocus at the tapped point, while one beside the picture does nothing. With the picture
// shown turned and mirrored, every input sends the camera the point of its own frame.
#include "ccamera.h"
#include "ccameralv.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccntmainwindow.h"
#include "core/csettings.h"
#include "devicelist/cdevicelist.h"
#include "program/cprogramrunner.h"
#include "widgets/cimageview.h"
#include "widgets/cscrollarea.h"

#include "support/liveviewwindow.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTouchDevice>

#include <chrono>

using namespace qrtest;

namespace {

class GestureWindow : public LiveViewWindow
{
protected:
    void SetUp() override
    {
        LiveViewWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (runTool("xdotool", {"version"}) != 0)
            GTEST_SKIP() << "xdotool is not installed";
        cursorSlot = liveView->signal_CursorChanged().connect(
            std::function<void(CCntLiveView::Cursor)>([this](CCntLiveView::Cursor c) { cursors.push_back(c); }));
    }

    // Moves the X pointer to a point of the window, coming from elsewhere so that a motion
    // is reported, and waits until the widget has seen it there.
    void pointAt(int x, int y)
    {
        const QPoint away = global(x + 37, y + 23);
        ASSERT_EQ(xdo({"mousemove", "--sync", QString::number(away.x()), QString::number(away.y())}), 0);
        const QPoint g = global(x, y);
        ASSERT_EQ(xdo({"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())}), 0);
        ASSERT_TRUE(turnUntil([&] { return widget->lastMousePos() == CPointx<int>(x, y); }, 20000))
            << "the pointer did not arrive at " << x << "," << y;
    }

    static int xdo(const QStringList& args) { return runTool("xdotool", args); }

    // Connects the camera and waits until the window shows its live picture.
    void connectUntilLive()
    {
        connect();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(turnUntil([&] { return showsLivePicture(grab(), 10); }));
    }

    std::shared_ptr<CCameraLV> cameraLiveView() const
    {
        const std::shared_ptr<CCamera> c = runtime->factory->deviceList->currentCamera();
        return c ? c->liveView() : nullptr;
    }

    bool runnerIdle() const
    {
        const std::shared_ptr<CDeviceListInfo> node = runtime->factory->deviceList->currentCameraInfo();
        const std::shared_ptr<CProgramRunner> runner = node ? node->runner() : nullptr;
        return runner && !runner->isRunningProgram();
    }

    // Two fingers on either side of `centre`, `from` pixels from it, moved in steps to `to`
    // pixels from it, and lifted.
    void pinch(const QPoint& centre, int from, int to)
    {
        QTest::QTouchEventSequence touch = QTest::touchEvent(host.get(), touchScreen(), false);
        touch.press(0, centre - QPoint(from, 0), host.get()).press(1, centre + QPoint(from, 0), host.get());
        touch.commit();
        constexpr int kSteps = 5;
        for (int step = 1; step <= kSteps; ++step) {
            const int d = from + (to - from) * step / kSteps;
            touch.move(0, centre - QPoint(d, 0), host.get()).move(1, centre + QPoint(d, 0), host.get());
            touch.commit();
            turn();
        }
        touch.release(0, centre - QPoint(to, 0), host.get()).release(1, centre + QPoint(to, 0), host.get());
        touch.commit();
    }

    // A finger held at `at` past the long-tap time, then lifted. Qt reports a finger that
    // has not moved only when it is lifted: the finger moves by a pixel meanwhile, as a real
    // one does.
    void longTap(const QPoint& at)
    {
        QTest::QTouchEventSequence touch = QTest::touchEvent(host.get(), touchScreen(), false);
        touch.press(0, at, host.get());
        touch.commit();
        const auto held = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
        turnUntil([&] { return std::chrono::steady_clock::now() > held; });
        touch.move(0, at + QPoint(1, 0), host.get());
        touch.commit();
        touch.release(0, at + QPoint(1, 0), host.get());
        touch.commit();
    }

    std::vector<CCntLiveView::Cursor> cursors;
    CSlot cursorSlot;
};

// A point of the camera's frame of `size` as the window shows it, mirrored and then turned
// clockwise by `angle`: its place and the shown size.
QRect shown(const QPoint& point, const QSize& size, bool flipH, bool flipV, int angle)
{
    int x = flipH ? size.width() - 1 - point.x() : point.x();
    int y = flipV ? size.height() - 1 - point.y() : point.y();
    int w = size.width(), h = size.height();
    for (int quarter = 0; quarter < angle / 90; ++quarter) {
        const int turnedX = h - 1 - y;
        y = x;
        x = turnedX;
        std::swap(w, h);
    }
    return QRect(x, y, w, h);
}

// The same window, taken through every turn and mirroring: long enough for a child run of
// its own.
class TurnedGestureWindow : public GestureWindow
{
};

} // namespace

TEST(LiveViewGesturesRun, InAChildProcess)
{
    expectChildRunPasses("GestureWindow.*", {});
}

TEST(LiveViewTurnedGesturesRun, InAChildProcess)
{
    expectChildRunPasses("TurnedGestureWindow.*", {});
}

TEST_F(GestureWindow, AWheelNotchZoomsInAtThePointAndADragMovesTheZoomedAreaToItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(connectUntilLive());
    const std::shared_ptr<CCameraLV> lv = cameraLiveView();
    ASSERT_TRUE(lv);
    ASSERT_EQ(lv->numZoomModes(), 3);

    // Over the picture the cursor says that a click zooms in.
    const QPoint corner = pictureCorner();
    pointAt(corner.x() + 100, corner.y() + 50);
    EXPECT_EQ(widget->cursor(), CCntLiveView::crZoomIn);

    // One notch away from the user: the area opens at the picture's point under the pointer,
    // then the camera's zoom goes one step in.
    ASSERT_EQ(xdo({"click", "4"}), 0);
    ASSERT_TRUE(turnUntil([&] { return camera.propertyValue(0xD1A3) == 2; })) << "the zoom did not reach the camera";
    EXPECT_EQ(lastAfArea(), QPoint(100, 50));
    EXPECT_EQ(lv->zoom(), 1);
    EXPECT_EQ(CSettings(false).value("Preferences/General/MaxLvZoomLevel", ZQVariant(0)).toInt32(), 1);
    ASSERT_TRUE(turnUntil([&] { return runnerIdle(); }));
    // Zoomed, the pointer's next move shows that a click zooms out.
    pointAt(corner.x() + 101, corner.y() + 51);
    EXPECT_EQ(widget->cursor(), CCntLiveView::crZoomOut);
    save(grab(), "zoom_in.png");

    // The zoomed frames give the drag its room: the sensor picture less the frame.
    const std::shared_ptr<CScrollArea> area = widget->imageView()->scrollArea();
    ASSERT_TRUE(area);
    ASSERT_TRUE(turnUntil([&] { return area->contentSize().width() == float(kZoomedWidth - kWidth); }));
    const CPointx<float> before = area->contentPosition();
    size_t sentBefore = 0;
    lastAfArea(&sentBefore);

    // A drag towards the top left moves the area towards the bottom right.
    pointAt(corner.x() + 200, corner.y() + 150);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    const auto dragTo = [&](int step) {
        const QPoint g = global(corner.x() + 200 - 10 * step, corner.y() + 150 - 5 * step);
        return xdo({"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    };
    for (int step = 1; step <= 5; ++step) {
        ASSERT_EQ(dragTo(step), 0);
        for (int i = 0; i < 5; ++i)
            turn();
    }
    ASSERT_TRUE(turnUntil([&] { return widget->cursor() == CCntLiveView::crClosedHand; }, 20000));
    // The last step and the release come in together: the drag has ended before the
    // widget's next update could send that step.
    ASSERT_EQ(dragTo(6), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    const auto moved = [&] {
        const CPointx<float> p = area->contentPosition();
        return p.x_sc() - before.x_sc() >= 59.0f && p.y_sc() - before.y_sc() >= 29.0f;
    };
    ASSERT_TRUE(turnUntil(moved, 20000)) << "the drag did not move the area from " << before.x_sc() << ","
                                         << before.y_sc() << " (now " << area->contentPosition().x_sc() << ","
                                         << area->contentPosition().y_sc() << ")";
    // Whatever the drag's steps sent while it went on, the last position is the one the
    // drag ended at.
    const CPointx<float> end = area->contentPosition();
    ASSERT_TRUE(turnUntil([&] { return lastAfArea() == QPoint(int(end.x_sc()), int(end.y_sc())); }, 20000))
        << "the camera was last sent " << lastAfArea().x() << "," << lastAfArea().y() << ", not where the drag ended, "
        << end.x_sc() << "," << end.y_sc();
    size_t sentAfter = 0;
    lastAfArea(&sentAfter);
    EXPECT_GT(sentAfter, sentBefore);
    EXPECT_NE(widget->cursor(), CCntLiveView::crClosedHand);
    save(grab(), "zoom_dragged.png");

    // A notch towards the user steps back to the whole frame; the next one does nothing.
    ASSERT_TRUE(turnUntil([&] { return runnerIdle(); }));
    ASSERT_EQ(xdo({"click", "5"}), 0);
    ASSERT_TRUE(turnUntil([&] { return camera.propertyValue(0xD1A3) == 0 && runnerIdle(); }));
    size_t sentNow = 0;
    lastAfArea(&sentNow);
    ASSERT_EQ(xdo({"click", "5"}), 0);
    for (int i = 0; i < 20; ++i)
        turn();
    EXPECT_EQ(lv->zoom(), 0);
    size_t sentLater = 0;
    lastAfArea(&sentLater);
    EXPECT_EQ(sentLater, sentNow) << "a step below the whole frame runs nothing";
}

TEST_F(GestureWindow, AClickWhileArmedFocusesThereAndAStoppedFocusLeavesTheCursorNormal)
{
    ASSERT_NO_FATAL_FAILURE(connectUntilLive());
    const std::shared_ptr<CCntMainWindow> window = root->mainWindow();
    ASSERT_TRUE(window);
    int finished = 0;
    CSlot finishedSlot = liveView->signal_AutofocusFinished().connect(std::function<void()>([&] { ++finished; }));
    const QPoint corner = pictureCorner();

    struct Case
    {
        const char* name;
        QPoint at; // in the picture
        bool stopped;
    };
    const Case cases[] = {{"focused", {60, 40}, false}, {"stopped midway", {250, 150}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished = 0;
        focusDriving = c.stopped;
        pointAt(corner.x() + c.at.x(), corner.y() + c.at.y());
        // The user asks for autofocus at a point: the cursor becomes the target.
        window->performAutofocus();
        ASSERT_TRUE(turnUntil([&] { return widget->cursor() == CCntLiveView::crAutofocus; }));
        EXPECT_TRUE(widget->autofocusArmed());
        const size_t drives = requestCount(0x90C1);
        ASSERT_EQ(xdo({"click", "1"}), 0);
        ASSERT_TRUE(turnUntil([&] { return requestCount(0x90C1) > drives; })) << "the camera was not told to focus";
        EXPECT_EQ(lastAfArea(), c.at) << "the focus area is the clicked point";
        EXPECT_FALSE(widget->autofocusArmed());
        EXPECT_TRUE(std::find(cursors.begin(), cursors.end(), CCntLiveView::crAutofocusRunning) != cursors.end());
        if (c.stopped) {
            ASSERT_TRUE(widget->autofocusInProgress());
            save(grab(), "autofocus_running.png");
            // The user stops the program while the lens still focuses.
            const std::shared_ptr<CProgramRunner> runner =
                runtime->factory->deviceList->currentCameraInfo()->runner();
            runner->terminateProgram();
        }
        ASSERT_TRUE(turnUntil([&] { return !widget->autofocusInProgress() && runnerIdle(); }))
            << "autofocus did not end";
        EXPECT_EQ(finished, 1);
        ASSERT_TRUE(turnUntil([&] { return widget->cursor() == CCntLiveView::crZoomIn; }))
            << "the cursor is " << int(widget->cursor());
        focusDriving = false;
    }
}

TEST_F(GestureWindow, APinchZoomsAtItsCentreAndALongTapOnThePictureFocusesThere)
{
    ASSERT_NO_FATAL_FAILURE(connectUntilLive());
    const std::shared_ptr<CCameraLV> lv = cameraLiveView();
    ASSERT_TRUE(lv);
    const QPoint corner = pictureCorner();

    // Fingers apart: the zoomed area opens at the picture's point under the pinch's centre.
    // Steps that come while the zoom program runs are dropped, so the view may go more than
    // one mode in, never out.
    pinch(corner + QPoint(100, 50), 20, 60);
    ASSERT_TRUE(turnUntil([&] { return camera.propertyValue(0xD1A3) != 0 && runnerIdle(); }))
        << "the pinch did not zoom the camera's view";
    EXPECT_EQ(lastAfArea(), QPoint(100, 50)) << "the zoomed area is not at the pinch's centre";
    const int zoomed = lv->zoom();
    EXPECT_GE(zoomed, 1);
    save(grab(), "pinch_zoomed.png");
    // Fingers together: one mode out.
    pinch(corner + QPoint(100, 50), 60, 20);
    ASSERT_TRUE(turnUntil([&] { return lv->zoom() < zoomed && runnerIdle(); })) << "the pinch did not zoom out";
    while (lv->zoom() > 0) {
        const int before = lv->zoom();
        pinch(corner + QPoint(100, 50), 60, 20);
        ASSERT_TRUE(turnUntil([&] { return lv->zoom() < before && runnerIdle(); }));
    }
    EXPECT_EQ(camera.propertyValue(0xD1A3), 0u);

    // A long tap on the picture runs the long-tap action, autofocus by default, at its point.
    const size_t drives = requestCount(0x90C1);
    longTap(corner + QPoint(60, 40));
    ASSERT_TRUE(turnUntil([&] { return requestCount(0x90C1) > drives; })) << "the long tap did not focus";
    EXPECT_EQ(lastAfArea(), QPoint(60, 40)) << "the focus area is not the tapped point";
    ASSERT_TRUE(turnUntil([&] { return !widget->autofocusInProgress() && runnerIdle(); }));

    // On the bar above the picture a long tap reaches the widget and runs nothing.
    const size_t drivesBefore = requestCount(0x90C1);
    size_t areasBefore = 0;
    lastAfArea(&areasBefore);
    const QPoint beside(corner.x() + 60, corner.y() / 2);
    longTap(beside);
    ASSERT_TRUE(turnUntil([&] { return widget->lastMousePos() == CPointx<int>(beside.x(), beside.y()); }))
        << "the long tap did not reach the widget";
    for (int i = 0; i < 20; ++i)
        turn();
    EXPECT_TRUE(runnerIdle());
    EXPECT_EQ(requestCount(0x90C1), drivesBefore);
    size_t areasAfter = 0;
    lastAfArea(&areasAfter);
    EXPECT_EQ(areasAfter, areasBefore);
}

// The picture shown turned and mirrored: the camera is sent the point of its own frame that
// lies under the pointer, for a click, a wheel notch and autofocus at a point, at each of the
// four turns with each mirroring, and a drag of the zoomed area sends the camera's own
// offset. Rounding of the turned picture's bounds may
// move a point by one pixel; a mirrored point lands hundreds of pixels away.
TEST_F(TurnedGestureWindow, EveryTurnAndMirroringSendsTheCameraItsOwnPoint)
{
    ASSERT_NO_FATAL_FAILURE(connectUntilLive());
    const std::shared_ptr<CCameraLV> lv = cameraLiveView();
    ASSERT_TRUE(lv);
    const std::shared_ptr<CCntMainWindow> window = root->mainWindow();
    ASSERT_TRUE(window);
    const std::shared_ptr<CImageView> view = widget->imageView();
    ASSERT_TRUE(view);
    const auto near = [](const QPoint& a, const QPoint& b) {
        return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
    };
    const auto zoomedAndIdle = [&](bool zoomed) {
        return turnUntil([&] { return (camera.propertyValue(0xD1A3) != 0) == zoomed && runnerIdle(); });
    };

    struct Turn
    {
        int preference; // "Preferences/General/LiveViewRotation"
        int angle;      // clockwise, as shown
    };
    const Turn turns[] = {{0, 0}, {2, 90}, {4, 180}, {3, 270}};
    // A point of the camera's frame off both of its middle lines, so that a mirroring left
    // in place shows.
    const QPoint target(60, 40);
    for (const Turn& turn : turns)
        for (int mirroring = 0; mirroring < 4; ++mirroring) {
            const bool flipH = (mirroring & 1) != 0;
            const bool flipV = (mirroring & 2) != 0;
            SCOPED_TRACE(::testing::Message() << turn.angle << " degrees, mirrored left-right " << flipH
                                              << ", top-bottom " << flipV);
            {
                CSettings ini(false);
                ini.setValue("Preferences/General/LiveViewRotation", ZQVariant(turn.preference));
                ini.setValue("Preferences/General/FlipHorizontally", ZQVariant(flipH));
                ini.setValue("Preferences/General/FlipVertically", ZQVariant(flipV));
            }
            CCntCore::sendPreferencesChangedNotification();
            ASSERT_TRUE(turnUntil([&] {
                return std::lround(view->angle().toDegrees()) == turn.angle && view->flipHorizontally() == flipH
                       && view->flipVertically() == flipV;
            }));

            // Where the target shows: mirrored in the camera's frame, then turned clockwise
            // about the picture's centre, which stays at the window's centre.
            const QRect shownTarget = shown(target, QSize(kWidth, kHeight), flipH, flipV, turn.angle);
            const QPoint at((kWindow - shownTarget.width()) / 2 + shownTarget.x(),
                            (kWindow - shownTarget.height()) / 2 + shownTarget.y());
            // A click zooms in at the point; the next one zooms out again.
            pointAt(at.x(), at.y());
            ASSERT_EQ(xdo({"click", "1"}), 0);
            ASSERT_TRUE(zoomedAndIdle(true)) << "the click did not zoom";
            EXPECT_TRUE(near(lastAfArea(), target)) << "a click sent " << lastAfArea().x() << "," << lastAfArea().y();

            {
                // A drag of the zoomed area scrolls the shown picture over the shown range;
                // the camera is sent the offset in its own frame that the scroll shows.
                const std::shared_ptr<CScrollArea> area = view->scrollArea();
                ASSERT_TRUE(area);
                const QPoint offset(150, 100);
                const QRect scroll =
                    shown(offset, QSize(kZoomedWidth - kWidth, kZoomedHeight - kHeight), flipH, flipV, turn.angle);
                ASSERT_TRUE(turnUntil([&] {
                    return area->contentSize().width() == float(scroll.width())
                           && area->contentSize().height() == float(scroll.height());
                })) << "the scroll range is " << area->contentSize().width() << " x " << area->contentSize().height();
                // The view's own drag signals, as its scroll area sends them around a drag.
                view->signalStartDragging.invoke(view.get());
                area->setContentPosition(CPointx<float>(float(scroll.x()), float(scroll.y())));
                view->signalEndDragging.invoke(view.get());
                ASSERT_TRUE(turnUntil([&] { return lastAfArea() == offset; }, 20000))
                    << "a drag sent " << lastAfArea().x() << "," << lastAfArea().y();
                ASSERT_TRUE(turnUntil([&] { return runnerIdle(); }));
            }
            pointAt(at.x(), at.y());
            ASSERT_EQ(xdo({"click", "1"}), 0);
            ASSERT_TRUE(zoomedAndIdle(false)) << "the second click did not zoom out";
            // A wheel notch zooms in at the point; one the other way zooms out.
            size_t sent = 0;
            lastAfArea(&sent);
            ASSERT_EQ(xdo({"click", "4"}), 0);
            ASSERT_TRUE(zoomedAndIdle(true)) << "the wheel did not zoom";
            size_t sentNow = 0;
            EXPECT_TRUE(near(lastAfArea(&sentNow), target))
                << "a wheel notch sent " << lastAfArea().x() << "," << lastAfArea().y();
            EXPECT_GT(sentNow, sent);
            ASSERT_EQ(xdo({"click", "5"}), 0);
            ASSERT_TRUE(zoomedAndIdle(false)) << "the wheel did not zoom out";

            // Autofocus at the point.
            // The request is refused while a program runs, and a stale one is cancelled by
            // the next: asked again until it holds.
            ASSERT_TRUE(turnUntil([&] {
                if (!widget->autofocusArmed() && runnerIdle())
                    window->performAutofocus();
                return widget->autofocusArmed() && widget->cursor() == CCntLiveView::crAutofocus;
            })) << "autofocus at a point could not be armed";
            const size_t drives = requestCount(0x90C1);
            ASSERT_EQ(xdo({"click", "1"}), 0);
            ASSERT_TRUE(turnUntil([&] { return requestCount(0x90C1) > drives; })) << "the camera was not told to focus";
            EXPECT_TRUE(near(lastAfArea(), target))
                << "autofocus was sent " << lastAfArea().x() << "," << lastAfArea().y();
            ASSERT_TRUE(turnUntil([&] { return !widget->autofocusInProgress() && runnerIdle(); }));
        }
}
