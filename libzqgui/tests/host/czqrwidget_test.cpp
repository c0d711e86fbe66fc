// The OpenGL host view: choosing render types, a view made on demand, the view's place in the
// widget, and the display window's surface size and density from the screen.
#include "support/hostsupport.h"

#include "host/czqrglview_linux.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QLayout>
#include <QOpenGLContext>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>

namespace {

class HostView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!ensureHostApplication(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(holdDisplay(&why)) << why;
    }

    // Shows the widget with an OpenGL 2 view until the view has its context.
    static void showWithView(CZqrWidget& widget, int width, int height)
    {
        widget.resize(width, height);
        ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, 20000));
        ASSERT_TRUE(waitUntil([&] { return widget.view()->context() != nullptr; }));
    }
};

} // namespace

TEST_F(HostView, RenderTypes)
{
    CZqrWidget widget;
    EXPECT_EQ(widget.renderType(), rtNone);
    EXPECT_FALSE(widget.displayWindow());

    // The same type again changes nothing.
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    {
        const auto display = widget.displayWindow();
        const auto view = widget.view();
        ASSERT_TRUE(display && view);
        EXPECT_EQ(display->renderType(), rtOpenGL2);
        EXPECT_TRUE(widget.setRenderType(rtOpenGL2));
        EXPECT_EQ(widget.displayWindow(), display);
        EXPECT_EQ(widget.view(), view);
        ASSERT_TRUE(widget.layout());
        EXPECT_EQ(widget.layout()->count(), 1);
        EXPECT_EQ(widget.layout()->itemAt(0)->widget(), view->container());
        EXPECT_EQ(widget.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    }

    // None releases both.
    QLayout* layout = widget.layout();
    EXPECT_TRUE(widget.setRenderType(rtNone));
    EXPECT_EQ(widget.renderType(), rtNone);
    EXPECT_FALSE(widget.displayWindow());
    EXPECT_FALSE(widget.view());
    EXPECT_EQ(layout->count(), 0);

    // Chosen again, the new view goes into the same layout, alone.
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    EXPECT_EQ(widget.layout(), layout);
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), widget.view()->container());

    // An unknown type leaves none.
    EXPECT_FALSE(widget.setRenderType(RenderType(2)));
    EXPECT_EQ(widget.renderType(), rtNone);
    EXPECT_FALSE(widget.displayWindow());
    EXPECT_FALSE(widget.view());
}

// A view on demand: the render type gives the display window alone, which has no backend and
// no valid context, shown or not; the view comes with ensureView(), shown at once in a shown
// widget, gets its context and hands the backend to the display window, and stays. Chosen
// again after none, the type again waits for ensureView().
TEST_F(HostView, AViewOnDemandIsMadeOnlyWhenAskedForAndStays)
{
    CZqrWidget widget;
    widget.setViewOnDemand(true);
    EXPECT_FALSE(widget.ensureView()) << "a view without a render type";
    widget.resize(200, 150);
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    const std::shared_ptr<CDisplayWindow> display = widget.displayWindow();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->renderType(), rtOpenGL2);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, 20000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(widget.view());
    EXPECT_FALSE(widget.layout());
    EXPECT_FALSE(display->provider());
    EXPECT_FALSE(display->gc().isValid());

    ASSERT_TRUE(widget.ensureView());
    const QPointer<CZqrGlView> view = widget.view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->container()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return view->context() != nullptr && display->provider() != nullptr; }));
    EXPECT_TRUE(display->gc().isValid());
    EXPECT_TRUE(widget.ensureView());
    EXPECT_EQ(widget.view(), view.data());
    EXPECT_EQ(widget.displayWindow(), display);

    EXPECT_TRUE(widget.setRenderType(rtNone));
    EXPECT_TRUE(view.isNull());
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    EXPECT_FALSE(widget.view());
    EXPECT_TRUE(widget.ensureView());
    EXPECT_TRUE(widget.view());
}

// The view has one owner, its window container: the host only watches it. A container that
// goes (deleted with its parent, or by Qt) takes the view along, and the host then has none.
TEST_F(HostView, TheContainerOwnsTheView)
{
    CZqrWidget widget;
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    const QPointer<CZqrGlView> view = widget.view();
    ASSERT_TRUE(view);
    QWidget* container = view->container();
    EXPECT_EQ(container->parentWidget(), &widget);
    delete container;
    EXPECT_TRUE(view.isNull());
    EXPECT_FALSE(widget.view());
    // The host lets go of nothing twice: choosing none, and its own end, find no view.
    EXPECT_TRUE(widget.setRenderType(rtNone));
}

