#pragma once
// Qt's keyword macros would rename the "slots" members of the files compiled in one batch
// after this one.
#ifndef QT_NO_KEYWORDS
#define QT_NO_KEYWORDS
#endif
// The live-view window on the X display as the program builds it: the root controller set
// over the camera core, the PTP/IP test camera (a Nikon body with live view, and its zoom
// unless asked otherwise, not yet connected) serving pictures of a known pattern in turn,
// and a host window that paints through the live-view controller. For tests that run in a
// child process, which owns the Qt application and the display.

#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"

#include "support/cntcorefixture.h"
#include "support/hostsupport.h"
#include "support/ptpipresponder.h"

#include <gtest/gtest.h>

#include <QImage>

class QTouchDevice;

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qrtest {

class LiveViewHost : public TestHost
{
public:
    void drawGL() override;
    std::weak_ptr<CCntLiveView> controller;
};

// The live-view widget read from its description, without a window.
std::shared_ptr<CCntLiveViewWidget> liveViewWidgetFromDescription();

// The core runtime with its root set, live view started with each session and shown at 1:1.
void startLiveViewRuntime(std::unique_ptr<CoreRuntime>& runtime, std::shared_ptr<CControllersRemote>& root,
                          std::shared_ptr<CCntLiveView>& liveView);
// A host window of `size` x `size` built as the program's host window does on its first
// show; `widget` is the live-view widget in it.
void showLiveViewWindow(const std::shared_ptr<CCntLiveView>& liveView, int size, std::unique_ptr<LiveViewHost>& host,
                        CSlot& redrawSlot, std::shared_ptr<CCntLiveViewWidget>& widget);

class LiveViewWindow : public ::testing::Test
{
protected:
    // The camera serves `pictures` pictures of the pattern, each shifted from the last, one
    // per frame in turn; with `zoom` it also has the live view's zoom.
    explicit LiveViewWindow(int pictures = 1, bool zoom = true) : m_pictures(pictures), m_zoom(zoom) {}

    // The camera's live picture; the window holds it at 1:1 with room round it.
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 200;
    static constexpr int kWindow = 400;
    // The whole sensor picture a zoomed frame reports, of which the frame is a part.
    static constexpr int kZoomedWidth = 4 * kWidth;
    static constexpr int kZoomedHeight = 4 * kHeight;

    // Skips unless this is the child run named `run` and the tools are there.
    void SetUp() override;
    void TearDown() override;

    void turn();
    bool turnUntil(const std::function<bool()>& done, int ms = 60000);
    // Connects the camera; its session starts live view. Returns once live view runs and
    // the program that started it has ended.
    void connect();
    bool liveViewRunning() const;
    QImage grab() const { return host->grab(); }
    // The window's top-left corner on the X screen.
    QPoint global(int x, int y) const { return host->mapToGlobal(QPoint(x, y)); }
    // Saves a window shot under the folder named by QR_GUI_SHOTS, when it is set.
    static void save(const QImage& shot, const char* name);
    // The camera's picture `i` as djpeg decodes it, and where the picture lies in the window
    // at 1:1.
    const QImage& reference(int i = 0) const { return m_references[size_t(i)]; }
    int pictureCount() const { return m_pictures; }
    QPoint pictureCorner() const { return QPoint((kWindow - kWidth) / 2, (kWindow - kHeight) / 2); }
    // Whether the window shows the first live picture at 1:1, centred, within `tolerance`.
    bool showsLivePicture(const QImage& shot, int tolerance) const;
    // The last ChangeAfArea (0x9205) the camera was sent, or (-1, -1); and how many.
    QPoint lastAfArea(size_t* count = nullptr) const;
    size_t requestCount(uint16_t code) const;

    // The frames report the lens focusing while this is set, and carry this rotation (as
    // the camera reports it: 2 turned 90, 1 turned 270).
    std::atomic<bool> focusDriving{false};
    std::atomic<uint8_t> frameRotation{0};
    // While this is set, every frame is the first picture.
    std::atomic<bool> holdFirstPicture{false};
    std::vector<std::vector<uint8_t>> jpeg;
    PtpIpResponder camera;
    std::unique_ptr<CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<CCntLiveView> liveView;
    std::shared_ptr<CCntLiveViewWidget> widget;
    std::unique_ptr<LiveViewHost> host;
    CSlot redrawSlot;

private:
    const int m_pictures;
    const bool m_zoom;
    std::vector<QImage> m_references;
};

// A touch screen registered with Qt in this process: touches sent through it take Qt's own
// touch path and gesture recognisers to the window. Qt keeps it for the process.
QTouchDevice* touchScreen();

// Two QImages' largest channel difference over `picture` laid at `corner` of `shot`.
int largestDifferenceAt(const QImage& shot, const QImage& picture, const QPoint& corner);

} // namespace qrtest
