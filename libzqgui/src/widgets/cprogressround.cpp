#include "widgets/cprogressround.h"

#include "2d/cdraw2d.h"
#include "core/tickdue.h"
#include "math/angle.h"
#include "render/cgraphiccontext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

CProgressRound::CProgressRound() = default;

CProgressRound::~CProgressRound() = default;

void CProgressRound::start()
{
    if (m_type == ptSpinner)
        m_running = true;
}

void CProgressRound::setValue(float value)
{
    m_value = value;
    needRedraw();
}

CString CProgressRound::frameTextureName(int frame)
{
    char text[32];
    std::snprintf(text, sizeof text, "Comp 1%02d", frame);
    return CString(text);
}

void CProgressRound::registerInScriptEngine(const std::shared_ptr<CScriptEngine>&) {}

void CProgressRound::onUpdate(CUpdateEvent* event)
{
    if (!event)
        return;
    CWidget::onUpdate(event);
    if (!m_running)
        return;
    m_frameTime += event->elapsed();
    if (m_frameTime >= kFrameMs) {
        // One frame per update at most; the time beyond a frame is dropped.
        m_frameTime = 0.0f;
        m_frame = (m_frame + 1) % kFrames;
        needRedraw();
    }
    coretickpace::noteHostDueWithin(kFrameMs - m_frameTime);
}

void CProgressRound::onDraw(CPaintEvent* event)
{
    CWidget::onDraw(event);
    if (!event || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    const float W = float(geometry().width());
    const float H = float(geometry().height());
    if (m_type == ptSpinner) {
        if (m_running)
            CDraw2D::drawTexture(gc, 0.0f, 0.0f, W, H, frameTextureName(m_frame).hash(), m_color, nullptr);
    } else if (m_type == ptRing) {
        const float d = screenDensity();
        const float radius = std::min(W, H) / 2.0f;
        const CPointx<int> centre(int(std::trunc(W / 2.0f + d)), int(std::trunc(H / 2.0f + d)));
        CDraw2D::arc(gc, centre, radius, CAngle(270.0f, os_degrees), CAngle(m_value * 360.0f, os_degrees),
                     int(radius), CColorf::quorvanBlue(), 8);
    }
}
