#include "widgets/cspinbox.h"

#include "2d/cdraw2d.h"
#include "common/cguicreator.h"
#include "core/tickdue.h"
#include "events/cmouseevent.h"
#include "events/ctouchevent.h"
#include "render/cgraphiccontext.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <tinyxml.h>

namespace {

// The arrow zones are this many units wide.
constexpr float kSpinZoneUnits = 25.0f;
constexpr int kSpinArrowFontPx = 18;
// A held press steps at once, again after the first delay and then at every repeat delay.
constexpr float kSpinFirstRepeatMs = 1000.0f;
constexpr float kSpinRepeatMs = 200.0f;

const CColorf kSpinBarColor(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1.0f);
const CColorf kSpinDim(0.5f, 0.5f, 0.5f, 0.4f);
const CColorf kSpinBright(1.0f, 1.0f, 1.0f, 0.8f);

bool spinZoneHolds(const CGuiRect& zone, const CGuiPoint& point)
{
    return point.unitsX() >= zone.unitsLeft() && point.unitsX() <= zone.unitsRight()
           && point.unitsY() >= zone.unitsTop() && point.unitsY() <= zone.unitsBottom();
}

} // namespace

CSpinBox::CSpinBox() : m_arrowFont(CString("Regular"), kSpinArrowFontPx)
{
    const float d = screenDensity();
    setMinimumSize(CGuiSize(140.0f, 30.0f, d));
    setPreferredSize(CGuiSize(140.0f, 30.0f, d));
    m_text.setAlignHorizontal(CTextDrawer::ahCenter);
    m_text.setAlignVertical(CTextDrawer::avCenter);
    m_text.setText(CString(m_value));
}

CSpinBox::~CSpinBox() = default;

bool CSpinBox::readsXmlElement(const CString& name) const
{
    return name == CString("value") || name == CString("placeholders");
}

void CSpinBox::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const CString name(child->Value() ? child->Value() : "");
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        if (name == CString("value")) {
            // A missing or unreadable attribute reads as 0, and every value is clamped.
            setMinValue(xmlAttribute(element, "min").toInt());
            setMaxValue(xmlAttribute(element, "max").toInt());
            setValue(xmlAttribute(element, "value").toInt());
        } else if (name == CString("placeholders")) {
            CGuiCreator::childrenEnumerator(child, [this](TiXmlNode* item) {
                const TiXmlElement* entry = item->ToElement();
                if (!entry || CString(item->Value()) != CString("placeholder"))
                    return;
                const CString text = xmlAttribute(entry, "name");
                if (!text.isEmpty())
                    addPlaceHolder(xmlAttribute(entry, "value").toInt(), text);
            });
        }
    });
    checkValue();
}

int CSpinBox::clamped(int value) const
{
    // Minimum first, then maximum: with the limits crossed the maximum wins.
    if (value < m_minimum)
        value = m_minimum;
    if (value > m_maximum)
        value = m_maximum;
    return value;
}

void CSpinBox::step(int value)
{
    m_value = clamped(value);
    makeText();
    m_signalValueChanged.invoke();
    needRedraw();
}

