#pragma once
// CCntLiveViewWidget: the root widget of the live-view window, read from "liveview.xml". It
// holds the image view in which the session's decoded live frames are shown (taken at paint
// time, rotated, mirrored, fitted, with the status text and the grid drawn over them), the
// progress dialog of a running shooting program and the window's buttons, and it reaches
// the current device through the live-view controller.

#include "callback/callback.h"
#include "cliveviewunpacker.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "common/ccolor.h"
#include "csession.h"
#include "font/cfont.h"
#include "thread/cmutex.h"
#include "widgets/cwidget.h"
#include "zqimagefile.h"

#include <memory>
#include <optional>

class CButton;
class CCamera;
class CCameraProgram;
class CEffect;
class CGraphicContext;
class CCntLiveView;
class CCntLiveViewDrawer;
class CHistogramWidget;
class CCntLiveViewPrivate;
class CControllersRemote;
class CImageView;
class CProgramCreator;
class CProgramRunner;
class CProgressDialog;
class CWidgetBalloon;
class ZQHistogram;

class CCntLiveViewWidget : public CCallableObject<CWidget>
{
public:
    // The direction of one zoom step of the camera's live view.
    enum ZoomDirection
    {
        zdIn = 0,
        zdOut = 1,
    };

    CCntLiveViewWidget();
    ~CCntLiveViewWidget() override;

    // Registers "CCntLiveViewWidget" and the classes its description needs.
    static void registerInFabric();
    void init() override;
    void parseXmlParameters(TiXmlNode* node) override;

    void setController(const std::shared_ptr<CCntLiveView>& controller) { m_controller = controller; }
    std::shared_ptr<CCntLiveView> controller() const { return m_controller.lock(); }
    CCntLiveViewPrivate* controllerPrivate() const;
    std::shared_ptr<CProgramRunner> getRunner() const;
    std::shared_ptr<CCamera> getCamera() const;
    std::shared_ptr<CProgramCreator> getCreator() const;
    std::shared_ptr<CSession> getSession() const;
    std::shared_ptr<CControllersRemote> getControllers() const;

    std::shared_ptr<CImageView> imageView() const;
    std::shared_ptr<CProgressDialog> progressDialog() const;
    std::shared_ptr<CWidgetBalloon> widgetBalloon() const { return m_balloon.lock(); }
    int reviewType() const { return m_reviewType; }
    CPointx<int> lastMousePos() const { return m_lastMousePos; }

    // Progress of a shooting program and its stop prompt; the video-recording button.
    void setProgressUI(const std::shared_ptr<CProgressDialog>& dialog);
    void showProgress(bool show);
    void progressValueChanged(int value);
    void progressCancelClicked();
    void stopVideoRec();

    // The session, followed on the GUI thread.
    void sessionStarted();
    void sessionStopped();
    void stateChanged(CSession::enStates state, bool on);
    // The decoder thread's one entry: a new picture waits in `source`, the decoder.
    void imageCreated(const std::weak_ptr<CLiveViewUnpacker>& source);
    // Called on the GUI thread just before the host asks for the paint that shows the next
    // frame: takes the newest live-view picture now and hands its histogram out at once, so
    // that a panel showing the histogram repaints in the same window composition as the
    // frame rather than in one of its own after it. The paint then shows this picture.
    void takeNextFrame();

    // Frames and what is drawn over them.
    void imageView_onDraw(CPaintEvent* event);
    void imageView_postDraw(CImageView* view, CPaintEvent* event);
    void liveViewData(const CLiveViewUnpacker::IMAGE& picture);
    void setImageHistogram(const CLiveViewUnpacker::IMAGE& picture);
    void resetHistogram();
    CString makeLvText() const;
    // True, with the picture, while the widget would draw only its back colour and status
    // text: no picture in the view, no review, every other child hidden.
    bool restingPicture(CCntLiveView::RestingPicture& picture) const;
    static int angleForRotation(CCameraLV::Rotation rotation);
    void unRotate(int& x, int& y, int& width, int& height) const;
    // A point of the displayed picture and the picture's size, mapped back to the camera
    // frame: the turn undone, then the mirroring, which the view applies before turning.
    void toCameraFrame(int& x, int& y, int& width, int& height) const;
    // The other way: a point of the camera frame and the frame's size, as shown.
    void fromCameraFrame(int& x, int& y, int& width, int& height) const;

