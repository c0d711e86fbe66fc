#pragma once
// The private part of CCntLiveView: the window it builds on the host's display window (window
// manager, desktop, the live-view widget tree, the histogram overlay) and its connections.

#include "callback/credrawrequests.h"
#include "controllers/ccontroller.h"
#include "controllers/remote/liveview/ccntliveview.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CAudioTriggerUI;
class CBrowserMain;
class CDesktop;
class CMotionDetectionUI;
class CPhotoBrowserDelegate;
class CWidget;
class ZQImageFile;

class CCntLiveViewPrivate : public CControllerPrivate
{
public:
    CCntLiveViewPrivate();
    ~CCntLiveViewPrivate() override;

    void init() override;
    void onUpdate(float ms) override;
    void onPreferencesChanged() override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;

    void setDisplayWindow(const std::shared_ptr<CDisplayWindow>& window);
    std::shared_ptr<CDisplayWindow> displayWindow() const { return m_displayWindow.lock(); }
    void setWidget(const std::shared_ptr<CCntLiveViewWidget>& widget) { m_widget = widget; }
    std::shared_ptr<CCntLiveViewWidget> widget() const { return m_widget.lock(); }
    void surfaceSizeChanged(CSizex<int> size);
    void redraw();
    bool restingPicture(CCntLiveView::RestingPicture& picture);
    void needRedraw();
    // A counted request: the check that passes it on is queued when `queueCheck` says none
    // waits yet.
    void queueRedrawCheck(bool queueCheck);
    void stop();
    // The focus-highlight colour of the preferences, handed to the session's decoder.
    void applySettings();

    // The reference-image overlay (ccntliveview_overlay.cpp).
    void overlayInitControls();
    void overlayLoadSettings();
    void updateUI();
    void setEnableOverlays(bool on);
    void setOverlayPosition(float position);
    void setOverlayTransparent(float opacity);
    void setOverlayImageType(CCntLiveView::OverlayImageType type);
    bool setOverlayImageFile(const CString& path);
    // Applies a picture under a name: the widget shows it, the combo names it, the settings
    // keep the name and the common folder a JPEG copy.
    void updateOverlayImageFile(const ZQImageFile& image, const CString& name);
    // The picker: the photo browser turned into a chooser of one picture.
    void openOverlayPicker();
    void overlayPickerClosing();
    std::shared_ptr<CBrowserMain> m_browser;
    std::shared_ptr<CPhotoBrowserDelegate> m_savedDelegate;

    std::shared_ptr<CWindowManager> m_wndManager;
    std::weak_ptr<CMotionDetectionUI> m_motionDetectionUI;
    std::weak_ptr<CAudioTriggerUI> m_audioTriggerUI;
    bool m_resetPending = false;
    // Redraw requests made, and how many of them a paint had begun to draw: a request still
    // queued when a paint began was drawn by it and asks for no paint of its own.
    CRedrawRequests m_redrawRequests;

    CSignal<> m_signalAutofocusStarted;
    CSignal<> m_signalAutofocusFinished;
    CSignal<ZQImageFile, unsigned short> m_signalImageUnpacked;
    CSignal<> m_signalOverExposureChanged;
    CSignal<> m_signalReviewStarted;
    CSignal<> m_signalReviewStopped;
    CSignal<std::shared_ptr<ZQHistogram>> m_signalHistogramCreated;
    CSignal<> m_signalNeedRedraw;
    CSignal<CCntLiveView::Cursor> m_signalCursorChanged;
    CSignal<CCntLiveView::ControlType, CString, int> m_signalAddCBItem;
    CSignal<CCntLiveView::ControlType> m_signalClearCB;
    CSignal<CCntLiveView::ControlType, int> m_signalSetCurrentCBItem;

private:
    void initWndManager();
    std::shared_ptr<CCntLiveViewWidget> createLvWidget();
    void createAdditionalInterface();
    // A panel built from its own description; empty when the file cannot be read.
    std::shared_ptr<CWidget> createPanel(const char* file);
    void initBrowser();
    // Control 2's combo sent at once: clear, the items, the current item.
    void refreshImageTypeCombo();

    std::weak_ptr<CDisplayWindow> m_displayWindow;
    std::shared_ptr<CDesktop> m_desktop;
    std::weak_ptr<CCntLiveViewWidget> m_widget;
    CString m_language;

    CSlot m_slotRedraw;
    CSlot m_slotSurfaceSize;
    // The main window's progress requests.
    CSlot m_slotShowProgress;
    CSlot m_slotProgressValue;
    // The main window's autofocus-at-a-point requests and the focus-highlight switch.
    CSlot m_slotAfStarted;
    CSlot m_slotAfFinished;
    CSlot m_slotDetectFocus;
    // The widget's events, re-emitted as the controller's own.
    CSlotHolder m_widgetSlots;
};
