#pragma once
// The controller behind the histogram panel: keeps the histogram of the newest live-view
// frame for the panel's picture, tells the panel when to repaint, and publishes the
// monochrome switch (control 0) and the overexposure highlight of the live view (control 1).

#include "controllers/ccontroller.h"
#include "thread/cmutex.h"

class CCntHistogramPrivate;
class ZQHistogram;
class ZQImageFile;

class CCntHistogram : public CController
{
public:
    CCntHistogram();
    ~CCntHistogram() override;

    // The picture the panel paints; written under mutexTargetImage().
    void setTargetImage(const ZQImageFile& image);
    ZQImageFile targetImage() const;
    CMutex& mutexTargetImage();

    void setMonochrome(bool on);
    void setDetectOverexposure(bool on);
    // Inverts the highlight while it can be switched (control 1 enabled).
    void toggleDetectOverexposure();
    // The live view calls these around the review of a shot.
    void reviewStarted();
    void reviewStopped();
    // A new frame's histogram from the live view.
    void histogramCreated(const std::shared_ptr<ZQHistogram>& histogram);

    CSignal<>& signal_redraw();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntHistogramPrivate& p() const;
};
