#include "controllers/remote/liveview/ccntliveviewdrawer.h"

#include "2d/cdraw2d.h"
#include "common/ccolor.h"
#include "core/cbytearray.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "events/cpaintevent.h"
#include "font/database/cfontdatabase.h"
#include "io/cresourcereader.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturedb.h"
#include "texturesystem/ctexturesystem.h"

#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/liveview/ccntliveviewdrawer";
constexpr const char* kFontPath = "#/resources/Roboto-Regular.ttf";
constexpr const char* kGuiTdbPath = "#/resources/gui.tdb";
constexpr const char* kShaderFolder = "#/src/shaders/";
// The font height search runs between these pixel heights, and stops once the text comes
// within this many pixels of the area's width.
constexpr int kLowestHeight = 8;
constexpr int kHighestHeight = 150;
constexpr int kCloseEnough = 20;

bool createTexture(CTexture& texture, const CSizex<int>& size)
{
    return texture.create(size, CTexture::tfRGBA, false);
}

CCntLiveViewDrawer::TextureCreateFunction textureCreate = &createTexture;

uint32_t textTextureHash()
{
    static const uint32_t hash = CString(CCntLiveViewDrawer::textTextureName()).hash();
    return hash;
}

} // namespace

CShaderSystem CCntLiveViewDrawer::m_shaderSystem;
bool CCntLiveViewDrawer::m_resetShaderSystem = false;

CCntLiveViewDrawer::CCntLiveViewDrawer() : m_textFont("Regular", 10), m_textSize(0, 0), m_textArea(0, 0) {}

CCntLiveViewDrawer::~CCntLiveViewDrawer() = default;

void CCntLiveViewDrawer::setTextureCreateFunctionForTesting(TextureCreateFunction create)
{
    textureCreate = create ? create : &createTexture;
}

