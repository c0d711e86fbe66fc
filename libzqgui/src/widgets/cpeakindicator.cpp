#include "widgets/cpeakindicator.h"

#include "common/cguicreator.h"
#include "core/tickdue.h"
#include "effects/ceffectpropertyanim.h"
#include "render/cgraphiccontext.h"
#include "widgets/cmodelviewspace.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>

namespace {

// The marker is this many units wide.
constexpr float kMarkerUnits = 3.0f;

// A time attribute in milliseconds; `value` keeps its value when the attribute is missing or
// does not convert.
void readTime(const TiXmlElement* element, const char* name, float& value)
{
    const CString text = xmlAttribute(element, name);
    if (text.isEmpty())
        return;
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (ok)
        value = float(parsed);
}

} // namespace

CPeakIndicator::CPeakIndicator() = default;
CPeakIndicator::~CPeakIndicator() = default;

bool CPeakIndicator::readsXmlElement(const CString& name) const
{
    return name == CString("indicator") || name == CString("time") || CProgressBar::readsXmlElement(name);
}

void CPeakIndicator::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    // Only the direct children: the marker and its timing inside a "platform" block are not read.
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        const CString name(child->Value());
        if (name == CString("indicator")) {
            m_marker.parseXmlParameters(child);
        } else if (name == CString("time")) {
            readTime(element, "wait", m_wait);
            readTime(element, "effect", m_effectTime);
        }
    }
    CProgressBar::parseXmlParameters(node);
    m_peak = minValue();
}

void CPeakIndicator::setMinMaxValues(float minimum, float maximum)
{
    CProgressBar::setMinMaxValues(minimum, maximum);
    m_peak = minValue();
}

void CPeakIndicator::setValue(float value)
{
    CProgressBar::setValue(value);
    if (value >= m_peak) {
        m_peak = value < minValue() ? minValue() : std::min(value, maxValue());
        m_holding = false;
        // A fall above the new peak goes on until it passes below it.
        if (m_effect && m_peak >= m_shownLevel)
            m_effect.reset();
    } else if (!m_holding) {
        // A lower value (or one that is not a number) starts the hold once; further lower
        // values do not restart it.
        m_holdStart = std::chrono::steady_clock::now();
        m_holding = true;
    }
}

void CPeakIndicator::onUpdate(CUpdateEvent* event)
{
    if (!event)
        return;
    // The effect may finish, and be dropped, inside its own update.
    if (const std::shared_ptr<CEffect> running = m_effect)
        running->onUpdate(event);
    if (!m_holding)
        return;
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_holdStart);
    if (float(held.count()) >= m_wait)
        startFall();
    else
        coretickpace::noteHostDueWithin(m_wait - float(held.count()));
}

void CPeakIndicator::startFall()
{
    m_shownLevel = m_peak;
    m_fallStart = m_peak;
    m_peak = minValue();
    auto fall = std::make_shared<CEffectPropertyAnim>();
    fall->setEffectTime(m_effectTime);
    // The stage runs from 1 down to 0.
    fall->setEffectDirection(CEffectPropertyAnim::Back);
    m_stageSlot = fall->signal_effectStage().connect([this](float stage) { effectStage(stage); });
    m_finishedSlot = fall->signal_finished().connect([this](std::shared_ptr<CEffect> effect) { effectFinished(effect); });
    m_effect = fall;
    fall->start();
    m_holding = false;
    needRedraw();
}

void CPeakIndicator::effectStage(float stage)
{
    m_shownLevel = (m_fallStart - minValue()) * stage + minValue();
    needRedraw();
}

void CPeakIndicator::effectFinished(std::shared_ptr<CEffect>)
{
    m_effect.reset();
    needRedraw();
}

bool CPeakIndicator::markerLevel(float& level) const
{
    if (m_peak > minValue() && m_peak < maxValue()) {
        level = m_effect && m_shownLevel > m_peak ? m_shownLevel : m_peak;
        return true;
    }
    if (!m_effect)
        return false;
    level = std::max(m_shownLevel, m_peak);
    return true;
}

CRectx<int> CPeakIndicator::markerRect(float level) const
{
    float f = (level - minValue()) / (maxValue() - minValue());
    // A range emptied while a fall runs has no place for the marker: it sits at the bottom.
    if (!std::isfinite(f))
        f = 0.0f;
    const int widgetW = width();
    const int widgetH = height();
    const bool across = orientation() == horizontal;
    const float x = across ? f * float(widgetW) : 0.0f;
    const float y = across ? 0.0f : float(widgetH) - f * float(widgetH);
    // The same size in both orientations: the marker's width and the indicator's height.
    const int w = CGuiSize::fromUnits(kMarkerUnits, 0.0f, screenDensity()).width();
    const int h = widgetH;
    const int left = across ? int(x - float(w / 2)) : int(x + float(widgetW / 2 - w / 2));
    const int top = across ? int(y + float(widgetH / 2 - h / 2)) : int(y - float(h / 2));
    return CRectx<int>(left, left + w, top, top + h);
}

void CPeakIndicator::onDraw(CPaintEvent* event)
{
    CProgressBar::onDraw(event);
    float level = 0.0f;
    if (!event || !markerLevel(level))
        return;
    CGraphicContext& gc = event->gc();
    const CRectx<int> marker = markerRect(level);
    CGuiRect screen(size());
    toScreen(screen);
    gc.setClipRect(CRectx<int>(screen.left(), screen.right(), screen.top(), screen.bottom()));
    gc.pushMatrixModelView();
    const CPointx<float> at = pixelsToModelView(gc, float(marker.left), float(marker.top));
    gc.setMatrixModelView(gc.matrixModelView().translate(at.x_sc(), at.y_sc(), 0.0f));
    CPaintEvent paint(gc, CGuiRect(0, 0, marker.width(), marker.height(), screenDensity()), nullptr);
    m_marker.onRender(&paint);
    gc.popMatrixModelView();
    gc.resetClipRect();
}
