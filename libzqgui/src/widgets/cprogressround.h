#pragma once
// CProgressRound: a round progress indicator, either a spinner cycling through 89 frames of
// the texture database while it runs, or a ring whose arc starts at 270 degrees and grows
// with a progress value (1 is a full circle).

#include "widgets/cwidget.h"

class CProgressRound : public CWidget
{
public:
    enum ProgressType : uint32_t {
        ptSpinner = 0,
        ptRing = 1,
    };

    // Spinner frames follow each other every this many milliseconds of update time.
    static constexpr float kFrameMs = 50.0f;
    static constexpr int kFrames = 89;

    CProgressRound();
    ~CProgressRound() override;

    void setProgressType(ProgressType type) { m_type = type; }
    ProgressType progressType() const { return m_type; }
    void setColor(const CColorf& color) { m_color = color; }
    CColorf color() const { return m_color; }
    // Runs the spinner; a ring has nothing to run.
    void start();
    void stop() { m_running = false; }
    bool isRunning() const { return m_running; }
    void setValue(float value);
    float value() const { return m_value; }
    int frame() const { return m_frame; }
    // The texture name of a spinner frame: "Comp 1" and the frame number with two digits at least.
    static CString frameTextureName(int frame);

    // The indicator has no script type.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;

private:
    ProgressType m_type = ptSpinner;
    bool m_running = false;
    float m_frameTime = 0.0f;
    int m_frame = 0;
    float m_value = 0.0f;
    CColorf m_color = CColorf::white();
};
