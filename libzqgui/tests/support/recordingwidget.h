#pragma once
// Test helper: a widget that writes "name:Event" to a shared journal for every handler it
// runs, optionally runs an action inside a handler, and counts live instances so a test can
// see that widgets are really freed.

#include "widgets/cwidget.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Journal = std::vector<std::string>;

class RecordingWidget : public CCallableObject<CWidget>
{
public:
    using Action = std::function<void(RecordingWidget&, CGuiEvent::EventType)>;

    static std::shared_ptr<RecordingWidget> make(const std::string& name, Journal* journal, const CGuiRect& rect = {})
    {
        auto w = std::make_shared<RecordingWidget>(journal);
        w->init();
        w->setName(CString(name.c_str()));
        w->setGeometry(rect);
        return w;
    }

    explicit RecordingWidget(Journal* journal) : m_journal(journal) { ++liveCount(); }
    ~RecordingWidget() override { --liveCount(); }

    static int& liveCount()
    {
        static int count = 0;
        return count;
    }

    // Runs inside the handler of that type (of every type for Unknown), after the journal line.
    void onEvent(CGuiEvent::EventType type, Action action)
    {
        m_actionType = type;
        m_action = std::move(action);
    }
    void journalOnly(std::initializer_list<CGuiEvent::EventType> types) { m_only = types; }

    int updates = 0;

protected:
    void record(const char* what, CGuiEvent::EventType type)
    {
        bool wanted = m_only.empty();
        for (CGuiEvent::EventType t : m_only)
            wanted = wanted || t == type;
        if (wanted && m_journal)
            m_journal->push_back(name().toStdString() + ":" + what);
        if (m_action && (type == m_actionType || m_actionType == CGuiEvent::Unknown)) {
            Action action = m_action;   // the action may destroy this widget's last owner
            action(*this, type);
        }
    }

    void onDraw(CPaintEvent* e) override
    {
        CWidget::onDraw(e);
        record("Paint", CGuiEvent::Paint);
    }
    void onUpdate(CUpdateEvent*) override
    {
        ++updates;
        record("Update", CGuiEvent::Update);
    }
    void onResetAllObjects(CResetEvent*) override { record("Reset", CGuiEvent::Reset); }
    void onSurfSizeChanged(CSurfSizeChangedEvent* e) override
    {
        const std::string size = e ? std::to_string(e->width()) + "x" + std::to_string(e->height()) : "null";
        if (m_journal)
            m_journal->push_back(name().toStdString() + ":SurfSize " + size);
    }
    void onSizeChanged(CGuiEvent*) override { record("SizeChanged", CGuiEvent::SizeChanged); }
    void onScreenDensityChanged(CScreenDensityChangedEvent* e) override
    {
        CWidget::onScreenDensityChanged(e);
        record("Density", CGuiEvent::ScreenDensityFactorChanged);
    }
    void onTouchTap(CTouchEvent*) override { record("TouchTap", CGuiEvent::TouchTap); }
    void onTouchEventScale(CTouchEventScale*) override { record("TouchScale", CGuiEvent::TouchScale); }
    void onMouseMoveEvent(CMouseEvent*) override { record("Move", CGuiEvent::MouseMove); }
    void onMouseDownEvent(CMouseEvent*) override { record("Down", CGuiEvent::MouseDown); }
    void onMouseUpEvent(CMouseEvent*) override { record("Up", CGuiEvent::MouseUp); }
    void onMouseClickEvent(CMouseEvent*) override { record("Click", CGuiEvent::MouseClick); }
    void onMouseDblClickEvent(CMouseEvent*) override { record("DblClick", CGuiEvent::MouseDblClick); }
    void onMouseDragEvent(CMouseDragEvent* e) override { record(e ? "Drag" : "Drag(null)", CGuiEvent::MouseDrag); }
    void onMouseEnterEvent(CMouseEvent*) override { record("Enter", CGuiEvent::MouseEnter); }
    void onMouseLeaveEvent(CMouseEvent*) override { record("Leave", CGuiEvent::MouseLeave); }
    void onWheelEvent(CWheelEvent*) override { record("Wheel", CGuiEvent::Wheel); }
    void onPreferencesChanged(CPrefChangedEvent*) override { record("Pref", CGuiEvent::PrefChanged); }
    void onLanguageChanged(CLanguageChangedEvent*) override { record("Language", CGuiEvent::LanguageChanged); }

private:
    Journal* m_journal;
    CGuiEvent::EventType m_actionType = CGuiEvent::Unknown;
    Action m_action;
    std::vector<CGuiEvent::EventType> m_only;
};

// A mouse event of the given type at a pixel position.
inline CMouseEvent mouseAt(CGuiEvent::EventType type, int x, int y)
{
    CMouseEvent e(CPointx<int>(x, y), CMouseEvent::LeftButton, 0);
    e.setEventType(type);
    return e;
}
