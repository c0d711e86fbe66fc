#include "font/cfont.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "font/cfontprivate.h"

CFont::CFont() : d(std::make_shared<CFontPrivate>()) {}

CFont::CFont(const CString& family, const CString& style, int height)
    : d(std::make_shared<CFontPrivate>(family, style, float(height)))
{
}

CFont::CFont(const CString& style, int height)
    : d(std::make_shared<CFontPrivate>(CApplication::font(), style, float(height)))
{
}

bool CFont::isValid() const { return d && d->isValid(); }

void CFont::setHeight(int height)
{
    if (d)
        d->setHeight(float(height));
}

int CFont::height() const { return d ? int(d->height()) : 0; }
CString CFont::familyName() const { return d ? d->familyName() : CString(); }
CString CFont::styleName() const { return d ? d->styleName() : CString(); }
CSizex<float> CFont::characterSize(uint32_t code) const { return d->characterSize(code); }
CSizex<int> CFont::textSize(const CString& text) const { return d->textSize(text); }

bool CFont::drawText(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color) const
{
    return d ? d->drawText(gc, text, x, y, color) : false;
}

bool CFont::drawTextFast(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color) const
{
    return d ? d->drawTextFast(gc, text, x, y, color) : false;
}

CPixelBuffer CFont::drawTextIntoImage(const CString& text) const
{
    return d ? d->drawTextIntoImage(text) : CPixelBuffer();
}

CPixelBuffer CFont::drawTextCoverage(const CString& text) const
{
    return d ? d->drawTextCoverage(text) : CPixelBuffer();
}

CTexture CFont::drawTextIntoTexture(CGraphicContext& gc, const CString& text) const
{
    return d ? d->drawTextIntoTexture(gc, text) : CTexture();
}

std::vector<CBatchRenderer::SEQUENCE> CFont::drawTextToBatch(CGraphicContext& gc, const CString& text, float x, float y,
                                                             const CColorf& color, CBatchRenderer* batch) const
{
    return d ? d->drawTextToBatch(gc, text, x, y, color, batch) : std::vector<CBatchRenderer::SEQUENCE>();
}

void CFont::onResetAllObjects()
{
    if (d)
        d->onResetAllObjects();
}
