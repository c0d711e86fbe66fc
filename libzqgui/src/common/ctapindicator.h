#pragma once
// CTapIndicator: feedback for touches. At each touch position a translucent grey disc with a
// white outline shrinks from a radius of 29 to 5 pixels (at density 1) within 300 ms and then
// disappears. The desktop that owns it forwards touch positions, updates and drawing.

#include "callback/callback.h"
#include "math/matrix4.h"
#include "text/cstring.h"
#include "widgets/cguigeometry.h"

#include <cstdint>
#include <memory>

class CPaintEvent;
class CUpdateEvent;
class CWindowManager;

class CTapIndicator
{
public:
    static constexpr float kShowMs = 300.0f;
    static constexpr unsigned int kNoAnimation = 0xffffffffu;

    CTapIndicator();
    // Removes a running show animation, whose callbacks refer to this indicator.
    ~CTapIndicator();
    CTapIndicator(const CTapIndicator&) = delete;
    CTapIndicator& operator=(const CTapIndicator&) = delete;

    void setWindowManager(const std::shared_ptr<CWindowManager>& wm) { m_windowManager = wm; }
    std::shared_ptr<CWindowManager> windowManager() const { return m_windowManager.lock(); }
    // The texture that must exist in the display's texture system for the marker to be placed.
    void setTexture(const CString& name) { m_texture = name; }
    CString texture() const { return m_texture; }
    // Places the marker at a touch and restarts its animation there.
    void setPosition(const CGuiPoint& pos);
    CGuiPoint pos() const { return m_pos; }
    void makeMatrix();
    void show();
    void hide();
    void onUpdate(CUpdateEvent*) {}
    void onDraw(CPaintEvent* event);
    void onResetAllObjects() {}
    void needRedraw() { m_signalNeedRedraw.invoke(); }
    CSignal<>& signal_needRedraw() { return m_signalNeedRedraw; }

    bool isVisible() const { return m_visible; }
    float stage() const { return m_stage; }
    CMatrix4f transform() const { return m_transform; }
    // The disc's radius in pixels before the transform's scale: 29 at the start, 5 at the end.
    int radius() const;

private:
    void removeAnimation();

    std::weak_ptr<CWindowManager> m_windowManager;
    CGuiPoint m_pos;
    CString m_texture;
    CMatrix4f m_transform;
    bool m_visible = false;
    float m_stage = 1.0f;
    unsigned int m_animationId = kNoAnimation;
    CSignal<> m_signalNeedRedraw;
};
