#pragma once
// Paints a histogram as a graph into an image that another object owns (the histogram
// panel's picture, the live-view overlay's texture image), drawing on a copy first so that
// the owner never sees a half-drawn picture, and asks for a repaint through its own queue.

#include "callback/callback.h"
#include "callback/cexecutionqueue.h"
#include "thread/cmutex.h"
#include "zqhistogram.h"
#include "zqimagefile.h"

#include <memory>

class CHistogramDrawer
{
public:
    CHistogramDrawer();
    ~CHistogramDrawer();
    CHistogramDrawer(const CHistogramDrawer&) = delete;
    CHistogramDrawer& operator=(const CHistogramDrawer&) = delete;

    // The drawer writes into the given picture's pixels (a copy shares them) and draws at once.
    void setTargetImage(const ZQImageFile& image);
    ZQImageFile targetImage() const;
    // Held by the drawer while it replaces the target or copies a finished picture into it;
    // the owner holds it while it reads the picture.
    CMutex& mutexTargetImage() { return m_targetMutex; }

    // Transparency of the background in percent: 100 leaves it fully transparent and
    // without a frame.
    void setOpacity(int opacity);
    int opacity() const { return m_opacity; }
    // Mono draws the luminance as one curve; otherwise the three channels in their colours.
    void setMonoMode(bool mono);
    void toggleMonoMode();
    bool monoMode() const { return m_mono; }
    // A null histogram empties the graph (the background alone is drawn). Without
    // `queueRedraw` the caller asks the owner for its repaint itself.
    void setHistogram(const std::shared_ptr<ZQHistogram>& histogram, bool queueRedraw = true);

    // Runs the drawer's queue: a waiting repaint request is emitted here.
    void onUpdate(float ms);
    CSignal<>& signal_needRedraw() { return m_signalNeedRedraw; }

    void drawImage(bool queueRedraw = true);
    void tmpImage2TargetImage(const ZQImageFile& tmp);

private:
    ZQImageFile m_targetImage;
    CMutex m_targetMutex;
    IMAGEPARAM m_imageParam;
    CMutex m_paramMutex;
    bool m_mono = true;
    int m_opacity = 100;
    ZQHistogram m_histogram;
    CExecutionQueue m_executionQueue;
    CSignal<> m_signalNeedRedraw;
};
