#pragma once
// The sound-trigger panel over the live view: a graph of the recent sound volume (one bar
// per pixel column, symmetric about the middle, with the trigger level as two lines), a
// sensitivity slider and the trigger's on/off switch. Its setters may be called from any
// thread; the children are updated on the GUI tick.

#include "callback/callback.h"
#include "math/size.h"
#include "render/cbatchrenderer.h"
#include "thread/cmutex.h"
#include "controllers/remote/liveview/ctriggerpanel.h"

#include <limits>
#include <memory>
#include <vector>

class CGraphicContext;

class CAudioTriggerUI : public CTriggerPanel
{
public:
    CAudioTriggerUI();
    ~CAudioTriggerUI() override;

    static void registerInFabric();
    void parseXmlParameters(TiXmlNode* node) override;

    // Any thread. Copies the values (oldest first); `maximum` fills the graph's half-height.
    void setVolumeData(const std::vector<float>& values, float maximum);
    std::vector<float> volumeData() const;
    CSizex<int> visualizationCanvasSize() const;
    void setSampleRate(int rate) { m_sampleRate = rate; }

    std::shared_ptr<CWidget> visualizationWidget() const { return m_visualizationWidget.lock(); }

    // The graph's rows for a value: the bar of `value` in a graph `height` pixels high runs
    // from height - y to y.
    static int barEnd(float value, float maximum, int height);
    // The two trigger lines of a graph `height` pixels high.
    static int triggerLineLow(int height) { return height / 2 + 70 * height / 200; }
    static int triggerLineHigh(int height) { return height - triggerLineLow(height); }

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;

private:
    void imageViewEventFilter(std::shared_ptr<CWidget> sender, CGuiEvent* event);
    void drawSamples(CGraphicContext& gc);

    std::weak_ptr<CWidget> m_visualizationWidget;
    mutable CMutex m_dataMutex;
    std::vector<float> m_volumeData;
    float m_maxVolume = std::numeric_limits<float>::max();
    // Two white vertices per pixel column of the graph, sized on the graph's size events
    // and reused by every paint.
    std::vector<Vertex2D> m_lineVertices;
    CSizex<int> m_canvasSize;
    int m_sampleRate = 44100;
};
