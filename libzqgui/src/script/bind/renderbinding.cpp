// The drawing layer's script API: colours, the graphic context handle, three 2D drawing
// functions, pixel buffers and fonts.
#include "2d/cdraw2d.h"
#include "common/ccolor.h"
#include "common/cpixelbuffer.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "font/cfont.h"
#include "render/cgraphiccontext.h"
#include "script/bind/scriptbindings.h"
#include "script/cscriptbind.h"

namespace {

struct Row
{
    int kind; // 0 behaviour, 1 method, 2 global function
    asEBehaviours behaviour;
    const char* declaration;
    asSFuncPtr function;
    asDWORD convention;
};

// Registers the rows on `type` in order; stops at the first failure and reports it.
bool registerRows(asIScriptEngine* engine, const char* type, const Row* rows, size_t count, const char* function,
                  const char* source)
{
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        int r = 0;
        if (row.kind == 0)
            r = engine->RegisterObjectBehaviour(type, row.behaviour, row.declaration, row.function, row.convention);
        else if (row.kind == 1)
            r = engine->RegisterObjectMethod(type, row.declaration, row.function, row.convention);
        else
            r = engine->RegisterGlobalFunction(row.declaration, row.function, row.convention);
        if (r < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", function, source, __LINE__);
            return false;
        }
    }
    return true;
}

void colorConstruct(CColorf* self) { new (self) CColorf(); }
void colorFromChannels(float r, float g, float b, float a, CColorf* self) { new (self) CColorf(r, g, b, a); }
void colorCopy(const CColorf& other, CColorf* self) { new (self) CColorf(other); }
void colorDestroy(CColorf*) {}
const CColorf& colorRed() { return CColorf::red(); }
const CColorf& colorGreen() { return CColorf::green(); }
const CColorf& colorBlue() { return CColorf::blue(); }
const CColorf& colorWhite() { return CColorf::white(); }

void fontConstruct(CFont* self) { new (self) CFont(); }
void fontFromStyle(const CString& style, int height, CFont* self) { new (self) CFont(style, height); }
void fontCopy(const CFont& other, CFont* self) { new (self) CFont(other); }
void fontDestroy(void* self) { scriptbind::destroyRelocated<CFont>(self); }
void fontDrawTextFast(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color, CFont* self)
{
    self->drawTextFast(gc, text, x, y, color);
}

} // namespace

void registerColorfInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native)
        return;
    const bool gen = engine->isUseGeneric();
    if (native->RegisterObjectType("CColorf", sizeof(CColorf),
                                   scriptbind::valueTypeFlags<CColorf, asOBJ_APP_CLASS_ALLFLOATS>())
        < asSUCCESS) {
        triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, "src/common/ccolor", __LINE__);
        return;
    }
    const Row rows[] = {
        {0, asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, colorConstruct)},
        {0, asBEHAVE_CONSTRUCT, "void f(float, float, float, float a = 1.0f)", QRAS_OBJLAST(gen, colorFromChannels)},
        {0, asBEHAVE_CONSTRUCT, "void f(const CColorf &in)", QRAS_OBJLAST(gen, colorCopy)},
        {0, asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, colorDestroy)},
        {2, asBEHAVE_CONSTRUCT, "const CColorf& CColorf_red()", QRAS_CDECL(gen, colorRed)},
        {2, asBEHAVE_CONSTRUCT, "const CColorf& CColorf_green()", QRAS_CDECL(gen, colorGreen)},
        {2, asBEHAVE_CONSTRUCT, "const CColorf& CColorf_blue()", QRAS_CDECL(gen, colorBlue)},
        {2, asBEHAVE_CONSTRUCT, "const CColorf& CColorf_white()", QRAS_CDECL(gen, colorWhite)},
    };
    registerRows(native, "CColorf", rows, std::size(rows), QR_ASSERT_FUNCTION, "src/common/ccolor");
}

void registerGraphicContextInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native)
        return;
    const bool gen = engine->isUseGeneric();
    if (native->RegisterObjectType("CGraphicContext", 0, asOBJ_REF | asOBJ_NOCOUNT) < asSUCCESS
        || native->RegisterObjectMethod("CGraphicContext", "CSize windowSize() const",
                                        QRAS_METHOD(gen, CGraphicContext, windowSize_sc))
               < asSUCCESS)
        triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, "src/render/cgraphiccontext", __LINE__);
}

