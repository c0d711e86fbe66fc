// Live view from a Nikon body on Wi-Fi (our PTP/IP test camera on loopback) through the
// real camera core: the user's entry connects, live view starts, the camera's frames come
// over the transport into the session's decoder, which decodes and analyses each one, and
// stopping live view or unplugging the camera leaves the core working; in a window, each
// decoded frame is shown by an image view on a desktop in the Qt host widget, with its
// histogram beside it, and the window's pixels are the camera's picture.
// Qt's keyword macros would rename the "slots" members of the test files compiled in one
// batch after this one.
#define QT_NO_KEYWORDS
#include "ccamera.h"
#include "ccameralv.h"
#include "cliveviewunpacker.h"
#include "core/csettings.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "zqimage.h"

#include "support/camerabench.h"
#include "support/jpegtools.h"
#include "support/nikonlvframes.h"
#include "support/shotdifference.h"
#include "support/ptpipresponder.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"
#include "widgets/cimageview.h"
#include "zqhistogram.h"

#include <gtest/gtest.h>


#include <atomic>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <set>

using namespace qrtest;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 424;
constexpr int kPictures = 8;
// The decoder's fast inverse transform and djpeg's exact one differ by a few levels; a
// wrong picture differs by almost 200.
constexpr int kDecoderTolerance = 8;
// Focus peaking paints what it marks in the highlight colour, scaled by the pixel's grey
// level in the channels the colour leaves at 0. With magenta, a marked pixel has red and
// blue at 255, which no pixel of the pictures has (their blue stays near 220 or 30).
constexpr uint8_t kMark[3] = {255, 0, 255};

int phaseOf(int picture)
{
    return 4 * picture;
}

// The pictures the camera cycles through, each with its squares moved, and what an
// independent decoder (djpeg) makes of each.
struct Pictures
{
    std::vector<std::vector<uint8_t>> jpeg;
    std::vector<std::vector<uint8_t>> rgb; // PPM pixels without the header

    bool make()
    {
        JpegTools tools;
        for (int i = 0; i < kPictures; ++i) {
            jpeg.push_back(tools.makeJpeg(kWidth, kHeight, 90, phaseOf(i), true));
            std::vector<uint8_t> ppm = tools.decode(jpeg.back());
            const size_t pixels = size_t(kWidth) * kHeight * 3;
            if (jpeg.back().empty() || ppm.size() < pixels) {
                return false;
            }
            rgb.emplace_back(ppm.end() - std::ptrdiff_t(pixels), ppm.end());
        }
        return true;
    }
};

// How a decoded picture compares with one of the camera's pictures as djpeg decodes it.
// Focus peaking paints the pixels it marks in the highlight colour; every other pixel must
// be the reference's within the two JPEG decoders' tolerance.
struct Comparison
{
    bool comparable = false;
    int worst = 0;        // largest difference outside the marked pixels
    int marked = 0;       // pixels in the highlight colour
    int markedOffEdge = 0; // marked pixels farther than 2 from an edge of the squares
};

Comparison compare(ZQImage& image, const std::vector<uint8_t>& reference, int phase)
{
    Comparison c;
    if (image.m_width != kWidth || image.m_height != kHeight || image.m_channels < 3 || image.m_bytesPerSample != 1 ||
        !image.LockData(ZQDataLock::Read, 10.0)) {
        return c;
    }
    c.comparable = true;
    const auto nearEdge = [](int v) { return v % 16 <= 2 || v % 16 >= 14; };
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = image.PixelAddress(0, y);
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = row + x * image.m_channels;
            if (p[0] == kMark[0] && p[2] == kMark[2]) {
                ++c.marked;
                if (!nearEdge(x + phase) && !nearEdge(y)) {
                    ++c.markedOffEdge;
                }
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(int(p[k]) - int(reference[(size_t(y) * kWidth + x) * 3 + k]));
                c.worst = std::max(c.worst, d);
            }
        }
    }
    image.UnlockData(ZQDataLock::Read);
    return c;
}

