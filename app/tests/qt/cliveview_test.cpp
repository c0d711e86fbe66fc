// The live-view host window: on its first show it makes its surface once and hands it to the
// live-view controller, whose window it then shows (here, without a camera, the back colour
// and the centred status text, read back from the X server), painted without OpenGL until
// more than that is drawn; it follows the controller's
// cursor, whose four drawn cursors come from the program's own cursor files; closing it stops
// the controller's display; the main window's tick draws only while autoredraw is on.
#include "qt/cliveview.h"

#include "ccursor.h"

#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "controllers/remote/liveview/chistogramwidget.h"
#include "core/csettings.h"
#include "events/cguievent.h"
#include "render/cdisplaywindow.h"
#include "windowmanager/cwindowmanager.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"

#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace {

// Counts the frames it draws through the controller.
class CountingLiveView : public CLiveView
{
public:
    void drawGL() override
    {
        ++frames;
        CLiveView::drawGL();
    }
    int frames = 0;
};

class LiveViewHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        set = std::make_shared<CControllersRemote>();
        set->init();
        ASSERT_TRUE(set->liveView());
        view = std::make_unique<CountingLiveView>();
        view->resize(360, 240);
        view->move(30, 30);
        view->setControllers(set);
        view->setControllers(set);
        redraws = set->liveView()->signal_NeedRedraw().connect(std::function<void()>([this] { ++repaintRequests; }));
    }

    void TearDown() override
    {
        view.reset();
        if (set)
            set->deinit();
        set.reset();
    }

    // The controllers' tick, as the main window's timer runs it, and Qt's events.
    void tick()
    {
        set->onUpdate(10.f);
        QCoreApplication::processEvents();
    }

    static void drain()
    {
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
    }

    QImage grab() const { return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32); }

    PrivateSettings settings;
    std::shared_ptr<CControllersRemote> set;
    std::unique_ptr<CountingLiveView> view;
    CSlot redraws;
    int repaintRequests = 0;
};

} // namespace

TEST_F(LiveViewHost, TheFirstShowHandsTheSurfaceToTheControllerWhichDrawsTheWindow)
{
    const std::shared_ptr<CCntLiveView> liveView = set->liveView();
    EXPECT_FALSE(liveView->wndManager());
    ASSERT_TRUE(showAndWait(view.get()));
    const std::shared_ptr<CDisplayWindow> surface = view->displayWindow();
    ASSERT_TRUE(surface);
    EXPECT_EQ(liveView->displayWindow(), surface);
    ASSERT_TRUE(liveView->wndManager());
    EXPECT_EQ(view->windowManager(), liveView->wndManager());
    EXPECT_TRUE(view->isRunning()) << "the 10 ms timer runs";

    // Without a camera the window is the 18-percent grey with the status text in its middle.
    QImage shot;
    const auto centredText = [&] {
        tick();
        shot = grab();
        const QRgb back = shot.pixel(2, 2);
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (std::abs(qRed(p) - qRed(back)) > 24)
                    box |= QRect(x, y, 1, 1);
            }
        return std::abs(qRed(back) - 117) <= 2 && !box.isEmpty() && std::abs(box.center().x() - 180) <= 4
               && std::abs(box.center().y() - 120) <= 4;
    };
    EXPECT_TRUE(waitUntil(centredText, 20000)) << "no centred status text over the back colour";
    saveScreenshot(view.get(), QStringLiteral("liveview_host"));

    // Hidden and shown again: the same surface; the second show only asks for a repaint.
    view->hide();
    repaintRequests = 0;
    ASSERT_TRUE(showAndWait(view.get()));
    EXPECT_EQ(view->displayWindow(), surface);
    tick();
    EXPECT_EQ(repaintRequests, 1);
}

