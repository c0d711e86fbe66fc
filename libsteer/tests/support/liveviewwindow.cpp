// Qt's keyword macros would rename the "slots" members of the files compiled in one batch
// after this one.
#ifndef QT_NO_KEYWORDS
#define QT_NO_KEYWORDS
#endif
#include "support/liveviewwindow.h"

#include "ccamera.h"
#include "ccameralv.h"
#include "common/cguicreator.h"
#include "controllers/ccntcore.h"
#include "core/csettings.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "render/cdisplaywindow.h"
#include "widgets/cimageview.h"
#include "windowmanager/cwindowmanager.h"

#include "support/jpegtools.h"
#include "support/nikonlvframes.h"

#include <QCoreApplication>
#include <QTest>
#include <QTouchDevice>

#include <algorithm>
#include <cstdlib>

namespace qrtest {

namespace {

int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

int largestDifferenceAt(const QImage& shot, const QImage& picture, const QPoint& corner)
{
    int worst = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int sx = corner.x() + x, sy = corner.y() + y;
            if (sx < 0 || sy < 0 || sx >= shot.width() || sy >= shot.height())
                return 255;
            worst = std::max(worst, channelDifference(shot.pixel(sx, sy), picture.pixel(x, y)));
        }
    return worst;
}

QTouchDevice* touchScreen()
{
    // Held here for the process: Qt frees its devices only with the application.
    static QTouchDevice* const device = QTest::createTouchDevice(QTouchDevice::TouchScreen);
    return device;
}

void LiveViewHost::drawGL()
{
    ++frames;
    if (const std::shared_ptr<CCntLiveView> c = controller.lock())
        c->onRedraw();
}

std::shared_ptr<CCntLiveViewWidget> liveViewWidgetFromDescription()
{
    CWindowManager::registerAllWidgets();
    CCntLiveViewWidget::registerInFabric();
    CGuiCreator::setPathToXml("#/src/xml/");
    return std::dynamic_pointer_cast<CCntLiveViewWidget>(CGuiCreator::createWidgetFromFile("#/src/xml/liveview.xml"));
}

void startLiveViewRuntime(std::unique_ptr<CoreRuntime>& runtime, std::shared_ptr<CControllersRemote>& root,
                          std::shared_ptr<CCntLiveView>& liveView)
{
    runtime = std::make_unique<CoreRuntime>();
    {
        CSettings ini(false);
        ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(true));
        // 1:1, so that the window's pixels are the picture's.
        ini.setValue("Preferences/General/LiveViewDisplay", ZQVariant(2));
    }
    root = runtime->createRootSet();
    ASSERT_TRUE(root);
    liveView = root->liveView();
    ASSERT_TRUE(liveView);
}

void showLiveViewWindow(const std::shared_ptr<CCntLiveView>& liveView, int size, std::unique_ptr<LiveViewHost>& host,
                        CSlot& redrawSlot, std::shared_ptr<CCntLiveViewWidget>& widget)
{
    host = std::make_unique<LiveViewHost>();
    host->controller = liveView;
    host->resize(size, size);
    host->move(20, 20);
    ASSERT_TRUE(host->setRenderType(rtOpenGL2));
    // The host window's calling order on its first show.
    liveView->setDisplayWindow(host->displayWindow());
    liveView->onSurfaceSizeChanged(CSizex<int>(size, size));
    liveView->needRedraw();
    host->setWindowManager(liveView->wndManager());
    LiveViewHost* shown = host.get();
    redrawSlot = liveView->signal_NeedRedraw().connect(std::function<void()>([shown] { shown->needRedraw(); }));
    host->start();
    host->show();
    ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
    widget = liveView->widget();
    ASSERT_TRUE(widget) << "liveview.xml gave no live-view widget";
    ASSERT_TRUE(widget->imageView());
}