    // Zoom, autofocus at a point, the cursor and the zoom indicator
    // (ccntliveviewwidget_input.cpp).
    void clickedOnLV(const CGuiPoint& point);
    void zoomLV(const CPointx<int>& point, ZoomDirection direction, bool toggle);
    void setZoomPosition(const CPointx<int>& point, const std::shared_ptr<CCameraProgram>& program);
    void needMoveLiveView();
    CPointx<int> preparePosition(const std::shared_ptr<CImageView>& view, const CPointx<float>& p) const;
    void startAutofocus(const std::shared_ptr<CCamera>& camera, const CPointx<int>& point);
    void afAndShoot(const std::shared_ptr<CCamera>& camera, const CPointx<int>& point);
    std::shared_ptr<CCameraProgram> initAfAndCreateProgram(const std::shared_ptr<CCamera>& camera,
                                                           const CPointx<int>& point);
    void beginAutofocusing(bool andShoot);
    void cancelAutofocusing();
    void endAutofocus();
    bool autofocusArmed() const { return m_afArmed; }
    bool autofocusInProgress() const { return m_afInProgress; }
    void checkMouseCursor();
    void setCursor(CCntLiveView::Cursor cursor);
    CCntLiveView::Cursor cursor() const { return m_cursor; }
    void checkZoomLabel();
    void zoomPropertyChanged() { checkZoomLabel(); }
    CString textForZoomIndicator() const;
    // Whether a point of the image view lies over its picture.
    bool overPicture(const CPointx<int>& point) const;

    // The review of a new shot (ccntliveviewwidget_review.cpp).
    void reviewData(CLiveViewUnpacker::IMAGE& picture);
    void showImageWithEffect(const ZQImageFile& image);
    void effectFinished(std::shared_ptr<CEffect> effect);
    void stopReview();
    void cancelReviewExpiration() { m_reviewExpiration = -1.0f; }
    float reviewExpiration() const { return m_reviewExpiration; }
    // A picture no larger than the window needs, so that a large shot is not uploaded whole.
    ZQImageFile reviewPicture(const ZQImageFile& image) const;

    // The reference-image overlay (ccntliveviewwidget_overlay.cpp).
    void onOverlaysEnableChanged();
    void makeUI();
    void onOverlayPositionChanged();
    void layoutOverlayUI();
    void onOverlayImageTransparentChanged();
    void onOverlayImageTypeChanged(CCntLiveView::OverlayImageType type, const ZQImageFile& image);
    void overlayRestoreImage();
    void overlayImageDownloaded(const ZQImageFile& image);
    void overlayClearImage();
    void overlayLvEnabled();
    void overlayLvDisaled();
    void overlayReviewStarted();
    void overlayReviewStopped();
    void overlaySessionStopped();
    void overlayUpdate(float ms);
    std::shared_ptr<CImageView> overlayView() const { return m_overlayView.lock(); }
    const ZQImageFile& overlayImage() const { return m_overlayImage; }
    int overlayImageType() const { return m_overlayImageType; }

    // Switches.
    void setDetectOverexposure(bool on);
    bool enableDetectOverexposure() const { return m_detectOverexposure; }
    void setDetectFocus(bool on);
    void clearAveragingBuffer();
    void setImageUnpackerDisabled(bool disabled);
    bool imageUnpackerEnabled() const;
    void setEnableImageUnpackedSignal(bool on) { m_imageUnpackedSignalEnabled = on; }
    void setHistogramWidget(const std::shared_ptr<CHistogramWidget>& widget) { m_histogramWidget = widget; }
    std::shared_ptr<CHistogramWidget> histogramWidget() const { return m_histogramWidget.lock(); }
    void showOverlayHistogram();
    void hideOverlayHistogram();

    // The preferences as last read.
    int lvRotation() const { return m_lvRotation; }
    int grid() const { return m_grid; }
    CColorf backColor() const { return m_backColor; }
    // The grey of the back-colour preference (percent) as the window shows it.
    static CColorf backColorForPercent(int percent);

