// Live view in a window, end to end: frames per second, and for each frame the time from its
// last byte at the transport to its pixels in the window, against a bare decode, upload and
// draw of the same frames in the same run.
//
// Live side, the real stack: the camera core as the program starts it (device list, server
// list, the user's entry for a Nikon body on Wi-Fi) reaches our PTP/IP test camera over
// loopback; its live view runs; the session's decoder decodes and analyses each frame on its
// own thread; the main loop (the core's tick, the host's tick, Qt's events, as fast as they
// go) hands the newest decoded frame to an image view at 1:1 on a desktop in the Qt host
// widget. A frame's time starts when the test camera has written the last byte of the
// frame's GetLiveViewImage data phase to its socket, and ends when the host's OpenGL view
// (a window of its own) reports (frameSwapped) that the first paint after the hand-over
// has been swapped to its X window: the frame's pixels are in the window then.
// A frame the decoder replaced before it was drawn is counted as dropped, not timed.
//
// Bare side: the same JPEG bytes, decoded by the live view's own decoder
// (CLiveViewUnpacker::unpackLiveViewFrame), handed to a bare QOpenGLWidget that uploads the
// pixels into one texture and draws one quad; timed from before the decode to that widget's
// frameSwapped. No transport, no core, no analysis, no widget toolkit.
//
// The camera's 16 pictures (1024 x 680, 4:2:2, quality 85) are encoded once before the run,
// each carrying its number in a band of black and white blocks, so the bench knows which
// picture a decoded frame is and so which of the camera's frames it was (the core asks for
// one frame at a time, so the newest frame sent with that picture). The two sides run in
// rounds of 60 timed frames each, their order swapped from round to round; live view is
// started and stopped within each live turn, so neither side runs beside the other. Both
// windows lie at the same place and the side whose turn it is raises its own, so each draws
// whole on any screen that holds one frame. After each round's timed turns a checking turn
// of each side reads back every frame it shows (20 a round, 100 in all), from the X server
// at the swap that showed the frame, before a later paint can change the window: the live
// window must be the frame the view took, at 1:1; the bare widget then shows the same
// pictures, read back the same way, which must be its own decode and agree with the live
// window within a JPEG tolerance, so both sides did the same work. Nothing is timed there.
//
// Screen side (BM_LiveViewScreen), in place of the live side: the program's live-view
// screen. The same camera reaches the core runtime with the root controller set; the
// live-view controller builds its window (the live-view widget from its description, the
// histogram overlay shown) in the host, and the widget takes the decoder's newest frame at
// its paint, at 1:1 without a grid. A frame's time ends at the swap of the paint that took it.
// The read-back leaves out the histogram overlay's area, which lies over the picture.
//
// Both live sides run with focus peaking on, as a photographer focusing by eye sees the
// screen (there through the widget's switch, which reaches the session's decoder; in the
// image view set on the decoder itself): their frames carry highlights, so the
// read-back checks that every pixel of the frame the view took is either the bare decode's
// own or the highlight of it, and compares the two windows everywhere else. The median share
// of highlighted pixels is "peaking_share_med"; a run where peaking painted nothing fails.
//
// The screen side asks the widget for its frames' signal on every turn: the event triggers
// switch it off at their first tick after a session starts without motion detection.
//
// Counters: fps and median and p99 in ms for each side (the live fps counts frames that
// reached the window per second of the live turns; the bare fps is one over its mean frame
// time), their ratios, the live frames dropped, the live median split where the decoder
// signals its frame and where the main loop hands it to the view (last byte to decoded,
// decoded to handed over, handed over to drawn), the host's paints per shown frame, and the
// largest difference between the two windows' pixels, and how many frames of each side were
// read back.
//
// Run from a build without sanitizers under an X server whose screen holds one frame (at
// least 1024 x 680), for example:
//   Xvfb :150 -screen 0 1600x1200x24 -nolisten tcp &
//   DISPLAY=:150 LIBGL_ALWAYS_SOFTWARE=1 build/rel/bin/liveview_window_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "ccamera.h"
#include "ccameralv.h"
#include "ptp/ccameralvptp.h"
#include "cliveviewunpacker.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "host/csyswidget.h"
#include "host/czqrglview_linux.h"
#include "widgets/cimageview.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"
#include "zqimagefile.h"

#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "controllers/remote/liveview/chistogramwidget.h"
#include "core/csettings.h"

#include "support/camerabench.h"
#include "support/cntcorefixture.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"
#include "support/shotdifference.h"
#include "support/steerfixture.h"

#include "windowbench.h"

#include <turbojpeg.h>

#include <QImage>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using benchsupport::BareWidget;
using benchsupport::ensureApplication;
using benchsupport::spinUntil;
using Clock = std::chrono::steady_clock;
using namespace qrtest;

constexpr int kWidth = 1024;
constexpr int kHeight = 680;
constexpr int kPictures = 16;
constexpr int kRounds = 5;
constexpr int kFramesPerRound = 60; // timed frames of each side per round: 300 in all
constexpr int kWarmUpFrames = 3;    // shown but not timed at the start of each live turn
constexpr int kCheckedFrames = 20;  // frames of each side read back per round: 100 in all
// The picture number's band: kIdBits blocks for the bits, then as many for their
// complements, each kIdBlock pixels square along the top edge.
constexpr int kIdBits = 4;
constexpr int kIdBlock = 32;
// Both sides decode with the same decoder and draw at 1:1; a few levels allow for texture
// sampling. A different picture differs by far more.
constexpr int kSameDecodeTolerance = 2;
constexpr int kJpegTolerance = 8;