// At rest (no camera: the back colour and the status text) the host paints the window
// itself, with no OpenGL view; once more is to be drawn (here the histogram overlay) the view
// is made, and it stays when the window rests again. Its drawing of the resting window is
// the host's painting of it: the same pixels, the text at the same place.
TEST_F(LiveViewHost, TheRestingWindowIsPaintedWithoutOpenGlAsTheViewDrawsIt)
{
    ASSERT_TRUE(showAndWait(view.get()));
    const std::shared_ptr<CCntLiveView> liveView = set->liveView();
    ASSERT_TRUE(liveView->wndManager());
    const auto textBox = [](const QImage& shot) {
        const QRgb back = shot.pixel(2, 2);
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (std::abs(qRed(shot.pixel(x, y)) - qRed(back)) > 24)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    QImage resting;
    ASSERT_TRUE(waitUntil(
        [&] {
            tick();
            resting = grab();
            return std::abs(qRed(resting.pixel(2, 2)) - 117) <= 2 && !textBox(resting).isEmpty();
        },
        20000))
        << "no status text over the back colour";
    EXPECT_FALSE(view->view()) << "an OpenGL view for the resting window";
    EXPECT_TRUE(view->paintsRestingPicture());
    EXPECT_EQ(view->frames, 0);

    const std::shared_ptr<CHistogramWidget> overlay = liveView->widget()->histogramWidget();
    ASSERT_TRUE(overlay);
    overlay->setVisible(true);
    liveView->needRedraw();
    ASSERT_TRUE(waitUntil(
        [&] {
            tick();
            return view->frames > 0;
        },
        20000))
        << "the overlay never got a view to draw it";
    ASSERT_TRUE(view->view());
    EXPECT_FALSE(view->paintsRestingPicture());

    overlay->setVisible(false);
    const int shown = view->frames;
    liveView->needRedraw();
    ASSERT_TRUE(waitUntil(
        [&] {
            tick();
            return view->frames > shown;
        },
        20000));
    EXPECT_TRUE(view->view()) << "the view goes again at rest";
    // The software renderer and the painter may round a blended pixel apart by one step.
    int worst = 256;
    QImage drawn;
    const bool same = waitUntil(
        [&] {
            tick();
            drawn = grab();
            if (drawn.size() != resting.size())
                return false;
            worst = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    const QRgb a = drawn.pixel(x, y), b = resting.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            return worst <= 2;
        },
        20000);
    saveScreenshot(view.get(), QStringLiteral("liveview_host_gl_rest"));
    EXPECT_TRUE(same) << "the view's drawing differs from the painted one by up to " << worst;
    EXPECT_EQ(textBox(drawn), textBox(resting));
}

TEST_F(LiveViewHost, FollowsTheControllersCursor)
{
    const std::shared_ptr<CCntLiveView> liveView = set->liveView();
    liveView->setCursor(CCntLiveView::crClosedHand);
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    liveView->setCursor(CCntLiveView::crArrow);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    view->changeCursor(CCntLiveView::crClosedHand);
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
}

// Each drawn cursor is read from its file as a cursor (not as a plain image), has a picture
// with both covered and clear pixels and its hot spot where a click acts, and is the one the
// host shows for its index; no two are the same, as they would be if a file were missing
// (the loader then hands out the picture it read before).
TEST_F(LiveViewHost, ShowsTheProgramsOwnCursorFiles)
{
    struct Case
    {
        CCntLiveView::Cursor cursor;
        const char* file;
        int hotX;
        int hotY;
    };
    const Case cases[] = {
        {CCntLiveView::crZoomIn, ":/images/mainwindow/cursors/zoom_in.cur", 12, 12},
        {CCntLiveView::crZoomOut, ":/images/mainwindow/cursors/zoom_out.cur", 12, 12},
        {CCntLiveView::crAutofocus, ":/images/mainwindow/cursors/AF2.cur", 15, 15},
        {CCntLiveView::crAutofocusRunning, ":/images/mainwindow/cursors/AF2_1.cur", 15, 15},
    };
    std::vector<QImage> pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        zqwidgets::CCursor file;
        ASSERT_EQ(file.loadCur(QString::fromLatin1(c.file)), 0);
        const QImage picture = file.image().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.size(), QSize(32, 32));
        int covered = 0;
        int clear = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const int alpha = qAlpha(picture.pixel(x, y));
                covered += alpha == 255;
                clear += alpha == 0;
            }
        EXPECT_GT(covered, 20);
        EXPECT_GT(clear, 20);
        EXPECT_EQ(file.hotSpotX(), c.hotX);
        EXPECT_EQ(file.hotSpotY(), c.hotY);

        const QCursor& shown = view->cursorFor(c.cursor);
        EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
        EXPECT_EQ(shown.hotSpot(), QPoint(c.hotX, c.hotY));
        EXPECT_EQ(shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32), picture);
        for (const QImage& other : pictures)
            EXPECT_NE(other, picture);
        pictures.push_back(picture);

        set->liveView()->setCursor(c.cursor);
        EXPECT_EQ(view->cursor().hotSpot(), QPoint(c.hotX, c.hotY));
    }
}