class LiveView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!JpegTools::available()) {
            GTEST_SKIP() << "cjpeg/djpeg are not installed";
        }
        ASSERT_TRUE(pictures.make());
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.setLiveViewFrame([this](uint32_t n) {
            return nikonNewFrame(nikonWholeFrame(kWidth, kHeight), 384, pictures.jpeg[n % kPictures]);
        });
        ASSERT_TRUE(camera.start(kCameraAddress, 0));
        CServerList::setWifiSsidSource([] { return CString(); });
        bench = std::make_unique<BenchCore>(Rail::None);
        ASSERT_TRUE(bench->ok());
    }

    void TearDown() override
    {
        frameSlot = CSlot();
        deliveredSlot = CSlot();
        bench.reset();
        camera.stop();
        CServerList::setWifiSsidSource(CServerList::SsidSource());
    }

    // The user adds the camera's entry and selects it; its session starts.
    void connectCamera()
    {
        CServerListInfo entry;
        node = bench->addNikonEntry(camera, CByteArray("QuorvanBench0002", 16), entry);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(bench->connect(*node));
        ASSERT_EQ(bench->list->currentCameraInfo(), node);
        unpacker = node->session()->lvUnpacker();
        ASSERT_NE(unpacker, nullptr);
        unpacker->setEnableDetectFocus(true);
        unpacker->setFocusHighlightColor(kMark[0], kMark[1], kMark[2]);
        frameSlot = unpacker->signal_imageCreated().connect([this] { ++decoded; });
        deliveredSlot =
            node->session()->signalDownloadedLV().connect([this](const CCameraLV::LiveViewInfo&) { ++delivered; });
    }

    std::shared_ptr<CCameraLV> liveView() const { return node->camera()->liveView(); }

    // Which of the camera's pictures the decoder's newest image is, checked against djpeg's
    // pixels: its index, or -1 when it matches none. Marks outside the squares' edges
    // are counted into `strayMarks`, marks on them into `marks`.
    int newestPicture()
    {
        std::lock_guard<CMutex> lock(unpacker->mutexImages());
        if (unpacker->images().empty()) {
            return -1;
        }
        const std::shared_ptr<ZQImage> image = unpacker->images().back().image.zqImage();
        if (!image) {
            return -1;
        }
        for (int i = 0; i < kPictures; ++i) {
            const Comparison c = compare(*image, pictures.rgb[size_t(i)], phaseOf(i));
            if (c.comparable && c.worst <= kDecoderTolerance) {
                marks += c.marked;
                strayMarks += c.markedOffEdge;
                return i;
            }
        }
        return -1;
    }

    Pictures pictures;
    PtpIpResponder camera;
    std::unique_ptr<BenchCore> bench;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<CLiveViewUnpacker> unpacker;
    std::atomic<int> decoded{0};
    std::atomic<int> delivered{0}; // frames the session handed to the decoder
    long marks = 0;
    long strayMarks = 0;
    CSlot frameSlot;
    CSlot deliveredSlot;
};

} // namespace

TEST_F(LiveView, FramesFromTheCameraAreDecodedAsTheCameraSentThemUntilStopped)
{
    connectCamera();
    if (HasFatalFailure())
        return;
    const std::shared_ptr<CCameraLV> lv = liveView();
    ASSERT_NE(lv, nullptr);
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(bench->tickUntil([&] { return lv->isStarted(); }));
    EXPECT_TRUE(camera.liveViewOn());

    // Frames keep coming, and every decoded one is one of the camera's pictures.
    std::set<int> seen;
    int unmatched = 0;
    int lastDecoded = 0;
    ASSERT_TRUE(bench->tickUntil([&] {
        if (decoded.load() != lastDecoded) {
            lastDecoded = decoded.load();
            const int which = newestPicture();
            if (which < 0) {
                ++unmatched;
            } else {
                seen.insert(which);
            }
        }
        return decoded.load() >= 20 && seen.size() >= 3;
    })) << decoded.load() << " frames decoded, " << seen.size() << " pictures seen";
    EXPECT_EQ(unmatched, 0);
    EXPECT_GE(camera.liveViewFramesSent(), 20u);
    // Focus peaking marked the squares' sharp edges, and nothing in the smooth gradients.
    EXPECT_GT(marks, 0);
    EXPECT_EQ(strayMarks, 0) << "of " << marks << " marks";

    ASSERT_TRUE(lv->stopLiveView());
    ASSERT_TRUE(bench->tickUntil([&] { return !lv->isStarted() && !camera.liveViewOn(); }));
    // No frame is asked for once live view is off.
    const size_t sent = camera.liveViewFramesSent();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    bench->tickUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(camera.liveViewFramesSent(), sent);
}