void CCntLiveViewDrawer::loadResources()
{
    CFontDatabase* fonts = CFontDatabase::instance();
    fonts->makeFamily(kFontPath, CString());
    fonts->initSpecialFonts();

    auto gui = std::make_shared<CTextureDb>();
    if (gui->init(kGuiTdbPath) == CTextureDb::tdOk) {
        gui->setName("gui");
        CListTextureDb::instance()->addDatabase(gui);
    } else {
        triggerAssertion_u(CString("Failed to load TDB ") + kGuiTdbPath,
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
    }
    auto temporary = std::make_shared<CTextureDb>();
    if (temporary->initVirtual() == CTextureDb::tdOk) {
        temporary->setName("temporary");
        CListTextureDb::instance()->addDatabase(temporary);
    }
    loadShaders();
}

void CCntLiveViewDrawer::loadShaders()
{
    for (const char* name : {"texture_grayscale", "texture_icon_disabled", "imageview_detov"}) {
        CString vertex;
        CString fragment;
        if (loadShader(name, vertex, fragment))
            m_shaderSystem.addShader(name, vertex, fragment);
    }
}

bool CCntLiveViewDrawer::loadShader(const CString& name, CString& vertex, CString& fragment)
{
    const CByteArray vertexBytes = loadResourceFile(CString(kShaderFolder) + name + ".vsh");
    if (vertexBytes.isEmpty())
        return false;
    vertex = CString(static_cast<const char*>(vertexBytes.getData()), int(vertexBytes.getSize()));
    const CByteArray fragmentBytes = loadResourceFile(CString(kShaderFolder) + name + ".fsh");
    if (fragmentBytes.isEmpty())
        return false;
    fragment = CString(static_cast<const char*>(fragmentBytes.getData()), int(fragmentBytes.getSize()));
    return true;
}

CByteArray CCntLiveViewDrawer::loadResourceFile(const CString& path)
{
    CResourceReader reader;
    reader.setFileName(path);
    if (!reader.open(CIODevice::ReadOnly)) {
        triggerAssertion_x("reader.open(CIODevice::ReadOnly)", CString("Failed to load resource ") + path,
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
        return CByteArray();
    }
    CByteArray bytes = reader.readAll();
    if (bytes.isEmpty())
        Logger() << QR_LOG_FUNCTION << "Resource" << path << "is empty.";
    return bytes;
}

void CCntLiveViewDrawer::preDraw(CGraphicContext& gc)
{
    if (!gc.isValid())
        return;
    if (!gc.isCreatedStandardObjects())
        gc.createStandardObjects();
    if (m_resetShaderSystem || gc.shaderSystemIsEmpty()) {
        gc.setShaderSystem(m_shaderSystem);
        m_resetShaderSystem = false;
    }
}

void CCntLiveViewDrawer::recalculateLvTextFontSize(const CString& text, const CSizex<int>& area)
{
    m_textArea = area;
    m_textSize = fitFontHeight(m_textFont, text, area);
    m_text = text;
}

CSizex<int> CCntLiveViewDrawer::fitFontHeight(CFont& font, const CString& text, const CSizex<int>& area)
{
    int low = kLowestHeight;
    int high = kHighestHeight;
    CSizex<int> measured(0, 0);
    for (;;) {
        const int h = low + (high - low) / 2;
        font.setHeight(h);
        measured = font.textSize(text);
        if (measured.width() > area.width() || measured.height() > area.height()) {
            const bool more = high - 1 > low;
            high = h;
            if (more)
                continue;
            break;
        }
        if (measured.width() >= area.width() - kCloseEnough)
            break;
        if (h + 1 >= high)
            break;
        low = h;
        if (measured.height() >= area.height() - kCloseEnough)
            break;
    }
    return measured;
}

float CCntLiveViewDrawer::textGrey(const CColorf& background)
{
    const float g = background.r;
    return g >= 0.7f ? g - 0.2f : g + 0.2f;
}

CPixelBuffer CCntLiveViewDrawer::restingText(const CString& text, const CSizex<int>& area, const CColorf& background,
                                             CPointx<int>& corner)
{
    if (text.isEmpty() || area.width() <= 0 || area.height() <= 0)
        return CPixelBuffer();
    // A font of its own: a drawer's font shares its height with every copy.
    CFont font("Regular", kLowestHeight);
    const CSizex<int> size = fitFontHeight(font, text, area);
    const CPixelBuffer coverage = font.drawTextCoverage(text);
    if (coverage.isEmpty() || coverage.size() != size)
        return CPixelBuffer();
    CPixelBuffer picture;
    if (!picture.create(size.width(), size.height(), 32, 4))
        return CPixelBuffer();
    // The drawn text goes through two blends, each weighing colour and alpha alike by the
    // source's alpha: its glyphs in `grey` over the cleared text texture leave grey times
    // the coverage with the coverage squared as alpha (renderText), and that texture over
    // the background adds its colour times that alpha (drawLvText).
    const int grey = int(std::lround(textGrey(background) * 255.0f));
    for (int y = 0; y < size.height(); ++y) {
        const uint8_t* source = coverage.scanline(y);
        uint8_t* target = picture.scanline(y);
        for (int x = 0; x < size.width(); ++x) {
            const int c = source[x];
            const int texel = (grey * c + 127) / 255;
            const int alpha = (c * c + 127) / 255;
            uint8_t* pixel = target + x * 4;
            pixel[0] = pixel[1] = pixel[2] = uint8_t((texel * alpha + 127) / 255);
            pixel[3] = uint8_t(alpha);
        }
    }
    corner = CPointx<int>(area.width() / 2 - size.width() / 2, area.height() / 2 - size.height() / 2);
    return picture;
}

bool CCntLiveViewDrawer::renderText(CGraphicContext& gc, const CString& text, const CColorf& background)
{
    CTextureSystem& textures = gc.textureSystem();
    if (!textures.existTextureWithHash(textTextureHash())
        && !textures.createNewTexture(gc, textTextureHash(), CSizex<int>(1, 1), CTexture::tfRGBA, false))
        return false;
    CTexture texture = textures.textureByHash(gc, textTextureHash());
    if (!texture.isValid())
        return false;
    if (!textureCreate(texture, m_textSize))
        return false;
    if (!m_frameBuffer.isValid())
        m_frameBuffer = CFrameBuffer(gc);
    if (!m_frameBuffer.isValid()) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return false;
    }
    gc.resetClipRect();
    m_frameBuffer.setColorBuffer(texture);
    m_frameBuffer.setActive();
    gc.clear(CColorf(0.0f, 0.0f, 0.0f, 0.0f));
    const float grey = textGrey(background);
    m_textFont.drawText(gc, text, 0.0f, 0.0f, CColorf(grey, grey, grey, background.a));
    m_frameBuffer.reset();
    return true;
}

void CCntLiveViewDrawer::drawLvText(CPaintEvent* event, const CString& text, const CColorf& background)
{
    if (!event || text.isEmpty() || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    const CSizex<int> area(event->geometry().width(), event->geometry().height());
    if (area.width() == 0 || area.height() == 0)
        return;
    if (area != m_textArea || text != m_text) {
        // The new text and area count only once the texture holds them: a texture that
        // cannot be had at the new size keeps the old text on screen, and the next paint
        // tries again, rather than leaving a blank texture that would never be redrawn.
        const CString previousText = m_text;
        const CSizex<int> previousArea = m_textArea;
        const CSizex<int> previousSize = m_textSize;
        recalculateLvTextFontSize(text, area);
        if (!gc.isSupportedFramebuffer())
            triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        else if (!renderText(gc, text, background)) {
            m_text = previousText;
            m_textArea = previousArea;
            m_textSize = previousSize;
            if (m_text.isEmpty())
                return;
        }
    }
    if (!gc.isSupportedFramebuffer()) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const int x = m_textArea.width() / 2 - m_textSize.width() / 2;
    const int y = m_textArea.height() / 2 - m_textSize.height() / 2;
    CDraw2D::drawTexture(gc, float(x), float(y), float(x + m_textSize.width()), float(y + m_textSize.height()),
                         textTextureHash(), CColorf::white());
}

void CCntLiveViewDrawer::onResetAllObjects()
{
    m_frameBuffer = CFrameBuffer();
    m_text = CString();
    m_textFont.onResetAllObjects();
    m_resetShaderSystem = true;
}
