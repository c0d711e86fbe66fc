#pragma once
// The private part of CCntHistogram, with the least of the histogram drawer the panel needs
// until the drawer itself is part of the library: the target picture under its mutex, the
// histogram shown and the colour mode.

#include "controllers/ccontroller.h"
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
    CMutex& mutexTargetImage() { return m_targetMutex; }
    // The histogram shown (empty: the background only) and whether it is drawn as colour
    // curves.
    std::shared_ptr<ZQHistogram> histogram() const;
    bool colourCurves() const { return m_colourCurves; }
    bool reviewing() const { return m_review; }

    CSignal<> signal_redraw;

private:
    void setHistogram(const std::shared_ptr<ZQHistogram>& histogram);
    void queueStateChanged();

    mutable CMutex m_targetMutex;
    ZQImageFile m_target;
    std::shared_ptr<ZQHistogram> m_histogram;
    bool m_colourCurves = false;
    bool m_review = false;
    // The focus-bracketing controller's focus detection, which switches the highlight off.
    CSlot m_slotDetectFocus;
};
