#pragma once
// CPaintEvent: one widget's turn to draw, with the graphic context and the area painted.

#include "events/cguievent.h"

class CGraphicContext;
class CBatchRenderer;

class CPaintEvent : public CGuiEvent
{
public:
    CPaintEvent(CGraphicContext& gc, const CGuiRect& geometry, CBatchRenderer* batch = nullptr)
        : m_gc(gc), m_geometry(geometry), m_batch(batch)
    {
    }
    EventType eventType() const override { return Paint; }

    CGraphicContext& gc() const { return m_gc; }
    const CGuiRect& geometry() const { return m_geometry; }
    // While set, a widget may clip its drawing to its own screen rectangle.
    bool isClipping() const { return m_clipping; }
    void setClipping(bool clipping) { m_clipping = clipping; }
    CBatchRenderer* batchRenderer() const { return m_batch; }

private:
    CGraphicContext& m_gc;
    CGuiRect m_geometry;
    bool m_clipping = true;
    CBatchRenderer* m_batch;
};