TEST_F(LiveView, UnpluggingTheCameraDuringLiveViewEndsItAndThePluggedInCameraStartsAgain)
{
    connectCamera();
    if (HasFatalFailure())
        return;
    std::shared_ptr<CCameraLV> lv = liveView();
    ASSERT_NE(lv, nullptr);
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(bench->tickUntil([&] { return lv->isStarted() && decoded.load() >= 3; }));

    // The camera goes away with its sockets closed, in the middle of live view.
    const uint16_t port = camera.port();
    camera.stop();
    ASSERT_TRUE(bench->tickUntil([&] { return bench->list->currentCamera() == nullptr; }));
    lv.reset();
    // The decoder works on a thread of its own: it may still finish the frame it is
    // decoding and then the one waiting in its single slot, both received before the
    // camera went, and a frame whose last bytes came in just before the connection closed
    // may still be on its way to it. Nothing else may follow.
    const int decodedBefore = decoded.load();
    const int deliveredBefore = delivered.load();
    for (int i = 0; i < 50; ++i) {
        bench->tick();
    }
    const int deliveredAfter = delivered.load() - deliveredBefore;
    EXPECT_LE(deliveredAfter, 1) << "frames handed to the decoder after the camera went";
    EXPECT_LE(decoded.load() - decodedBefore, 2 + deliveredAfter) << "frames decoded after the camera went";

    // Plugged in again at the same address, the user's entry connects it once more and its
    // live view runs as before.
    ASSERT_TRUE(camera.start(kCameraAddress, port));
    frameSlot = CSlot();
    ASSERT_TRUE(bench->connect(*node));
    node = bench->list->currentCameraInfo();
    unpacker = node->session()->lvUnpacker();
    ASSERT_NE(unpacker, nullptr);
    decoded = 0;
    frameSlot = unpacker->signal_imageCreated().connect([this] { ++decoded; });
    lv = liveView();
    ASSERT_NE(lv, nullptr);
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(bench->tickUntil([&] { return lv->isStarted() && decoded.load() >= 3; }));
    ASSERT_TRUE(lv->stopLiveView());
    ASSERT_TRUE(bench->tickUntil([&] { return !lv->isStarted(); }));
}

namespace {

constexpr int kHistogramWidth = 256;
constexpr int kHistogramHeight = 128;

// The window half: the same camera and core, and a window with an image view the frame's
// size and a second one with the frame's histogram to its right. It runs in a process of
// its own, which owns the Qt application and the display.
class LiveViewInWindow : public LiveView
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of LiveViewWindow";
        std::string why;
        if (!ensureHostApplication(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(holdDisplay(&why)) << why;
        LiveView::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        host = std::make_unique<TestHost>();
        host->resize(kWidth + kHistogramWidth, kHeight);
        host->move(20, 20);
        ASSERT_TRUE(host->setRenderType(rtOpenGL2));
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        desktop = wm->createDesktop();
        // A root filling the window holds the two views, as a window's widget tree does.
        root = std::make_shared<CWidget>();
        root->init();
        root->setGeometry(CGuiRect(0, 0, kWidth + kHistogramWidth, kHeight, 1.0f));
        root->setBackgroundColor(CColorf(0, 0, 0, 1));
        desktop->addWidget(root);
        view = std::make_shared<CImageView>();
        view->init();
        view->setClearColor(CColorf(0, 0, 0, 1));
        view->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        root->children().addChild(view);
        histogramView = std::make_shared<CImageView>();
        histogramView->init();
        histogramView->setClearColor(CColorf(0, 0, 0, 1));
        histogramView->setGeometry(CGuiRect(kWidth, 0, kWidth + kHistogramWidth, kHistogramHeight, 1.0f));
        root->children().addChild(histogramView);
        host->setWindowManager(wm);
        host->show();
        ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
    }

    void TearDown() override
    {
        if (host)
            host->stop();
        host.reset();
        LiveView::TearDown();
    }

    // One turn of the program's loop: the core's tick, then, when the decoder has a new
    // frame, the frame and its histogram handed to the views, then a drawn frame. True
    // when a new frame was handed over.
    bool turn()
    {
        bench->tick();
        bool fresh = false;
        if (decoded.load() != shownDecodes) {
            shownDecodes = decoded.load();
            std::lock_guard<CMutex> lock(unpacker->mutexImages());
            if (!unpacker->images().empty()) {
                const CLiveViewUnpacker::IMAGE& newest = unpacker->images().back();
                shown = CPixelBuffer(newest.image);
                view->setImage(shown);
                if (view->isFitToWindow()) {
                    // Fitted, the layout keeps half a pixel round the frame; at 1:1 from the
                    // corner every pixel of the frame is one of the window's.
                    view->setScale(1.0f);
                    view->setStartPoint(CPointx<float>(0.0f, 0.0f));
                }
                if (newest.histogram) {
                    drawHistogram(*newest.histogram);
                }
                fresh = true;
            }
        }
        host->onUpdate();
        QCoreApplication::processEvents();
        return fresh;
    }

    void drawHistogram(const ZQHistogram& histogram)
    {
        auto graph = std::make_shared<ZQImage>();
        graph->Create(kHistogramWidth, kHistogramHeight, ZQIDF_RGB8, true);
        graph->LockData(ZQDataLock::Write, 10.0);
        for (int y = 0; y < kHistogramHeight; ++y) {
            std::memset(graph->PixelAddress(0, y), 255, size_t(kHistogramWidth) * 3);
        }
        graph->UnlockData(ZQDataLock::Write);
        histogramDrawn = histogram.Draw(graph.get(), 0, 0, 0, 0, 255, true, 1.0, 0);
        ZQImageFile file{graph};
        histogramPicture = CPixelBuffer(file);
        histogramView->setImage(histogramPicture);
        if (histogramView->isFitToWindow()) {
            histogramView->setScale(1.0f);
            histogramView->setStartPoint(CPointx<float>(0.0f, 0.0f));
        }
    }

    QImage grab() const
    {
        return host->grab();
    }

    std::unique_ptr<TestHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CWidget> root;
    std::shared_ptr<CImageView> view;
    std::shared_ptr<CImageView> histogramView;
    CPixelBuffer shown;
    CPixelBuffer histogramPicture;
    bool histogramDrawn = false;
    int shownDecodes = 0;
};

} // namespace