TEST_F(LiveViewHost, ClosingStopsTheControllersDisplayAndTheTickDrawsOnlyWithAutoredraw)
{
    ASSERT_TRUE(showAndWait(view.get()));
    ASSERT_TRUE(set->liveView()->wndManager());
    // The frames counted are the OpenGL view's: a resting window is painted without one.
    ASSERT_TRUE(view->ensureView());
    view->stop();
    EXPECT_FALSE(view->autoredraw());
    // The frames the show asked for are drawn first.
    const int shown = view->frames;
    view->needRedraw();
    ASSERT_TRUE(waitUntil([&] { return view->frames > shown; }, 20000));
    drain();
    const int before = view->frames;
    view->onUpdate();
    drain();
    EXPECT_EQ(view->frames, before) << "autoredraw is off after construction";
    view->enableAutoredraw(true);
    view->onUpdate();
    EXPECT_TRUE(waitUntil([&] { return view->frames > before; }, 20000));

    view->close();
    EXPECT_FALSE(set->liveView()->wndManager());
    EXPECT_FALSE(set->liveView()->displayWindow());
}

// A change asked for just before the host is resized reaches the screen, whether the host
// paints its resting window itself or has its OpenGL view: the resize draws nothing of its
// own outside the view's paint (a draw there goes to a buffer that is never shown, yet it
// counted the change as drawn, and no paint followed for it).
TEST_F(LiveViewHost, AChangeAskedForJustBeforeAResizeReachesTheScreen)
{
    ASSERT_TRUE(showAndWait(view.get()));
    for (const bool withView : {false, true}) {
        SCOPED_TRACE(withView ? "with the OpenGL view" : "painted at rest");
        if (withView) {
            ASSERT_TRUE(view->ensureView());
        }
        EXPECT_EQ(view->view() != nullptr, withView);
        const auto backIs = [&](int red) {
            tick();
            const QImage shot = grab();
            return std::abs(qRed(shot.pixel(2, 2)) - red) <= 2;
        };
        CSettings(false).setValue("Preferences/General/BackColor", ZQVariant(18));
        CPrefChangedEvent reset;
        set->liveView()->wndManager()->doEvent(&reset);
        ASSERT_TRUE(waitUntil([&] { return backIs(117); }, 20000)) << "the 18-percent grey never showed";
        drain();

        // A lighter back colour: the preferences' change asks the window for a frame.
        CSettings(false).setValue("Preferences/General/BackColor", ZQVariant(50));
        CPrefChangedEvent prefs;
        set->liveView()->wndManager()->doEvent(&prefs);
        // A resize that leaves the view's window its size: no exposure repaints the window.
        QResizeEvent resize(view->size(), view->size());
        QCoreApplication::sendEvent(view.get(), &resize);
        EXPECT_TRUE(waitUntil([&] { return backIs(186); }, 20000))
            << "the new back colour never reached the screen: " << qRed(grab().pixel(2, 2));
    }
}
