#pragma once
// Positions in window pixels as the model-view matrix takes them: that space spans 1.0 along
// the longer side of the window, as CWidget::onRender places widgets.

#include "math/point.h"
#include "render/cgraphiccontext.h"

#include <algorithm>

inline CPointx<float> pixelsToModelView(const CGraphicContext& gc, float x, float y)
{
    const CSizex<float> window = gc.windowSize();
    if (window.width() != 0.0f && window.height() != 0.0f) {
        const float longer = std::max(window.width(), window.height());
        x /= longer;
        y /= longer;
    }
    return CPointx<float>(x, y);
}