void CSpinBox::stepBy(int delta)
{
    const int64_t next = int64_t(m_value) + delta;
    step(int(std::clamp<int64_t>(next, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
}

void CSpinBox::setMinValue(int value)
{
    m_minimum = value;
    step(m_value);
}

void CSpinBox::setMaxValue(int value)
{
    m_maximum = value;
    step(m_value);
}

void CSpinBox::setValue(int value)
{
    if (value == m_value)
        return;
    step(value);
}

void CSpinBox::checkValue()
{
    m_value = clamped(m_value);
    makeText();
    m_signalValueChanged.invoke();
}

void CSpinBox::addPlaceHolder(int value, const CString& text)
{
    if (text.isEmpty())
        return;
    m_placeholders[value] = text;
}

void CSpinBox::removePlaceHolder(int value)
{
    m_placeholders.erase(value);
}

CString CSpinBox::placeholder(int value) const
{
    const auto found = m_placeholders.find(value);
    return found != m_placeholders.end() ? found->second : CString();
}

void CSpinBox::makeText()
{
    const auto found = m_placeholders.find(m_value);
    m_text.setText(found != m_placeholders.end() ? found->second : CString(m_value));
}

CGuiRect CSpinBox::leftZone() const
{
    const float d = screenDensity();
    return CGuiRect(CGuiSize(kSpinZoneUnits * d, float(height()), d));
}

CGuiRect CSpinBox::rightZone() const
{
    const float d = screenDensity();
    const float left = std::trunc(float(width()) - kSpinZoneUnits * d) / d;
    const CGuiSize extent = size();
    return CGuiRect::fromUnits(left, 0.0f, extent.unitsWidth(), extent.unitsHeight(), d);
}

CGuiRect CSpinBox::textRect() const
{
    const CGuiSize extent = size();
    return CGuiRect::fromUnits(kSpinZoneUnits, 0.0f, extent.unitsWidth() - kSpinZoneUnits, extent.unitsHeight(),
                               screenDensity());
}

CGuiPoint CSpinBox::localPoint(const CPointx<int>& pos) const
{
    return screenPos2WidgetPos(CGuiPoint(pos.x_sc(), pos.y_sc(), screenDensity()));
}

void CSpinBox::onMouseDownEvent(CMouseEvent* event)
{
    if (!event)
        return;
    const CGuiPoint local = localPoint(event->pos());
    if (spinZoneHolds(leftZone(), local)) {
        m_steppingUp = false;
        stepBy(-1);
    } else if (spinZoneHolds(rightZone(), local)) {
        m_steppingUp = true;
        stepBy(1);
    } else {
        return;
    }
    m_repeatActive = true;
    m_repeatCountdown = kSpinFirstRepeatMs;
    m_pointerAway = false;
    // Drags and the release reach the spin box even when they leave its area.
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockMouse(shared_from_this_nothrow());
}

void CSpinBox::onMouseDragEvent(CMouseDragEvent* event)
{
    if (!event)
        return;
    const CGuiPoint local = localPoint(event->pos());
    const bool onHeldZone = m_steppingUp ? spinZoneHolds(rightZone(), local) : spinZoneHolds(leftZone(), local);
    m_pointerAway = !onHeldZone;
}

void CSpinBox::onMouseUpEvent(CMouseEvent* event)
{
    if (!event || !m_repeatActive)
        return;
    m_repeatActive = false;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockMouse();
}

void CSpinBox::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    if (!event || m_pointerAway || !m_repeatActive)
        return;
    m_repeatCountdown -= event->elapsed();
    if (m_repeatCountdown <= 0.0f) {
        // The overshoot is dropped: the next step comes a whole repeat delay later.
        m_repeatCountdown = kSpinRepeatMs;
        stepBy(m_steppingUp ? 1 : -1);
    }
    coretickpace::noteHostDueWithin(m_repeatCountdown);
}

void CSpinBox::onTouchTap(CTouchEvent* event)
{
    if (!event)
        return;
    const CGuiPoint local = localPoint(event->pos());
    const float x = float(local.x());
    const float y = float(local.y());
    const float zone = kSpinZoneUnits * screenDensity();
    const float w = float(width());
    const float h = float(height());
    if (y < 0.0f || y > h)
        return;
    if (x >= 0.0f && x <= zone)
        stepBy(-1);
    else if (x >= w - zone && x <= w)
        stepBy(1);
}

void CSpinBox::onWheelEvent(CWheelEvent* event)
{
    if (!event)
        return;
    stepBy(event->deltaY() > 0.0f ? 1 : -1);
}

void CSpinBox::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CGraphicContext& gc = event->gc();
    const float d = screenDensity();
    CGuiRect screen(size());
    toScreen(screen);
    gc.setClipRect(CRectx<int>(screen.left(), screen.right(), screen.top(), screen.bottom()));

    const int w = width();
    const int h = height();
    CDraw2D::fillRoundRect(gc, CRectx<int>(0, w, 0, h), h / 2 - 1, kSpinBarColor, nullptr);

    CColorf bright = kSpinBright;
    if (isEnabled()) {
        m_text.setColor(CColorf::white());
    } else {
        m_text.setColor(kSpinDim);
        bright = kSpinDim;
    }
    const CGuiRect text = textRect();
    CPaintEvent textPaint(gc, text, nullptr);
    m_text.onRender(&textPaint);

    CDraw2D::line(gc, float(text.left()), 0.0f, float(text.left()), float(text.bottom()), kSpinDim, nullptr);
    CDraw2D::line(gc, float(text.right()), 0.0f, float(text.right()), float(text.bottom()), kSpinDim, nullptr);

    const int th = m_arrowFont.textSize(CString(">")).height();
    const float y = float(text.height() / 2) - (2.0f * d + float(th / 2));
    m_arrowFont.drawText(gc, CString("<"), 5.0f * d, y, m_value > m_minimum ? bright : kSpinDim);
    m_arrowFont.drawText(gc, CString(">"), float(text.right()) + 5.0f * d, y, m_value < m_maximum ? bright : kSpinDim);
    gc.resetClipRect();
}

void CSpinBox::onResetAllObjects(CResetEvent*)
{
    m_text.onResetAllObjects();
    m_arrowFont.onResetAllObjects();
}

void CSpinBox::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    if (!event)
        return;
    CWidget::onScreenDensityChanged(event);
    m_text.onScreenDensityChanged(event->densityFactor());
    m_arrowFont = CFont(CString("Regular"), int(std::trunc(screenDensity() * float(kSpinArrowFontPx))));
}