// An expose, resize, update or paint that reaches the view while it has no platform window (a closing
// top-level window destroys it before its last events are handled) makes no context and
// draws nothing; once the window is shown again the view gets its context as usual.
TEST_F(HostView, AnExposeResizeOrPaintWithoutAPlatformWindowWaitsForOne)
{
    CZqrWidget widget;
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    const QPointer<CZqrGlView> view = widget.view();
    ASSERT_TRUE(view);
    ASSERT_FALSE(view->handle());
    QResizeEvent resize(QSize(64, 48), QSize());
    QCoreApplication::sendEvent(view.data(), &resize);
    QPaintEvent paint(QRect(0, 0, 64, 48));
    QCoreApplication::sendEvent(view.data(), &paint);
    QExposeEvent expose(QRegion(0, 0, 64, 48));
    QCoreApplication::sendEvent(view.data(), &expose);
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(view.data(), &update);
    EXPECT_FALSE(view->context()) << "a context was made for a window without a surface";
    ASSERT_NO_FATAL_FAILURE(showWithView(widget, 64, 48));
    EXPECT_TRUE(widget.view()->context()->isValid());
}

TEST_F(HostView, TheSurfaceFormatIsRgba8Depth24Stencil8DoubleBufferedGl21)
{
    CZqrWidget widget;
    ASSERT_NO_FATAL_FAILURE(showWithView(widget, 64, 48));
    const QSurfaceFormat format = widget.view()->context()->format();
    EXPECT_GE(format.redBufferSize(), 8);
    EXPECT_GE(format.alphaBufferSize(), 8);
    EXPECT_GE(format.depthBufferSize(), 24);
    EXPECT_GE(format.stencilBufferSize(), 8);
    EXPECT_GE(std::make_pair(format.majorVersion(), format.minorVersion()), std::make_pair(2, 1));
    // The view draws into the frame buffer of its own window, the one its context names.
    widget.view()->makeCurrent();
    EXPECT_EQ(widget.view()->defaultFramebufferObject(), widget.view()->context()->defaultFramebufferObject());
    EXPECT_TRUE(widget.displayWindow()->gc().isValid());
}

TEST_F(HostView, TheFirstDensityCheckGivesTheSizeInPixels)
{
    CZqrWidget widget;
    widget.resize(90, 70);
    ASSERT_TRUE(widget.setRenderType(rtOpenGL2));
    const auto display = widget.displayWindow();
    widget.checkScreenDensity(false);
    const float d = display->screenDensityFactor();
    EXPECT_FLOAT_EQ(d, float(widget.screen()->devicePixelRatio()));
    EXPECT_EQ(display->size().width(), int(90 * d));
    EXPECT_EQ(display->size().height(), int(70 * d));
    // The same screen again: nothing happens.
    display->onSurfaceSizeChanged(1, 1);
    widget.checkScreenDensity(false);
    EXPECT_EQ(display->size().width(), 1);
}

// The process runs again with Qt's scale factor 2 and the tests of HostDensityTwo, which
// skip otherwise.
TEST(HostDensity, ScaleFactorTwoDoublesTheDensityThePixelsAndTheInput)
{
    expectChildRunPasses("HostDensityTwo.*", {{"QT_SCALE_FACTOR", "2"}});
}

namespace {

// Logs the notifications the view gives its widget, in order.
class NotedWidget : public CZqrWidget
{
public:
    void resizeGL(int w, int h) override
    {
        CZqrWidget::resizeGL(w, h);
        notes.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void onScreenDensityChanged() override
    {
        notes.push_back("density " + std::to_string(int(displayWindow()->screenDensityFactor())));
    }
    void drawGL() override { ++frames; }
    void onCurrentMonitorChanged() override { notes.push_back("monitor"); }

    std::vector<std::string> notes;
    int frames = 0;
};

} // namespace

TEST_F(HostView, TheDensityComesBeforeTheSizeInPixelsAndTheFirstFrameKeepsTheMonitor)
{
    NotedWidget widget;
    ASSERT_NO_FATAL_FAILURE(showWithView(widget, 80, 60));
    ASSERT_TRUE(waitUntil([&] { return widget.frames > 0; }));
    const int d = int(widget.view()->devicePixelRatioF());
    ASSERT_GE(widget.notes.size(), 2u);
    EXPECT_EQ(widget.notes[0], "density " + std::to_string(d));
    EXPECT_EQ(widget.notes[1], "size " + std::to_string(80 * d) + "x" + std::to_string(60 * d));
    for (const std::string& note : widget.notes)
        EXPECT_NE(note, "monitor");
    EXPECT_EQ(widget.displayWindow()->size().width(), 80 * d);
}
