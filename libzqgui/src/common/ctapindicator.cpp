#include "common/ctapindicator.h"

#include "2d/cdraw2d.h"
#include "animate/canimate.h"
#include "common/ccolor.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "events/cpaintevent.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"
#include "widgets/cmodelviewspace.h"
#include "windowmanager/cwindowmanager.h"

#include <algorithm>
#include <cmath>

CTapIndicator::CTapIndicator() = default;

CTapIndicator::~CTapIndicator()
{
    removeAnimation();
}

void CTapIndicator::setPosition(const CGuiPoint& pos)
{
    m_pos = pos;
    makeMatrix();
    show();
}

void CTapIndicator::makeMatrix()
{
    const std::shared_ptr<CWindowManager> wm = windowManager();
    if (!wm)
        return;
    const std::shared_ptr<CDisplayWindow> display = wm->display();
    if (!display.get()) {
        triggerAssertion("display.get()", QR_ASSERT_FUNCTION, "src/common/ctapindicator", __LINE__);
        return;
    }
    const float d = display->screenDensityFactor();
    CGraphicContext& gc = display->gc();
    if (!gc.isValid())
        return;
    // The texture only enables the placement; an unknown name reports no size.
    const CTextureDb::ImageInfo info = gc.textureSystem().textureInfoByName(m_texture);
    if (info.width == 0 || info.height == 0)
        return;
    const CPointx<float> at = pixelsToModelView(gc, float(m_pos.x()), float(m_pos.y()));
    m_transform = CMatrix4f::makeTranslate(at.x_sc(), at.y_sc(), 0.0f) * CMatrix4f::makeScale(d, d, 1.0f);
}

void CTapIndicator::removeAnimation()
{
    if (m_animationId != kNoAnimation)
        CAnimateCore::animateCore().removeAnimateById(m_animationId);
    m_animationId = kNoAnimation;
}

void CTapIndicator::show()
{
    removeAnimation();
    m_visible = false;
    needRedraw();
    m_stage = 0.00001f;
    CAnimate animation;
    animation.setDuration(kShowMs);
    animation.setFuncDuration([this](float stage) {
        m_stage = stage;
        needRedraw();
    });
    animation.setFuncAnimateFinished([this] {
        m_animationId = kNoAnimation;
        m_visible = false;
        needRedraw();
    });
    animation.start();
    m_animationId = animation.animId();
    m_visible = true;
    needRedraw();
}

void CTapIndicator::hide()
{
    removeAnimation();
    m_visible = false;
    needRedraw();
}

int CTapIndicator::radius() const
{
    return int(std::trunc(30.0f - 25.0f * m_stage));
}

void CTapIndicator::onDraw(CPaintEvent* event)
{
    if (!event || !m_visible)
        return;
    CGraphicContext& gc = event->gc();
    gc.pushMatrixModelView();
    gc.setMatrixModelView(gc.matrixModelView() * m_transform);
    const int r = radius();
    CDraw2D::fillCircle(gc, CPointx<int>(0, 0), r, CColorf(0.3f, 0.3f, 0.3f, 0.4f), nullptr);
    CDraw2D::circle(gc, CPointx<int>(0, 0), r, CColorf::white(), nullptr);
    gc.popMatrixModelView();
}
