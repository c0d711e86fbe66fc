#pragma once
// The drawing resources of the live-view window and its status text. The static part loads
// the font, the texture databases ("gui" from the resources, "temporary" in memory for
// pictures made at run time) and the live view's three named shaders, and hands the shaders
// to a graphic context before it draws. An instance draws a status text centred over the
// picture with the largest font that fits, through a texture that is rendered again only
// when the text or the area changes.

#include "common/ccolor.h"
#include "common/cpixelbuffer.h"
#include "font/cfont.h"
#include "math/point.h"
#include "math/size.h"
#include "render/cgpuobjects.h"
#include "render/cshadersystem.h"
#include "text/cstring.h"

class CColorf;
class CGraphicContext;
class CPaintEvent;

class CCntLiveViewDrawer
{
public:
    CCntLiveViewDrawer();
    ~CCntLiveViewDrawer();
    CCntLiveViewDrawer(const CCntLiveViewDrawer&) = delete;
    CCntLiveViewDrawer& operator=(const CCntLiveViewDrawer&) = delete;

    static void loadResources();
    static void loadShaders();
    // True when both sources of the named shader were read.
    static bool loadShader(const CString& name, CString& vertex, CString& fragment);
    // The resource's bytes; empty when it cannot be read.
    static CByteArray loadResourceFile(const CString& path);
    // Creates the context's standard objects when missing and gives it the live view's
    // shaders when it has none, or after its GL objects were reset.
    static void preDraw(CGraphicContext& gc);

    // Draws `text` centred in the paint event's rectangle over a background of the given
    // colour, in a grey that stands out from it.
    void drawLvText(CPaintEvent* event, const CString& text, const CColorf& background);
    // Fits the font's height to the area; the text's measured size is kept as textSize().
    void recalculateLvTextFontSize(const CString& text, const CSizex<int>& area);
    // The largest height in the search's bounds (8 to 150 pixels) whose text fits the area,
    // set on `font`; returns the text's size at it.
    static CSizex<int> fitFontHeight(CFont& font, const CString& text, const CSizex<int>& area);
    // The grey the status text is drawn in over the given background.
    static float textGrey(const CColorf& background);
    // The status text as drawLvText shows it in an area of `area` pixels over `background`,
    // drawn in memory: premultiplied RGBA (the colour the drawn text leaves over the
    // background, before the background's share), with its top-left corner in the area.
    // Empty when the font or the text gives no picture.
    static CPixelBuffer restingText(const CString& text, const CSizex<int>& area, const CColorf& background,
                                    CPointx<int>& corner);
    void onResetAllObjects();

    const CFont& textFont() const { return m_textFont; }
    CSizex<int> textSize() const { return m_textSize; }

    static const char* textTextureName() { return "lvText_Texture"; }

    // The call that (re)creates the text texture's storage (CTexture::create unless
    // replaced); a test puts in one that fails. nullptr restores CTexture::create.
    using TextureCreateFunction = bool (*)(CTexture& texture, const CSizex<int>& size);
    static void setTextureCreateFunctionForTesting(TextureCreateFunction create);

private:
    // Renders the text into the texture; false, with nothing changed, when the texture
    // cannot be had at the text's size.
    bool renderText(CGraphicContext& gc, const CString& text, const CColorf& background);

    static CShaderSystem m_shaderSystem;
    static bool m_resetShaderSystem;

    CFont m_textFont;
    CSizex<int> m_textSize;
    CSizex<int> m_textArea;
    CString m_text;
    CFrameBuffer m_frameBuffer;
};
