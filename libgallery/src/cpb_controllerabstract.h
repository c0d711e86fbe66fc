#pragma once
// The interface of the grid's input controllers: each browsing level is one controller that
// owns the renderer (and through it the model) of that level, and turns the grid's input
// into actions.

#include <memory>

class CMouseEvent;
class CTouchEvent;
class CPB_View;
class CPBV_ModelRendererAbstract;

class CPB_ControllerAbstract
{
public:
    CPB_ControllerAbstract();
    virtual ~CPB_ControllerAbstract();
    CPB_ControllerAbstract(const CPB_ControllerAbstract&) = delete;
    CPB_ControllerAbstract& operator=(const CPB_ControllerAbstract&) = delete;

    virtual void init();
    // The controller of the level above, or null.
    virtual std::shared_ptr<CPB_ControllerAbstract> moveUp();
    // `offset` is the top of the grid's content relative to the visible top (the negated
    // scroll position), as the renderer's hit tests take it.
    virtual void onMouseMove(CMouseEvent* event, float offset);
    virtual void onMouseClick(CMouseEvent* event, float offset);
    virtual void onTap(CTouchEvent* event, float offset);
    virtual void onLongTap(CTouchEvent* event, float offset);

    // Set by the grid when it makes the controller current.
    void setView(const std::shared_ptr<CPB_View>& view) { m_view = view; }
    std::shared_ptr<CPB_View> view() const { return m_view.lock(); }
    void setRenderer(const std::shared_ptr<CPBV_ModelRendererAbstract>& renderer) { m_renderer = renderer; }
    std::shared_ptr<CPBV_ModelRendererAbstract> renderer() const { return m_renderer; }

private:
    std::weak_ptr<CPB_View> m_view;
    std::shared_ptr<CPBV_ModelRendererAbstract> m_renderer;
};