    CSignal<>& signal_autofocusStarted() { return m_signalAutofocusStarted; }
    CSignal<>& signal_autofocusFinished() { return m_signalAutofocusFinished; }
    CSignal<>& signal_reviewStarted() { return m_signalReviewStarted; }
    CSignal<>& signal_reviewStopped() { return m_signalReviewStopped; }
    CSignal<std::shared_ptr<ZQHistogram>>& signal_histogramCreated() { return m_signalHistogramCreated; }
    CSignal<>& signal_overexposureChanged() { return m_signalOverexposureChanged; }
    CSignal<ZQImageFile, unsigned short>& signal_imageUnpacked() { return m_signalImageUnpacked; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onPreferencesChanged(CPrefChangedEvent* event) override;
    void onLanguageChanged(CLanguageChangedEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;

private:
    // The steps of imageView_onDraw. Takes the picture this paint shows, if any; false when
    // nothing changed since the last paint.
    bool takeFrameForPaint(std::optional<CLiveViewUnpacker::IMAGE>& picked, bool& takenAhead);
    // Hands a live-view frame or a review picture to its handler.
    void takePicture(CLiveViewUnpacker::IMAGE& picture, bool takenAhead);
    // Puts the newest frame into the view, or clears it once live view is off.
    void showFrame(CImageView& view, CGraphicContext& gc);
    void imageViewEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void zoomIndicatorEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void zoomIndicator_onDraw(CPaintEvent* event);
    // The image view's input (ccntliveviewwidget_input.cpp).
    void connectImageViewInput(CImageView& view);
    // During a review: cancels its countdown and leaves the event to the image view.
    bool reviewTouched();
    void imageView_mouseClicked(CImageView* view, CMouseEvent* event);
    void imageView_mouseMoved(CImageView* view, const CGuiPoint& point);
    void imageView_mouseWheel(CImageView* view, CWheelEvent* event);
    void imageView_touchTapped(CImageView* view, CTouchEvent* event);
    void imageView_touchLongTapped(CImageView* view, CTouchEvent* event);
    void imageView_touchScaleBegan(CImageView* view, CTouchEventScale* event);
    void imageView_touchScale(CImageView* view, CTouchEventScale* event);
    void imageView_touchScaleEnd(CImageView* view, CTouchEventScale* event);
    void imageView_positionChanged(CImageView* view, bool& handled);
    void imageView_startDragging(CImageView* view);
    void imageView_endDragging(CImageView* view);
    // Runs once when an autofocus program ends in any way; clears what its end step would
    // have cleared had it not been stopped before it.
    void autofocusProgramEnded();
    // The pending drag step of onUpdate.
    void dragUpdate(float ms);
    // The review countdown of onUpdate.
    void reviewUpdate(float ms);
    void drawGrid(CImageView& view, CPaintEvent& event);

    std::weak_ptr<CCntLiveView> m_controller;
    std::weak_ptr<CImageView> m_imageView;
    std::weak_ptr<CProgressDialog> m_progressDialog;
    std::weak_ptr<CButton> m_btnBack;
    std::weak_ptr<CButton> m_btnVideoRec;
    std::weak_ptr<CWidget> m_zoomIndicator;
    std::weak_ptr<CWidgetBalloon> m_balloon;
    std::weak_ptr<CHistogramWidget> m_histogramWidget;

    std::shared_ptr<CCntLiveViewDrawer> m_lvDrawer;
    CFont m_font;
    CPointx<int> m_lastMousePos;
    int m_reviewType = 0;
    float m_reviewExpiration = -1.0f;

    // Zoom and autofocus at a point.
    bool m_afArmed = false;
    bool m_afAndShoot = false;
    bool m_afInProgress = false;
    bool m_dragging = false;
    CPointx<float> m_dragStartPos;
    // True while a drag's last position has not been sent yet: the end of the drag sends it.
    bool m_dragPending = false;
    float m_moveTimer = 0.0f;
    bool m_scaling = false;
    float m_scaleReference = 0.0f;
    CCntLiveView::Cursor m_cursor = CCntLiveView::crArrow;

    // The reference-image overlay.
    std::weak_ptr<CImageView> m_overlayView;
    int m_overlayImageType = 1;
    ZQImageFile m_overlayImage;
    bool m_overlayLvActive = false;
    bool m_overlayPositionChanged = false;
    float m_overlayHighlightTime = 0.0f;

    // The frame flow. m_frameMutex guards m_lvEnabled, m_newFrame and m_image between the
    // decoder thread and the GUI thread; it is taken before the decoder's image mutex.
    mutable CMutex m_frameMutex;
    bool m_lvEnabled = false;
    bool m_newFrame = false;
    bool m_imageUnpackedSignalEnabled = false;
    ZQImageFile m_image;
    // The picture takeNextFrame took for the coming paint, its histogram already handed out.
    std::optional<CLiveViewUnpacker::IMAGE> m_takenFrame;
    // Set while the paint shows a taken picture: its histogram is not handed out again.
    bool m_histogramHandedOut = false;
    // Whether the host calls takeNextFrame before its paints: paints then show taken frames only.
    bool m_takesFramesAhead = false;
    std::weak_ptr<CLiveViewUnpacker> m_lvUnpacker;
    bool m_detectOverexposure = false;
    bool m_detectFocus = false;
    int m_lastZoom = 0;
    // The scroll range of the camera's zoomed area: the whole sensor picture minus the frame.
    CSizex<float> m_zoomContentSize {0.0f, 0.0f};
    CPointx<float> m_zoomContentPos;
    int m_lvRotation = 1;
    bool m_displayOneToOne = false;
    CColorf m_backColor {0.0f, 0.0f, 0.0f, 0.0f};
    int m_grid = 0;
    bool m_flipHorizontally = false;
    bool m_flipVertically = false;

    CSignal<> m_signalAutofocusStarted;
    CSignal<> m_signalAutofocusFinished;
    CSignal<> m_signalReviewStarted;
    CSignal<> m_signalReviewStopped;
    CSignal<std::shared_ptr<ZQHistogram>> m_signalHistogramCreated;
    CSignal<> m_signalOverexposureChanged;
    CSignal<ZQImageFile, unsigned short> m_signalImageUnpacked;

    CSlotHolder m_imageViewSlots;
    CSlot m_progressCancelSlot;
    CSlot m_btnBackSlot;
    CSlot m_btnVideoRecSlot;
    CSlot m_newImageSlot;
    CSlot m_videoStartedSlot;
    CSlot m_videoStoppedSlot;
    CSlot m_zoomSlot;
    CSlot m_effectFinishedSlot;
};