TEST(LiveViewWindow, FramesFromTheCameraAreShownAsSentUntilTheCameraGoes)
{
    expectChildRunPasses("LiveViewInWindow.*", {});
}

TEST_F(LiveViewInWindow, FramesFromTheCameraAreShownAsSentUntilTheCameraGoes)
{
    connectCamera();
    if (HasFatalFailure())
        return;
    std::shared_ptr<CCameraLV> lv = liveView();
    ASSERT_NE(lv, nullptr);
    ASSERT_TRUE(lv->startLiveView());
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return lv->isStarted();
    }, 60000));

    // Each frame handed to the view is, in the window, the decoded frame with its peaking
    // marks, and the decoded frame is one of the camera's pictures.
    int framesShown = 0;
    int wrongInWindow = 0;
    int notTheCameras = 0;
    std::set<int> pictures;
    ASSERT_TRUE(waitUntil([&] {
        if (!turn())
            return false;
        const int which = newestPicture();
        if (which < 0) {
            ++notTheCameras;
            return false;
        }
        // Drawn on the next turn at the latest; the window is read once it shows it.
        QImage shot;
        const bool shows = waitUntil([&] {
            host->onUpdate();
            shot = grab();
            return largestDifference(shot, 0, shown) <= 2;
        }, 5000);
        if (!shows) {
            ++wrongInWindow;
            return false;
        }
        ++framesShown;
        pictures.insert(which);
        return framesShown >= 20 && pictures.size() >= 3;
    }, 120000)) << framesShown << " frames shown, " << pictures.size() << " pictures, " << wrongInWindow
                 << " not as decoded in the window, " << notTheCameras << " not the camera's";
    EXPECT_EQ(wrongInWindow, 0);
    EXPECT_EQ(notTheCameras, 0);
    EXPECT_GT(marks, 0) << "focus peaking marked the squares' edges";
    EXPECT_EQ(strayMarks, 0);

    // The histogram is drawn beside the frame: the window shows the graph.
    ASSERT_TRUE(histogramDrawn);
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        host->onUpdate();
        shot = grab();
        return largestDifference(shot, kWidth, histogramPicture) <= 2;
    }, 5000)) << "the histogram is not beside the frame; picture " << histogramPicture.width() << "x" << histogramPicture.height() << " ch " << histogramPicture.numChannels() << " empty " << histogramPicture.isEmpty();

    if (const char* folder = std::getenv("QR_GUI_SHOTS"))
        shot.save(QString(folder) + "/liveview_window.png");

    // Stopped, the window keeps drawing what it showed last.
    ASSERT_TRUE(lv->stopLiveView());
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !lv->isStarted();
    }, 60000));

    // The camera goes away; the window goes on drawing.
    camera.stop();
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return bench->list->currentCamera() == nullptr;
    }, 60000));
    lv.reset();
    // The window still answers: a new picture handed to a view reaches the screen, and
    // the last frame stays where it was.
    histogramPicture = CPixelBuffer();
    histogramPicture.create(kHistogramWidth, kHistogramHeight, 24, 3);
    for (int y = 0; y < kHistogramHeight; ++y) {
        std::memset(histogramPicture.scanline(y), 0x40, size_t(kHistogramWidth) * 3);
    }
    histogramView->setImage(histogramPicture);
    ASSERT_TRUE(waitUntil([&] {
        turn();
        shot = grab();
        return largestDifference(shot, kWidth, histogramPicture) <= 2;
    }, 20000)) << "the window stopped drawing";
    EXPECT_LE(largestDifference(shot, 0, shown), 2) << "the last frame stays in the window";
}
