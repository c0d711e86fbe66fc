#pragma once
// The private part of CCntHistogram: the drawer that paints the newest histogram into the
// panel's picture, and the review flag.

#include "controllers/ccontroller.h"
#include "controllers/remote/liveview/chistogramdrawer.h"
#include "zqimagefile.h"

#include <memory>

class ZQHistogram;

class CCntHistogramPrivate : public CControllerPrivate
{
public:
    enum Control
    {
        ctMonochrome = 0,
        ctOverexposure = 1,
    };

    CCntHistogramPrivate();
    ~CCntHistogramPrivate() override;

    void init() override;
    void deinit() override;
    void onUpdate(float ms) override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;

    void histogramCreated(const std::shared_ptr<ZQHistogram>& histogram);
    void startShowReview();
    void stopShowFP();
    void detectFocusStateChanged(bool on);
    void needRedraw();
    void monoChanged(bool on);
    void setDetectOverexposure(bool on);
    void toggleDetectOverexposure();

    void setTargetImage(const ZQImageFile& image);
    ZQImageFile targetImage() const;
    CMutex& mutexTargetImage() { return m_drawer.mutexTargetImage(); }
    const CHistogramDrawer& drawer() const { return m_drawer; }
    bool reviewing() const { return m_review; }

    CSignal<> signal_redraw;

private:
    void queueStateChanged();

    CHistogramDrawer m_drawer;
    bool m_review = false;
    CSlot m_slotDrawerRedraw;
    CSlot m_slotHistogram;
    CSlot m_slotReviewStarted;
    CSlot m_slotReviewStopped;
    // The focus-bracketing controller's focus detection, which switches the highlight off.
    CSlot m_slotDetectFocus;
};