void registerDraw2DInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native)
        return;
    if (native->RegisterObjectType("CDraw2D", 0, asOBJ_REF | asOBJ_NOCOUNT) < asSUCCESS) {
        triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, "src/2d/cdraw2d", __LINE__);
        return;
    }
    if (!engine->isUseGeneric()) {
        CDraw2D::registerScriptFunctions([native](const char* declaration, void (*f)()) {
            return native->RegisterGlobalFunction(declaration, asFUNCTION(f), asCALL_CDECL);
        });
        return;
    }
    const Row rows[] = {
        {2, asBEHAVE_CONSTRUCT, "void CDraw2D_fillRect(CGraphicContext@, float, float, float, float, const CColorf &in)",
         QRAS_GENERIC_CDECL(CDraw2D::fillRect_sc)},
        {2, asBEHAVE_CONSTRUCT, "void CDraw2D_circle(CGraphicContext @, int, int, int, const CColorf &in)",
         QRAS_GENERIC_CDECL(CDraw2D::circle_sc)},
        {2, asBEHAVE_CONSTRUCT, "void CDraw2D_fillCircle(CGraphicContext @, int, int, int, const CColorf &in)",
         QRAS_GENERIC_CDECL(CDraw2D::fillCircle_sc)},
    };
    registerRows(native, "CDraw2D", rows, std::size(rows), QR_ASSERT_FUNCTION, "src/2d/cdraw2d");
}

void registerPixelBufferInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, "src/common/cpixelbuffer", __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    if (scriptbind::registerSharedPointerType<CPixelBuffer>(native, gen, "CPixelBuffer") < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, "src/common/cpixelbuffer", __LINE__);
        return;
    }
    const Row rows[] = {
        {1, asBEHAVE_CONSTRUCT, "int width() const", QRAS_SPCALL(gen, &CPixelBuffer::width)},
        {1, asBEHAVE_CONSTRUCT, "int height() const", QRAS_SPCALL(gen, &CPixelBuffer::height)},
    };
    registerRows(native, "CPixelBuffer", rows, std::size(rows), QR_ASSERT_FUNCTION, "src/common/cpixelbuffer");
}

void registerFontInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native)
        return;
    const bool gen = engine->isUseGeneric();
    if (native->RegisterObjectType("CFont", sizeof(CFont), scriptbind::valueTypeFlags<CFont>()) < asSUCCESS) {
        triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, "src/font/cfont", __LINE__);
        return;
    }
    const Row rows[] = {
        {0, asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJLAST(gen, fontConstruct)},
        {0, asBEHAVE_CONSTRUCT, "void f(const CString &in, int)", QRAS_OBJLAST(gen, fontFromStyle)},
        {0, asBEHAVE_CONSTRUCT, "void f(const CFont &in)", QRAS_OBJLAST(gen, fontCopy)},
        {0, asBEHAVE_DESTRUCT, "void f()", QRAS_OBJLAST(gen, fontDestroy)},
        {1, asBEHAVE_CONSTRUCT, "CFont &opAssign(const CFont &in)",
         QRAS_METHODPR(gen, CFont, operator=, (const CFont&), CFont&)},
        {1, asBEHAVE_CONSTRUCT, "bool drawText(CGraphicContext &, const CString &in, float, float, const CColorf &in)",
         QRAS_METHOD(gen, CFont, drawText)},
        gen ? Row{1, asBEHAVE_CONSTRUCT,
                  "void drawTextFast(CGraphicContext &, const CString &in, float, float, const CColorf &in)",
                  QRAS_GENERIC_OBJLAST(fontDrawTextFast)}
            : Row{1, asBEHAVE_CONSTRUCT,
                  "bool drawTextFast(CGraphicContext &, const CString &in, float, float, const CColorf &in)",
                  QRAS_METHOD(false, CFont, drawTextFast)},
        {1, asBEHAVE_CONSTRUCT, "CSize textSize(const CString &in)", QRAS_METHOD(gen, CFont, textSize)},
    };
    registerRows(native, "CFont", rows, std::size(rows), QR_ASSERT_FUNCTION, "src/font/cfont");
}

void renderer_registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    registerColorfInScriptEngine(engine);
    registerGraphicContextInScriptEngine(engine);
    registerDraw2DInScriptEngine(engine);
    registerPixelBufferInScriptEngine(engine);
    registerFontInScriptEngine(engine);
}