// The camera's pictures as its JPEG engine made them, and what our decoder makes of them.
struct Pictures
{
    std::vector<std::vector<uint8_t>> jpeg;

    bool make()
    {
        tjhandle encoder = tjInitCompress();
        if (!encoder)
            return false;
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        bool ok = true;
        for (int n = 0; n < kPictures && ok; ++n) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                    const int block = x / kIdBlock;
                    if (y < kIdBlock && block < 2 * kIdBits) {
                        const bool bit = ((n >> (block % kIdBits)) & 1) != (block >= kIdBits);
                        p[0] = p[1] = p[2] = bit ? 255 : 0;
                        continue;
                    }
                    const bool square = (((x + 5 * n) / 24 + y / 24) % 2) != 0;
                    p[0] = uint8_t(x * 255 / (kWidth - 1));
                    p[1] = uint8_t(y * 255 / (kHeight - 1));
                    p[2] = uint8_t(square ? 200 : 50);
                }
            }
            unsigned char* out = nullptr;
            unsigned long size = 0;
            ok = tjCompress2(encoder, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_422, 85,
                             TJFLAG_ACCURATEDCT) == 0;
            if (ok)
                jpeg.emplace_back(out, out + size);
            tjFree(out);
        }
        tjDestroy(encoder);
        return ok;
    }

    // The Nikon test camera on loopback serves the pictures in turn as its live-view frames,
    // kept in `frames`, which must outlive the camera's serving.
    bool serve(PtpIpResponder& camera, std::vector<std::vector<uint8_t>>& frames) const
    {
        frames.clear();
        frames.reserve(kPictures);
        for (const std::vector<uint8_t>& picture : jpeg)
            frames.push_back(nikonNewFrame(nikonWholeFrame(kWidth, kHeight), 384, picture));
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.setLiveViewFrame([&frames](uint32_t n) { return frames[n % kPictures]; });
        return camera.start(kCameraAddress, 0);
    }
};

// The picture number a decoded frame or a window's pixels carry, read from the band's block
// centres; -1 when the band is not there (a bit and its complement agree).
template <typename Pixel>
int pictureNumber(const Pixel& pixel)
{
    int n = 0;
    for (int bit = 0; bit < kIdBits; ++bit) {
        const bool one = pixel(bit * kIdBlock + kIdBlock / 2, kIdBlock / 2) > 127;
        const bool complement = pixel((bit + kIdBits) * kIdBlock + kIdBlock / 2, kIdBlock / 2) > 127;
        if (one == complement)
            return -1;
        n |= int(one) << bit;
    }
    return n;
}

int pictureNumber(const CPixelBuffer& frame)
{
    if (frame.width() < 2 * kIdBits * kIdBlock || frame.height() < kIdBlock || frame.numChannels() < 3)
        return -1;
    return pictureNumber([&](int x, int y) { return int(frame.scanline(y)[size_t(x) * size_t(frame.numChannels()) + 1]); });
}

int pictureNumber(const ZQImageFile& frame)
{
    if (!frame.isCreated() || frame.width() < 2 * kIdBits * kIdBlock || frame.height() < kIdBlock || frame.numChannels() < 3)
        return -1;
    return pictureNumber([&](int x, int y) { return int(frame.scanline(y)[size_t(x) * size_t(frame.numChannels()) + 1]); });
}

int pictureNumber(const QImage& shot)
{
    if (shot.width() < 2 * kIdBits * kIdBlock || shot.height() < kIdBlock)
        return -1;
    return pictureNumber([&](int x, int y) { return qGreen(shot.pixel(x, y)); });
}

