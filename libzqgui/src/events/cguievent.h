#pragma once
// CGuiEvent: the base of everything that reaches a widget, and the small broadcast events
// (reset, preferences, language, surface size, widget size, screen density). Events are
// made on the sender's stack and passed by pointer; nobody keeps one after the call.

#include "widgets/cguigeometry.h"

#include <memory>

class CScriptEngine;

class CGuiEvent
{
public:
    // The numbers are part of the script interface: never renumber.
    enum EventType : int32_t {
        Unknown = 0,
        Paint = 1,
        Update = 2,
        Reset = 3,
        PrefChanged = 4,
        LanguageChanged = 5,
        SurfSizeChanged = 6,
        SizeChanged = 7,
        ScreenDensityFactorChanged = 8,
        TouchTap = 9,
        TouchDblTap = 10,
        TouchLongTap = 11,
        TouchScrollBegan = 12,
        TouchScroll = 13,
        TouchScrollEnded = 14,
        TouchScaleBegan = 15,
        TouchScale = 16,
        TouchScaleEnded = 17,
        MouseMove = 18,
        MouseDown = 19,
        MouseUp = 20,
        MouseClick = 21,
        MouseDblClick = 22,
        MouseDragBegin = 23,
        MouseDrag = 24,
        MouseDragEnd = 25,
        MouseEnter = 26,
        MouseLeave = 27,
        Wheel = 28,
    };

    virtual ~CGuiEvent() = default;
    virtual EventType eventType() const { return Unknown; }

    // Accepting stops the event's further delivery through a widget's filters.
    void accept() { m_accepted = true; }
    void resetAccepted() { m_accepted = false; }
    bool isAccepted() const { return m_accepted; }

    // Wheel events count as mouse events.
    bool isMouseEvent() const;
    bool isTouchEvent() const;

    // The script types of the events; the window manager's registration calls this.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    bool m_accepted = false;
};

// The casting function of the script registration: a checked cast towards a subclass, a
// plain conversion towards a base; null for null.
template <class From, class To>
To* refCast(From* from)
{
    if (!from)
        return nullptr;
    if constexpr (std::is_base_of_v<To, From>)
        return from;
    else
        return dynamic_cast<To*>(from);
}

class CResetEvent : public CGuiEvent
{
public:
    EventType eventType() const override { return Reset; }
};

class CPrefChangedEvent : public CGuiEvent
{
public:
    EventType eventType() const override { return PrefChanged; }
};

class CLanguageChangedEvent : public CGuiEvent
{
public:
    EventType eventType() const override { return LanguageChanged; }
};

class CSurfSizeChangedEvent : public CGuiEvent
{
public:
    CSurfSizeChangedEvent(int width, int height) : m_width(width), m_height(height) {}
    EventType eventType() const override { return SurfSizeChanged; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    int m_width;
    int m_height;
};

class CSizeChangedEvent : public CGuiEvent
{
public:
    explicit CSizeChangedEvent(const CGuiSize& size) : m_size(size) {}
    EventType eventType() const override { return SizeChanged; }
    const CGuiSize& size() const { return m_size; }

private:
    CGuiSize m_size;
};

class CScreenDensityChangedEvent : public CGuiEvent
{
public:
    explicit CScreenDensityChangedEvent(float factor) : m_factor(factor) {}
    EventType eventType() const override { return ScreenDensityFactorChanged; }
    float densityFactor() const { return m_factor; }

private:
    float m_factor;
};
