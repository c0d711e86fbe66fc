#pragma once
// CFont: the light handle through which views measure and draw text. Copies share one
// private part, so a height set through one copy is seen by all.

#include "common/ccolor.h"
#include "common/cpixelbuffer.h"
#include "math/size.h"
#include "render/cbatchrenderer.h"
#include "text/cstring.h"

#include <functional>
#include <memory>
#include <vector>

class CFontPrivate;
class CGraphicContext;

class CFont
{
public:
    CFont();
    CFont(const CString& family, const CString& style, int height);
    // The application's font family in the given style.
    CFont(const CString& style, int height);
    CFont(const CFont& other) = default;
    CFont& operator=(const CFont& other) = default;

    bool isValid() const;
    void setHeight(int height);
    int height() const;
    CString familyName() const;
    CString styleName() const;
    CSizex<float> characterSize(uint32_t code) const;
    CSizex<int> textSize(const CString& text) const;
    bool drawText(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color) const;
    bool drawTextFast(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color) const;
    CPixelBuffer drawTextIntoImage(const CString& text) const;
    // The text's coverage as drawText at (0, 0) lays it out, one byte a pixel, the size of
    // textSize(text): the same glyphs at the same pixels, for a picture drawn without OpenGL.
    CPixelBuffer drawTextCoverage(const CString& text) const;
    CTexture drawTextIntoTexture(CGraphicContext& gc, const CString& text) const;
    std::vector<CBatchRenderer::SEQUENCE> drawTextToBatch(CGraphicContext& gc, const CString& text, float x, float y,
                                                          const CColorf& color, CBatchRenderer* batch) const;
    void onResetAllObjects();

    std::shared_ptr<CFontPrivate> privatePart() const { return d; }

    // The script type "CFont" is registered by the script host once it exists.



private:
    std::shared_ptr<CFontPrivate> d;
};