// The largest difference between two window shots over the picture's area; 255 when either
// is too small.
int largestDifference(const QImage& a, const QImage& b)
{
    if (a.width() < kWidth || a.height() < kHeight || b.width() < kWidth || b.height() < kHeight)
        return 255;
    int worst = 0;
    for (int y = 0; y < kHeight; ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < kWidth; ++x)
            worst = std::max({worst, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                              std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
    }
    return worst;
}

// A window's pixels as the X server holds them.
QImage grabWindow(QWidget& window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = size_t(std::ceil(p * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// The host widget that counts the frames it draws (paints of its GL view) and notes, at each
// swap of its window, how many paints the window then showed and when; `onSwap` runs right
// after, before any later paint can change the window.
class SwapWatchingHost : public benchsupport::CountingHost
{
public:
    void watchSwaps()
    {
        QObject::connect(view(), &CZqrGlView::frameSwapped, view(), [this] {
            swappedDraws = frames;
            swappedAt = Clock::now();
            if (onSwap)
                onSwap();
        });
    }
    int swappedDraws = 0;
    Clock::time_point swappedAt;
    std::function<void()> onSwap;
};

// A frame read back: its picture number, the window as the X server held it right after the
// swap that showed the frame, and the frame's decoded pixels.
struct Checked
{
    int picture = -1;
    QImage shot;
    CPixelBuffer frame;
};

// A frame that reached the window: when its last byte left the camera, when the decoder
// signalled it, when it was handed to the view, when its paint was swapped to the window.
struct Shown
{
    Clock::time_point lastByteAt;
    Clock::time_point decodedAt;
    Clock::time_point handedAt;
    Clock::time_point drawnAt;
    int draws = 0; // the host's paints the window showed then
    std::optional<Checked> check; // in a checking turn, the window as that swap left it
};

// What a live side measures, and its turn of timed frames.
class FrameTimes
{
public:
    virtual ~FrameTimes() = default;

    std::vector<double> latencies;
    std::vector<double> toDecoded;
    std::vector<double> decodedToHanded;
    std::vector<double> handedToDrawn;
    double liveSeconds = 0.0;
    int liveIntervals = 0;
    int livePaints = 0; // the host's paints over those intervals
    int dropped = 0;
    // While set, a turn times nothing: each frame shown is read back from the X server at the
    // swap that showed it, into `checked`.
    bool checking = false;
    std::vector<Checked> checked;
    // Focus peaking runs on the side's frames: the highlight colour (0xRRGGBB) it paints
    // with, or -1 without peaking.
    int64_t peakingColour = -1;

    // One turn of the program's loop.
    virtual void turn() = 0;
    // The test camera the side's core talks to.
    virtual const PtpIpResponder& camera() const = 0;

    // The default bound covers a whole turn of frames on a slow software renderer.
    bool turnUntil(const std::function<bool()>& done, int timeoutMs = 120000)
    {
        return spinUntil(
            [&] {
                turn();
                return done();
            },
            timeoutMs);
    }

    // Live view switched on and reported on by the core. A switch ends, on or refused, within
    // the core's own limit for it (the wait here is longer); a start that ended without live
    // view on is asked for again, a few times. False with why (what the core and the camera
    // then say) when it never came.
    bool startLiveView(const std::shared_ptr<CCameraLV>& lv, std::string& why)
    {
        constexpr int kAttempts = 3;
        const int switchBoundMs = int(CCameraLVPtp::kSwitchTimeLimitMs) + 15000;
        const auto* ptp = dynamic_cast<const CCameraLVPtp*>(lv.get());
        std::string last;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (lv->isStarted())
                return true;
            const bool asked = lv->startLiveView();
            const bool ended = turnUntil([&] { return lv->isStarted() || (ptp && !ptp->isSwitching()); },
                                         switchBoundMs);
            if (lv->isStarted())
                return true;
            last = std::string(asked ? "the core's start" : "the core refused the start and") +
                   (ended ? " ended without live view on" : " did not end in time") +
                   (ptp && ptp->isSwitching() ? ", still switching" : "") + "; the camera says live view is " +
                   (camera().liveViewOn() ? "on" : "off");
        }
        why = "the camera did not report live view on after " + std::to_string(kAttempts) + " starts (" + last + ")";
        return false;
    }

    // Live view switched off and reported off, within the core's limit for a switch; false
    // with why when not.
    bool stopLiveView(const std::shared_ptr<CCameraLV>& lv, std::string& why)
    {
        const bool asked = lv->stopLiveView();
        if (turnUntil([&] { return !lv->isStarted(); }, int(CCameraLVPtp::kSwitchTimeLimitMs) + 15000))
            return true;
        why = std::string("live view did not stop (") + (asked ? "asked" : "the core refused the stop") +
              "; the camera says live view is " + (camera().liveViewOn() ? "on" : "off") + ")";
        return false;
    }

    // Live view started on `lv`, kWarmUpFrames shown, then `count` frames timed as `next`
    // reports them (nothing while none, with `why` set on a failure). False on a failure,
    // with why.
    bool timedTurn(const std::shared_ptr<CCameraLV>& lv, int count, std::string& why,
                   const std::function<std::optional<Shown>(std::string&)>& next)
    {
        if (!lv) {
            why = "the camera has no live view";
            return false;
        }
        if (!startLiveView(lv, why))
            return false;
        int shown = 0;
        int firstDraws = 0;
        std::optional<Clock::time_point> first, last;
        const bool timed = turnUntil([&] {
            const std::optional<Shown> frame = next(why);
            if (!frame)
                return !why.empty();
            if (++shown <= kWarmUpFrames)
                return false;
            if (checking) {
                if (!frame->check) {
                    why = "a shown frame was not read back";
                    return true;
                }
                checked.push_back(*frame->check);
                return shown >= kWarmUpFrames + count;
            }
            if (!first) {
                first = frame->drawnAt;
                firstDraws = frame->draws;
            }
            last = frame->drawnAt;
            livePaints += frame->draws - firstDraws;
            firstDraws = frame->draws;
            latencies.push_back(milliseconds(frame->drawnAt - frame->lastByteAt));
            toDecoded.push_back(milliseconds(frame->decodedAt - frame->lastByteAt));
            decodedToHanded.push_back(milliseconds(frame->handedAt - frame->decodedAt));
            handedToDrawn.push_back(milliseconds(frame->drawnAt - frame->handedAt));
            return shown >= kWarmUpFrames + count;
        });
        if (!timed || !why.empty()) {
            if (why.empty())
                why = "live-view frames stopped coming";
            return false;
        }
        if (count > 1 && !checking) {
            liveSeconds += std::chrono::duration<double>(*last - *first).count();
            liveIntervals += count - 1;
        }
        return true;
    }
};

// Live view from the test camera through the camera core into an image view in the host.
class LiveSide : public FrameTimes
{
public:
    explicit LiveSide(const Pictures& pictures) : m_pictures(pictures) {}

    ~LiveSide()
    {
        m_frameSlot = CSlot();
        m_unpacker.reset();
        m_node.reset();
        m_bench.reset();
        m_camera.stop();
        CServerList::setWifiSsidSource(CServerList::SsidSource());
    }

    // The camera on loopback, the core connected to it through the user's entry, and the
    // window shown; why not, on failure.
    std::string start()
    {
        if (!m_pictures.serve(m_camera, m_frames))
            return "the test camera did not start";
        CServerList::setWifiSsidSource([] { return CString(); });
        m_bench = std::make_unique<BenchCore>(Rail::None);
        if (!m_bench->ok())
            return "the camera core did not start";
        CServerListInfo entry;
        m_node = m_bench->addNikonEntry(m_camera, CByteArray("QuorvanBench0003", 16), entry);
        if (!m_node || !m_bench->connect(*m_node))
            return "the camera did not connect";
        m_unpacker = m_node->session()->lvUnpacker();
        if (!m_unpacker)
            return "the session has no live-view decoder";
        // Focus peaking on, as on the live-view screen.
        m_unpacker->setEnableDetectFocus(true);
        peakingColour = m_unpacker->focusHighlightColor();
        m_frameSlot = m_unpacker->signal_imageCreated().connect([this] {
            m_decodedAt.store(Clock::now().time_since_epoch().count());
            ++m_decoded;
        });

        host = std::make_unique<SwapWatchingHost>();
        host->resize(kWidth, kHeight);
        // Both sides' windows lie at the same place, so any screen that holds one frame will
        // do; the side whose turn it is raises its window first, so it draws and is read
        // back whole.
        host->move(0, 0);
        if (!host->setRenderType(rtOpenGL2))
            return "the host has no OpenGL 2 renderer";
        m_wm = std::make_shared<CWindowManager>();
        m_wm->setDisplayWindow(host->displayWindow());
        std::shared_ptr<CDesktop> desktop = m_wm->createDesktop();
        m_view = std::make_shared<CImageView>();
        m_view->init();
        m_view->setClearColor(CColorf(0, 0, 0, 1));
        m_view->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
        desktop->addWidget(m_view);
        host->setWindowManager(m_wm);
        host->show();
        host->watchSwaps();
        host->onSwap = [this] {
            if (checking && m_pending && host->swappedDraws > m_pendingDraws && m_pendingShot.isNull())
                m_pendingShot = grabWindow(*host);
        };
        if (!spinUntil([&] {
                host->onUpdate();
                return host->swappedDraws > 0;
            }))
            return "the window drew no frame";
        if (host->view()->width() != kWidth || host->view()->height() != kHeight)
            return "the window is not the frame's size: the X screen is too small";
        return {};
    }

    // One turn of live view: started, kWarmUpFrames shown, then `count` frames timed from their
    // last byte to the window, then stopped. Appends the times in ms; false on a failure,
    // with why.
    bool run(int count, std::string& why)
    {
        host->raise();
        const std::shared_ptr<CCameraLV> lv = m_node->camera() ? m_node->camera()->liveView() : nullptr;
        if (!timedTurn(lv, count, why, [this](std::string& w) { return nextShown(w); }))
            return false;
        if (!stopLiveView(lv, why))
            return false;
        // A frame handed over after the last timed one is drawn before the window is compared.
        if (!spinUntil([&] {
                host->onUpdate();
                return host->swappedDraws > m_pendingDraws;
            })) {
            why = "the window stopped drawing";
            return false;
        }
        m_pending = false;
        return true;
    }

    std::unique_ptr<SwapWatchingHost> host;

    const PtpIpResponder& camera() const override { return m_camera; }

private:
    // One turn of the program's loop: the core's tick, the newest decoded frame (if new)
    // handed to the view, the host's tick, then Qt's events, where the paint and the swap
    // happen.
    void turn() override
    {
        m_bench->tick();
        if (m_decoded.load() != m_handedDecodes)
            handOver();
        host->onUpdate();
        QCoreApplication::processEvents();
    }

    void handOver()
    {
        m_handedDecodes = m_decoded.load();
        const Clock::time_point decodedAt{Clock::duration(m_decodedAt.load())};
        {
            std::lock_guard<CMutex> lock(m_unpacker->mutexImages());
            if (m_unpacker->images().empty())
                return;
            m_shown = CPixelBuffer(m_unpacker->images().back().image);
        }
        // Which of the camera's frames this is: the newest sent with its picture (the core
        // asks for one frame at a time, far fewer than kPictures in flight).
        const int picture = pictureNumber(m_shown);
        const size_t sent = m_camera.liveViewFramesSent();
        std::optional<Clock::time_point> lastByte;
        for (size_t n = sent; picture >= 0 && n-- > 0;) {
            if (int(n % kPictures) == picture) {
                lastByte = m_camera.liveViewFrameSentAt(n);
                break;
            }
        }
        m_pendingHandedAt = Clock::now();
        m_view->setImage(m_shown);
        if (m_view->isFitToWindow()) {
            // Fitted, the layout keeps half a pixel round the frame; at 1:1 from the corner
            // every pixel of the frame is one of the window's.
            m_view->setScale(1.0f);
            m_view->setStartPoint(CPointx<float>(0.0f, 0.0f));
        }
        if (m_pending && !checking)
            ++dropped;
        m_pending = true;
        m_pendingDraws = host->frames;
        m_pendingPicture = picture;
        m_pendingLastByte = lastByte;
        m_pendingDecodedAt = decodedAt;
        m_pendingShot = QImage();
    }

    // The pending frame once a swap showed a paint made after its hand-over; nothing while
    // it is still on its way, or (with `why` set) when it is not one of the camera's frames.
    std::optional<Shown> nextShown(std::string& why)
    {
        if (!m_pending || host->swappedDraws <= m_pendingDraws)
            return std::nullopt;
        m_pending = false;
        if (m_pendingPicture < 0 || !m_pendingLastByte) {
            why = "a decoded frame is not one the camera sent";
            return std::nullopt;
        }
        Shown shown{*m_pendingLastByte, m_pendingDecodedAt, m_pendingHandedAt, host->swappedAt, host->swappedDraws, {}};
        if (checking && !m_pendingShot.isNull())
            shown.check = Checked{m_pendingPicture, m_pendingShot, m_shown};
        return shown;
    }

    const Pictures& m_pictures;
    std::vector<std::vector<uint8_t>> m_frames;
    PtpIpResponder m_camera;
    std::unique_ptr<BenchCore> m_bench;
    std::shared_ptr<CDeviceListInfo> m_node;
    std::shared_ptr<CLiveViewUnpacker> m_unpacker;
    CSlot m_frameSlot;
    std::atomic<int> m_decoded{0};
    std::atomic<Clock::rep> m_decodedAt{0};
    std::shared_ptr<CWindowManager> m_wm;
    std::shared_ptr<CImageView> m_view;

    int m_handedDecodes = 0;
    CPixelBuffer m_shown;
    QImage m_pendingShot;
    bool m_pending = false;
    int m_pendingDraws = 0;
    int m_pendingPicture = -1;
    std::optional<Clock::time_point> m_pendingLastByte;
    Clock::time_point m_pendingDecodedAt;
    Clock::time_point m_pendingHandedAt;
};

// The same JPEG bytes decoded as the live view decodes them, uploaded and drawn by the bare
// widget.
class BareSide
{
public:
    explicit BareSide(const Pictures& pictures)
    {
        for (const std::vector<uint8_t>& jpeg : pictures.jpeg)
            m_bytes.emplace_back(jpeg.data(), jpeg.size());
    }

    std::string start()
    {
        widget = std::make_unique<BareWidget>();
        widget->resize(kWidth, kHeight);
        widget->move(0, 0);
        widget->show();
        QObject::connect(widget.get(), &QOpenGLWidget::frameSwapped, widget.get(), [this] {
            m_swappedPaints = widget->frames;
            m_swappedAt = Clock::now();
            if (m_grab) {
                m_shot = grabWindow(*widget);
                m_grab = false;
            }
        });
        if (!spinUntil([&] { return widget->context() != nullptr; }))
            return "the bare widget has no context";
        for (int i = 0; i < kWarmUpFrames; ++i)
            if (!show(i % kPictures))
                return "a warm-up frame of the bare widget did not come";
        return {};
    }

    // Decode, upload and draw of the picture; its time in ms, or nothing when no frame came
    // or the decode failed.
    std::optional<double> show(int picture)
    {
        const Clock::time_point start = Clock::now();
        const ZQImageFile image = CLiveViewUnpacker::unpackLiveViewFrame(m_bytes[size_t(picture)], false);
        if (!image.isCreated())
            return std::nullopt;
        const int before = widget->frames;
        m_frame = CPixelBuffer(image);
        widget->setFrame(m_frame);
        if (!spinUntil([&] { return m_swappedPaints > before; }))
            return std::nullopt;
        return milliseconds(m_swappedAt - start);
    }

    // The picture shown and read back at the swap that showed it; nothing when it did not
    // come.
    std::optional<Checked> check(int picture)
    {
        m_grab = true;
        m_shot = QImage();
        if (!show(picture) || m_shot.isNull())
            return std::nullopt;
        return Checked{picture, m_shot, m_frame};
    }

    // The window raised over the other side's and drawn once, untimed.
    bool raise(int picture)
    {
        widget->raise();
        return show(picture).has_value();
    }

    // `count` frames, the camera's pictures in its order; false when one did not come.
    bool run(int count, int& next)
    {
        if (!raise(next % kPictures))
            return false;
        for (int i = 0; i < count; ++i) {
            const std::optional<double> ms = show(next++ % kPictures);
            if (!ms)
                return false;
            latencies.push_back(*ms);
        }
        return true;
    }

    std::unique_ptr<BareWidget> widget;
    std::vector<double> latencies;

private:
    std::vector<CByteArray> m_bytes;
    int m_swappedPaints = 0;
    Clock::time_point m_swappedAt;
    CPixelBuffer m_frame;
    bool m_grab = false;
    QImage m_shot;
};

// The live-view screen: the same camera through the core runtime and the root controller
// set; the live-view controller's window in its host, whose live-view widget takes the
// decoder's newest frame at its paint (at 1:1, no grid) with its histogram overlay shown. A
// frame is handed over when the widget takes it (its re-emission of the shown frame) and
// drawn by the swap of the paint that took it.
class ScreenSide : public FrameTimes
{
public:
    explicit ScreenSide(const Pictures& pictures) : m_pictures(pictures) {}

    ~ScreenSide()
    {
        m_slots = CSlotHolder();
        if (m_liveView)
            m_liveView->stop();
        host.reset();
        m_liveView.reset();
        m_root.reset();
        m_runtime.reset();
        m_camera.stop();
    }

    std::string start()
    {
        if (!m_pictures.serve(m_camera, m_frames))
            return "the test camera did not start";
        m_runtime = std::make_unique<CoreRuntime>();
        {
            CSettings ini(false);
            ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(false));
            ini.setValue("Preferences/General/LiveViewDisplay", ZQVariant(2));
            ini.setValue("Preferences/General/ShowOverlayHistogram", ZQVariant(true));
        }
        m_root = m_runtime->createRootSet();
        m_liveView = m_root ? m_root->liveView() : nullptr;
        if (!m_liveView)
            return "the root set has no live-view controller";

        host = std::make_unique<ScreenHost>();
        host->controller = m_liveView;
        host->resize(kWidth, kHeight);
        host->move(0, 0);
        if (!host->setRenderType(rtOpenGL2))
            return "the host has no OpenGL 2 renderer";
        m_liveView->setDisplayWindow(host->displayWindow());
        m_liveView->onSurfaceSizeChanged(CSizex<int>(kWidth, kHeight));
        host->setWindowManager(m_liveView->wndManager());
        m_slots += m_liveView->signal_NeedRedraw().connect(std::function<void()>([this] { host->needRedraw(); }));
        m_liveView->enableHistogramOverlay(true);
        host->start();
        host->show();
        QObject::connect(host->view(), &CZqrGlView::frameSwapped, host->view(), [this] {
            host->swappedDraws = host->frames;
            host->swappedAt = Clock::now();
            // Read back at the swap that showed the frame, before a later paint can change
            // the window.
            if (checking && m_pending && host->swappedDraws >= m_pendingDraws && m_pendingShot.isNull()) {
                m_pendingShot = grabWindow(*host);
                m_pendingFrame = CPixelBuffer(m_pendingImage);
                leaveOutOverlay(m_pendingShot, m_pendingFrame);
            }
        });
        if (!spinUntil([&] {
                turn();
                return host->swappedDraws > 0;
            }))
            return "the window drew no frame";
        if (host->view()->width() != kWidth || host->view()->height() != kHeight)
            return "the window is not the frame's size: the X screen is too small";

        if (!m_runtime->connectCamera(m_camera))
            return "the camera did not connect";
        m_unpacker = m_runtime->cameraNode->session()->lvUnpacker();
        if (!m_unpacker)
            return "the session has no live-view decoder";
        // Focus peaking on, as a photographer focusing by eye sees the screen: switched on
        // at the widget, as its button does.
        const std::shared_ptr<CCntLiveViewWidget> widget = m_liveView->widget();
        if (!widget)
            return "the live-view screen has no widget";
        widget->setDetectFocus(true);
        // The widget hands its switch to the session's decoder when it sees the session.
        if (!turnUntil([&] { return m_unpacker->detectFocusEnabled(); }, 30000))
            return "focus peaking did not reach the decoder";
        peakingColour = m_unpacker->focusHighlightColor();
        m_slots += m_unpacker->signal_imageCreated().connect(std::function<void()>(
            [this] { m_decodedAt.store(Clock::now().time_since_epoch().count()); }));
        m_slots += m_liveView->signal_imageUnpacked().connect(
            std::function<void(ZQImageFile, unsigned short)>([this](ZQImageFile image, unsigned short) { handedOver(image); }));
        return {};
    }

    bool run(int count, std::string& why)
    {
        host->raise();
        const std::shared_ptr<CCameraLV> lv =
            m_runtime->cameraNode->camera() ? m_runtime->cameraNode->camera()->liveView() : nullptr;
        const auto next = [this](std::string& w) -> std::optional<Shown> {
            if (!m_pending || host->swappedDraws < m_pendingDraws)
                return std::nullopt;
            m_pending = false;
            if (m_pendingPicture < 0 || !m_pendingLastByte) {
                w = "a shown frame is not one the camera sent";
                return std::nullopt;
            }
            Shown shown{*m_pendingLastByte, m_pendingDecodedAt, m_pendingHandedAt, host->swappedAt, host->swappedDraws, {}};
            if (checking && !m_pendingShot.isNull())
                shown.check = Checked{m_pendingPicture, m_pendingShot, m_pendingFrame};
            return shown;
        };
        if (!timedTurn(lv, count, why, next))
            return false;
        if (!stopLiveView(lv, why))
            return false;
        m_pending = false;
        return true;
    }

    class ScreenHost : public CSysWidget
    {
    public:
        void drawGL() override
        {
            ++frames;
            if (const std::shared_ptr<CCntLiveView> c = controller.lock())
                c->onRedraw();
        }
        std::weak_ptr<CCntLiveView> controller;
        int frames = 0;
        int swappedDraws = 0;
        Clock::time_point swappedAt;
    };

    std::unique_ptr<ScreenHost> host;

    const PtpIpResponder& camera() const override { return m_camera; }

private:
    void turn() override
    {
        m_runtime->core->onUpdate();
        // The widget re-emits each frame it takes only while something asks for them; the
        // event triggers switch that off at their tick after a session starts without motion
        // detection, so the bench asks again on every turn.
        m_liveView->setEnableImageUnpackedSignal(true);
        host->onUpdate();
        QCoreApplication::processEvents();
    }

    // The histogram overlay lies over the picture: its area is filled with the frame's
    // pixels, so that the read-back compares the picture alone.
    void leaveOutOverlay(QImage& image, const CPixelBuffer& frame) const
    {
        const std::shared_ptr<CCntLiveViewWidget> widget = m_liveView->widget();
        const std::shared_ptr<CWidget> overlay = widget ? widget->histogramWidget() : nullptr;
        if (!overlay || !overlay->isVisible() || frame.numChannels() < 3)
            return;
        CGuiRect g(overlay->size());
        overlay->toScreen(g);
        for (int y = std::max(0, g.top()); y < std::min({g.bottom(), image.height(), frame.height()}); ++y)
            for (int x = std::max(0, g.left()); x < std::min({g.right(), image.width(), frame.width()}); ++x) {
                const uint8_t* p = frame.scanline(y) + size_t(x) * size_t(frame.numChannels());
                image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
    }

    // Runs on the GUI thread, inside the paint that took the frame: it keeps the decoder's
    // picture (shared, not copied) and reads its number.
    void handedOver(const ZQImageFile& image)
    {
        const int picture = pictureNumber(image);
        const size_t sent = m_camera.liveViewFramesSent();
        std::optional<Clock::time_point> lastByte;
        for (size_t n = sent; picture >= 0 && n-- > 0;) {
            if (int(n % kPictures) == picture) {
                lastByte = m_camera.liveViewFrameSentAt(n);
                break;
            }
        }
        if (m_pending && !checking)
            ++dropped;
        m_pendingImage = image;
        m_pendingShot = QImage();
        m_pending = true;
        m_pendingDraws = host->frames;
        m_pendingPicture = picture;
        m_pendingLastByte = lastByte;
        m_pendingHandedAt = Clock::now();
        m_pendingDecodedAt = Clock::time_point{Clock::duration(m_decodedAt.load())};
    }

    const Pictures& m_pictures;
    std::vector<std::vector<uint8_t>> m_frames;
    PtpIpResponder m_camera;
    std::unique_ptr<CoreRuntime> m_runtime;
    std::shared_ptr<CControllersRemote> m_root;
    std::shared_ptr<CCntLiveView> m_liveView;
    std::shared_ptr<CLiveViewUnpacker> m_unpacker;
    CSlotHolder m_slots;
    std::atomic<Clock::rep> m_decodedAt{0};

    ZQImageFile m_pendingImage;
    CPixelBuffer m_pendingFrame;
    QImage m_pendingShot;
    bool m_pending = false;
    int m_pendingDraws = 0;
    int m_pendingPicture = -1;
    std::optional<Clock::time_point> m_pendingLastByte;
    Clock::time_point m_pendingDecodedAt;
    Clock::time_point m_pendingHandedAt;
};

// With focus peaking on, the live frame is the decode of the same bytes with some pixels
// painted in the highlight colour over their grey g = (r + g + b) / 3, each channel
// ((255 - h) g + 256 h) >> 8. Checks that every pixel of `live` is either the bare decode's
// own or that highlight of it, and lays the live window's highlighted pixels over a copy of
// the bare window's shot, so that the windows can be compared everywhere else. Returns the
// share of highlighted pixels, or -1 when a pixel is neither.
double leaveOutHighlights(const CPixelBuffer& live, const CPixelBuffer& bare, uint32_t colour, const QImage& liveShot,
                          QImage& bareShot)
{
    if (live.width() != bare.width() || live.height() != bare.height() || live.numChannels() < 3 ||
        bare.numChannels() < 3 || liveShot.size() != bareShot.size())
        return -1;
    const int h[3] = {int(colour >> 16) & 0xFF, int(colour >> 8) & 0xFF, int(colour) & 0xFF};
    size_t highlighted = 0;
    for (int y = 0; y < live.height(); ++y) {
        const uint8_t* a = live.scanline(y);
        const uint8_t* b = bare.scanline(y);
        for (int x = 0; x < live.width(); ++x, a += live.numChannels(), b += bare.numChannels()) {
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                continue;
            const int grey = (b[0] + b[1] + b[2]) / 3;
            for (int c = 0; c < 3; ++c)
                if (a[c] != (((255 - h[c]) * grey + h[c] * 256) >> 8))
                    return -1;
            ++highlighted;
            if (x < bareShot.width() && y < bareShot.height())
                bareShot.setPixel(x, y, liveShot.pixel(x, y));
        }
    }
    return double(highlighted) / (double(live.width()) * live.height());
}

// Rounds of both sides, their order swapped from round to round; after each round's timed
// turns, a checking turn of each side whose every frame is read back and compared; then the
// counters. `Live` is the live side in its window.
template <class Live>
void measure(benchmark::State& state, Live& live, BareSide& bare)
{
    std::string why;
    int worstPair = 0;
    int worstView = 0;
    int worstBare = 0;
    int checkedFrames = 0;
    std::vector<double> peakingShares;
    for (auto _ : state) {
        int nextBare = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto liveTurn = [&] { return live.run(kFramesPerRound, why); };
            const auto bareTurn = [&] {
                if (!bare.run(kFramesPerRound, nextBare))
                    why = "a frame of the bare widget did not come";
                return why.empty();
            };
            const bool ok = round % 2 == 0 ? liveTurn() && bareTurn() : bareTurn() && liveTurn();
            if (!ok) {
                state.SkipWithError(why.c_str());
                return;
            }
            // Every frame of a live turn read back at the swap that showed it must be the frame
            // the view took, at 1:1; the bare widget then shows each of those pictures, read
            // back the same way, which must be its own decode and agree with the live window.
            live.checking = true;
            live.checked.clear();
            const bool liveChecked = live.run(kCheckedFrames, why);
            live.checking = false;
            if (!liveChecked) {
                state.SkipWithError(why.c_str());
                return;
            }
            if (!bare.raise(0)) {
                state.SkipWithError("a frame of the bare widget did not come");
                return;
            }
            for (const Checked& seen : live.checked) {
                const std::optional<Checked> drawn = seen.picture >= 0 ? bare.check(seen.picture) : std::nullopt;
                if (!drawn) {
                    state.SkipWithError("a checked frame could not be shown by the bare widget");
                    return;
                }
                if (pictureNumber(seen.shot) != seen.picture || pictureNumber(drawn->shot) != seen.picture) {
                    state.SkipWithError("a window does not show the frame it was given");
                    return;
                }
                worstView = std::max(worstView, qrtest::largestDifference(seen.shot, 0, seen.frame));
                worstBare = std::max(worstBare, qrtest::largestDifference(drawn->shot, 0, drawn->frame));
                QImage bareShot = drawn->shot;
                if (live.peakingColour >= 0) {
                    const double share =
                        leaveOutHighlights(seen.frame, drawn->frame, uint32_t(live.peakingColour), seen.shot, bareShot);
                    if (share < 0) {
                        state.SkipWithError("a live frame is neither the decode nor its focus highlight");
                        return;
                    }
                    peakingShares.push_back(share);
                }
                worstPair = std::max(worstPair, largestDifference(seen.shot, bareShot));
                ++checkedFrames;
            }
            if (worstView > kSameDecodeTolerance || worstBare > kSameDecodeTolerance || worstPair > kJpegTolerance) {
                const std::string failure = "the windows show different pixels (live " + std::to_string(worstView) +
                                            ", bare " + std::to_string(worstBare) + ", between them " +
                                            std::to_string(worstPair) + ")";
                state.SkipWithError(failure.c_str());
                return;
            }
        }
        state.SetIterationTime(live.liveSeconds);
    }
    const double liveMedian = percentile(live.latencies, 0.5);
    const double liveP99 = percentile(live.latencies, 0.99);
    const double bareMedian = percentile(bare.latencies, 0.5);
    const double bareP99 = percentile(bare.latencies, 0.99);
    double bareTotal = 0.0;
    for (const double ms : bare.latencies)
        bareTotal += ms;
    state.counters["frames"] = double(live.latencies.size());
    state.counters["live_fps"] = live.liveSeconds > 0 ? live.liveIntervals / live.liveSeconds : 0.0;
    state.counters["live_med_ms"] = liveMedian;
    state.counters["live_p99_ms"] = liveP99;
    state.counters["bare_fps"] = bareTotal > 0 ? 1e3 * double(bare.latencies.size()) / bareTotal : 0.0;
    state.counters["bare_med_ms"] = bareMedian;
    state.counters["bare_p99_ms"] = bareP99;
    state.counters["med_ratio"] = bareMedian > 0 ? liveMedian / bareMedian : 0.0;
    state.counters["p99_ratio"] = bareP99 > 0 ? liveP99 / bareP99 : 0.0;
    state.counters["dropped"] = live.dropped;
    state.counters["to_decoded_med_ms"] = percentile(live.toDecoded, 0.5);
    state.counters["decoded_to_handed_med_ms"] = percentile(live.decodedToHanded, 0.5);
    state.counters["handed_to_drawn_med_ms"] = percentile(live.handedToDrawn, 0.5);
    state.counters["paints_per_frame"] = live.liveIntervals > 0 ? double(live.livePaints) / live.liveIntervals : 0.0;
    if (live.peakingColour >= 0) {
        // Peaking that painted nothing was not measured.
        if (peakingShares.empty() || percentile(peakingShares, 0.5) <= 0) {
            state.SkipWithError("focus peaking painted no pixel");
            return;
        }
        state.counters["peaking_share_med"] = percentile(peakingShares, 0.5);
    }
    state.counters["worst_diff"] = worstPair;
    state.counters["checked"] = checkedFrames;
}

// One benchmark: the live side `Live` in its window against the bare widget.
template <class Live>
void compareWithBare(benchmark::State& state)
{
    if (!ensureApplication("liveview_window_bench")) {
        state.SkipWithError("no X display (run under Xvfb)");
        return;
    }
    const PrivateSettings settings;
    Pictures pictures;
    if (!pictures.make()) {
        state.SkipWithError("the camera's pictures could not be encoded");
        return;
    }
    Live live(pictures);
    BareSide bare(pictures);
    std::string why = live.start();
    if (why.empty())
        why = bare.start();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    measure(state, live, bare);
}

void BM_LiveViewInWindow(benchmark::State& state)
{
    compareWithBare<LiveSide>(state);
}

void BM_LiveViewScreen(benchmark::State& state)
{
    compareWithBare<ScreenSide>(state);
}

} // namespace

BENCHMARK(BM_LiveViewInWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveViewScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