void LiveViewWindow::SetUp()
{
    if (!isChildRun())
        GTEST_SKIP() << "runs in a child process of its own";
    if (!JpegTools::available())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    std::string why;
    if (!ensureHostApplication(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(holdDisplay(&why)) << why;
    JpegTools tools;
    for (int i = 0; i < m_pictures; ++i) {
        // Each picture's pattern is shifted from the last one's, so that one cannot pass for
        // another.
        jpeg.push_back(tools.makeJpeg(kWidth, kHeight, 92, 8 * i, true));
        const QImage picture = imageFromPpm(tools.decode(jpeg.back()), kWidth, kHeight);
        ASSERT_FALSE(picture.isNull()) << "djpeg gave fewer pixels than the picture has";
        m_references.push_back(picture);
    }

    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    if (m_zoom)
        camera.addLiveViewZoom();
    camera.setLiveViewFrame([this](uint32_t n) {
        NikonLvBlock block = nikonWholeFrame(kWidth, kHeight);
        block.rotation = frameRotation.load();
        if (m_zoom && camera.propertyValue(0xD1A3) != 0) {
            // Zoomed: the frame is a part of a larger sensor picture, centred where the
            // camera was last told to put its area.
            block.picWidth = kZoomedWidth;
            block.picHeight = kZoomedHeight;
            const QPoint area = lastAfArea();
            block.x = uint16_t(std::max(0, area.x()));
            block.y = uint16_t(std::max(0, area.y()));
        }
        block.focusDriving = focusDriving.load() ? 1 : 0;
        return nikonNewFrame(block, 384, jpeg[holdFirstPicture.load() ? 0 : n % jpeg.size()]);
    });
    ASSERT_TRUE(camera.start(kCameraAddress, 0));

    startLiveViewRuntime(runtime, root, liveView);
    if (HasFatalFailure())
        return;
    showLiveViewWindow(liveView, kWindow, host, redrawSlot, widget);
}

void LiveViewWindow::TearDown()
{
    redrawSlot = CSlot();
    if (liveView)
        liveView->stop();
    if (host)
        host->stop();
    host.reset();
    widget.reset();
    liveView.reset();
    root.reset();
    runtime.reset();
    camera.stop();
}

void LiveViewWindow::turn()
{
    runtime->core->onUpdate();
    host->onUpdate();
    QCoreApplication::processEvents();
}

bool LiveViewWindow::turnUntil(const std::function<bool()>& done, int ms)
{
    return waitUntil(
        [&] {
            turn();
            return done();
        },
        ms);
}

void LiveViewWindow::connect()
{
    ASSERT_TRUE(runtime->connectCamera(camera));
    ASSERT_TRUE(turnUntil([&] { return liveViewRunning(); })) << "live view did not start with the session";
    // The program that started live view goes on after the first frames (a loaded machine
    // shows them well before it ends), and while it runs the runner refuses a zoom, an
    // autofocus at a point or a shot: the tests act once it has ended, as the user can.
    const std::shared_ptr<CProgramRunner> runner = runtime->cameraNode->runner();
    ASSERT_TRUE(runner);
    ASSERT_TRUE(turnUntil([&] { return !runner->isRunningProgram(); }))
        << "the program that started live view did not end";
}

bool LiveViewWindow::liveViewRunning() const
{
    const std::shared_ptr<CCamera> c = runtime->factory->deviceList->currentCamera();
    const std::shared_ptr<CCameraLV> lv = c ? c->liveView() : nullptr;
    return lv && lv->isStarted();
}

void LiveViewWindow::save(const QImage& shot, const char* name)
{
    if (const char* folder = std::getenv("QR_GUI_SHOTS"))
        shot.save(QString(folder) + "/" + name);
}

bool LiveViewWindow::showsLivePicture(const QImage& shot, int tolerance) const
{
    const QPoint corner = pictureCorner();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (largestDifferenceAt(shot, m_references.front(), corner + QPoint(dx, dy)) <= tolerance)
                return true;
    return false;
}

QPoint LiveViewWindow::lastAfArea(size_t* count) const
{
    QPoint last(-1, -1);
    size_t n = 0;
    for (const PtpIpResponder::Request& r : camera.requests())
        if (r.code == 0x9205 && r.params.size() >= 2) {
            last = QPoint(int(r.params[0]), int(r.params[1]));
            ++n;
        }
    if (count)
        *count = n;
    return last;
}

size_t LiveViewWindow::requestCount(uint16_t code) const
{
    const std::vector<PtpIpResponder::Request> requests = camera.requests();
    return size_t(std::count_if(requests.begin(), requests.end(), [code](const auto& r) { return r.code == code; }));
}

} // namespace qrtest
