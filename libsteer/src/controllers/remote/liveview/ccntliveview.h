#pragma once
// The controller of the live-view window: it builds the window's widget tree on the display
// window the host hands it, paints it when the host asks, asks the host to repaint, and
// carries the live-view widget's events (shown frames, histograms, reviews, autofocus) to
// the rest of the program.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "common/cpixelbuffer.h"
#include "controllers/ccontroller.h"
#include "math/point.h"
#include "math/size.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CAudioTriggerUI;
class CBrowserMain;
class CCntLiveViewPrivate;
class CCntLiveViewWidget;
class CDisplayWindow;
class CMotionDetectionUI;
class CMouseEvent;
class CScriptEngine;
class CTouchEvent;
class CWindowManager;
class ZQHistogram;
class ZQImageFile;

class CCntLiveView : public CController
{
public:
    // The mouse cursor the host shows over the window.
    enum Cursor : int32_t
    {
        crArrow = 0,
        crZoomIn = 1,
        crZoomOut = 2,
        crAutofocus = 3,
        crAutofocusRunning = 4,
        crClosedHand = 5,
    };

    // The reference-image overlay's controls: the keys of the control states and the first
    // argument of the combo signals.
    enum ControlType : int32_t
    {
        ctOverlayEnabled = 0,
        ctOverlayPosition = 1,
        ctOverlayImageType = 2,
        ctOverlayTransparency = 3,
    };

    // Where the overlay's picture comes from. oitSelectImage asks for a picture to be picked
    // in the photo browser and never becomes the current item.
    enum OverlayImageType : uint32_t
    {
        oitNone = 0,
        oitLast = 1,
        oitSelectImage = 2,
        oitImageFile = 4,
    };

    // What the window shows while it rests (no live-view picture, no panel): its back colour
    // and the status text, which a host can paint without OpenGL.
    struct RestingPicture
    {
        CColorf background;
        // The text's premultiplied RGBA, top row first, to be blended over the background.
        CPixelBuffer text;
        // The text's top-left corner in the window, in pixels.
        CPointx<int> textCorner;
    };

    CCntLiveView();
    ~CCntLiveView() override;

    // Binding and painting, called by the host window.
    void setDisplayWindow(const std::shared_ptr<CDisplayWindow>& window);
    std::shared_ptr<CDisplayWindow> displayWindow() const;
    const std::shared_ptr<CWindowManager>& wndManager() const;
    void onSurfaceSizeChanged(const CSizex<int>& size);
    void onRedraw();
    // The host is about to ask for a paint: the widget takes the frame that paint will show
    // and hands its histogram out now (see CCntLiveViewWidget::takeNextFrame).
    void onBeforeRedraw();
    void onResetAllObjects();
    // True, with the picture, while the window would draw only the resting picture; the
    // host's paint of it then counts as the paint asked for, as one through onRedraw does.
    bool restingPicture(RestingPicture& picture);
    void onSystemEvent_doTouchEvent(CTouchEvent* event);
    void onSystemEvent_doMouseEvent(CMouseEvent* event);
    // Queues signal_NeedRedraw unless one is waiting already.
    void needRedraw();
    void stop();
    void setCursor(Cursor cursor);
    void setWidget(const std::shared_ptr<CCntLiveViewWidget>& widget);
    std::shared_ptr<CCntLiveViewWidget> widget() const;

    // Passed to the live-view widget; nothing (false) without one.
    void setDetectOverexposure(bool on);
    bool overExposureDetectionEnabled() const;
    void enableHistogramOverlay(bool on);
    bool isEnableHistogramOverlay() const;
    void showBalloon(const ZQImageFile& image);
    void hideBalloon();
    void setImageUnpackerDisabled(bool disabled);
    bool imageUnpackerEnabled() const;
    void setEnableImageUnpackedSignal(bool on);
    void showPhotoBrowser();
    // The event triggers' panels on the live-view desktop; empty when not made or gone.
    std::shared_ptr<CMotionDetectionUI> motionDetectionUI() const;
    std::shared_ptr<CAudioTriggerUI> audioTriggerUI() const;
    std::shared_ptr<CBrowserMain> photoBrowser() const;

    // Gestures at the last pointer position: a zoom toggle (not while a shot is reviewed),
    // autofocus, and autofocus followed by a shot.
    void zoomLV();
    void startAutofocusing();
    void afAndShoot();

    // The reference-image overlay, driven by the overlay settings panel.
    void setEnableOverlays(bool on);
    void setOverlayPosition(float position);
    void setOverlayTransparent(float opacity);
    void setOverlayImageType(OverlayImageType type);
    // Loads an image file and applies it as the overlay's picture on the next update tick;
    // false when the file cannot be opened or decoded.
    bool setOverlayImageFile(const CString& path);
    static OverlayImageType uint32ToOverlayImageType(unsigned int value);
    // Queues the overlay controls' combo items and states for the panel.
    void updateUi();

    // The histogram overlay's size for a surface of `surface` pixels: 2:1 within a third
    // of the surface each way, at most 256 x 128.
    static CSizex<int> histogramOverlaySize(const CSizex<int>& surface);

    CSignal<>& signal_AutofocusStarted();
    CSignal<>& signal_AutofocusFinished();
    CSignal<ZQImageFile, unsigned short>& signal_imageUnpacked();
    CSignal<>& signal_overExposureChanged();
    CSignal<>& signal_reviewStarted();
    CSignal<>& signal_reviewStopped();
    CSignal<std::shared_ptr<ZQHistogram>>& signal_histogramCreated();
    CSignal<>& signal_NeedRedraw();
    CSignal<Cursor>& signal_CursorChanged();
    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentCBItem();

    // The live-view controller is not visible to scripts: this registers nothing.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntLiveViewPrivate& p() const;
};
