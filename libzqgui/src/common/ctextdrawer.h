#pragma once
// CTextDrawer: one line of translated text drawn inside a widget's rectangle with a colour, a
// font and a horizontal and vertical alignment. Widgets that show text keep one drawer per
// state they distinguish. The drawer keeps the text's alias so it can translate again when
// the language changes, rescales its font with the screen density, and tells its owner when
// the size the text needs has changed. It neither truncates nor wraps.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "font/cfont.h"
#include "text/cstring.h"
#include "widgets/cguigeometry.h"
#include "widgets/cwidget.h"

class CPaintEvent;
class TiXmlNode;

class CTextDrawer
{
public:
    enum AlignHorizontal : uint32_t {
        ahLeft = 0,
        ahCenter = 1,
        ahRight = 2,
    };
    enum AlignVertical : uint32_t {
        avTop = 0,
        avCenter = 1,
        avBottom = 2,
    };
    // The state of a drawer not tied to one widget state.
    static constexpr CWidget::States kNoState = CWidget::States(4);

    CTextDrawer();
    // Copies every field, the signal's connections included; the copy's signal has its own lock.
    CTextDrawer(const CTextDrawer& other) = default;
    // Copies every field except the signal: the target keeps its own connections.
    CTextDrawer& operator=(const CTextDrawer& other);

    // Stores the alias and shows its translation; emits the preferred-size signal when the
    // measured size changes.
    void setText(const CString& text);
    // The translated text, the one measured and drawn.
    CString text() const { return m_displayText; }
    CString alias() const { return m_alias; }
    void setState(CWidget::States state) { m_state = state; }
    CWidget::States state() const { return m_state; }
    void setColor(const CColorf& color) { m_color = color; }
    CColorf color() const { return m_color; }
    // Takes the font; its height divided by the density becomes the height in units.
    void setFont(const CFont& font);
    CFont font() const { return m_font; }
    int fontHeightUnits() const { return m_fontHeightUnits; }
    void setAlignHorizontal(AlignHorizontal value) { m_alignHorizontal = value; }
    AlignHorizontal alignHorizontal() const { return m_alignHorizontal; }
    void setAlignVertical(AlignVertical value) { m_alignVertical = value; }
    AlignVertical alignVertical() const { return m_alignVertical; }

    // The measured size of the text in units; 0 by 0 without text.
    CGuiSize preferredSize() const;
    CSignal<CGuiSize, CWidget::States>& signalPreferredSizeChanged() { return m_signalPreferredSize; }

    // Reads a "text" element: its "value" and "state", then its "color", "align" and "font".
    void parseXmlParameters(TiXmlNode* node);

    // Draws the text aligned inside the event's rectangle; it may run past the rectangle.
    void onRender(CPaintEvent* event);
    void onLanguageChanged();
    void onResetAllObjects();
    void onScreenDensityChanged(float density);

private:
    CGuiSize measure(const CFont& font, float density) const;
    void emitIfChanged(const CGuiSize& before, const CGuiSize& after);

    CWidget::States m_state = kNoState;
    CString m_alias;
    CString m_displayText;
    CColorf m_color {1.0f, 1.0f, 1.0f, 1.0f};
    CFont m_font;
    AlignHorizontal m_alignHorizontal = ahLeft;
    AlignVertical m_alignVertical = avTop;
    int m_fontHeightUnits = 14;
    float m_density = 1.0f;
    CSignal<CGuiSize, CWidget::States> m_signalPreferredSize;
};
