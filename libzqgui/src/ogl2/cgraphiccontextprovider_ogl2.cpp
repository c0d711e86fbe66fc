#include "ogl2/cgraphiccontextprovider_ogl2.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "ogl2/cframebufferprovider_ogl2.h"
#include "ogl2/cglprogramprovider_ogl2.h"
#include "ogl2/ctextureprovider_ogl2.h"
#include "ogl2/cvertexbufferprovider_ogl2.h"
#include "ogl2/wrap/zq_gl2_calls_p.h"
#include "render/cdisplaywindow.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>

namespace {

const char* const kSourcePath = "src/ogl2/cgraphiccontextprovider_ogl2";

// Built-in shader sources: lines end with a space and a carriage return.
const char* const kColorVertexShader =
    "\t\tattribute vec4 position; \r"
    "\t\tattribute vec4 color; \r"
    " \r"
    "\t\tvarying vec4 colorVarying; \r"
    " \r"
    "\t\tuniform mat4 matrixProjection; \r"
    "\t\tuniform mat4 matrixModelView; \r"
    " \r"
    "\t\tvoid main() \r"
    "\t\t{ \r"
    "\t\t\tcolorVarying = color; \r"
    "\t\t\tgl_Position = matrixProjection * (matrixModelView * position); \r"
    "\t\t} \r";

const char* const kColorFragmentShader =
    "\t\tvarying lowp vec4 colorVarying; \r"
    " \r"
    "\t\tvoid main() \r"
    "\t\t{ \r"
    "\t\t\tgl_FragColor = colorVarying; \r"
    "\t\t} \r";

const char* const kTextureVertexShader =
    "\t\tattribute vec4 position; \r"
    "\t\tattribute vec4 color; \r"
    "\t\tattribute vec4 texCoord; \r"
    " \r"
    "\t\tvarying vec4 colorVarying; \r"
    "\t\tvarying vec2 coord; \r"
    " \r"
    "\t\tuniform mat4 matrixProjection; \r"
    "\t\tuniform mat4 matrixModelView; \r"
    " \r"
    "\t\tvoid main() \r"
    "\t\t{ \r"
    "\t\t\tcoord = texCoord.xy; \r"
    "\t\t\tcolorVarying = color; \r"
    "\t\t\tgl_Position = matrixProjection * (matrixModelView * position); \r"
    "\t\t} \r";

const char* const kTextureFragmentShader =
    "\t\tuniform sampler2D tex_sampler; \r"
    " \r"
    "\t\tvarying lowp vec4 colorVarying; \r"
    "\t\tvarying lowp vec2 coord; \r"
    " \r"
    "\t\tvoid main() \r"
    "\t\t{ \r"
    "\t\t\tlowp vec4 texColor = texture2D(tex_sampler, coord); \r"
    "\t\t\tgl_FragColor = colorVarying * texColor; \r"
    "\t\t} \r";

bool sameRecord(const CPrimitivesArrayData::Entry& a, const CPrimitivesArrayData::Entry& b)
{
    return a.size == b.size && a.dataType == b.dataType && a.stride == b.stride && a.pointer == b.pointer;
}

} // namespace

CDisplayWindowProvider_OGL2::CDisplayWindowProvider_OGL2(const std::shared_ptr<CDisplayWindow>& window)
    : CDisplayWindowProvider(window)
{
}

CDisplayWindowProvider_OGL2::~CDisplayWindowProvider_OGL2() = default;

bool CDisplayWindowProvider_OGL2::init()
{
    auto self = std::static_pointer_cast<CDisplayWindowProvider>(shared_from_this_nothrow());
    auto provider = std::make_shared<CGraphicContextProvider_OGL2>(self);
    // Without a GL context (none current, or its entry points missing) there is nothing to
    // draw with: the context stays invalid, so every handle made on it is invalid too.
    if (!provider->hasGl()) {
        Logger() << QR_LOG_FUNCTION << "no usable OpenGL context";
        return false;
    }
    m_gc = CGraphicContext(provider);
    return true;
}

CGraphicContextProvider_OGL2::CGraphicContextProvider_OGL2(
    const std::shared_ptr<CDisplayWindowProvider>& displayWindowProvider)
    : CGraphicContextProvider(displayWindowProvider)
{
    setActive();
    m_hasGl = QOpenGLContext::currentContext() != nullptr && zq_gl2_setupBinds();
    m_textureUnitCount = m_hasGl ? maxTextures() : 0;
}

CGraphicContextProvider_OGL2::~CGraphicContextProvider_OGL2() = default;

std::shared_ptr<CGraphicContextProvider> CGraphicContextProvider_OGL2::self()
{
    return shared_from_this_nothrow();
}

// Every factory answers with an empty object on a provider without GL: the handle that
// asked is then invalid, and none of its calls reaches an entry point that is not there.
std::shared_ptr<CFrameBufferProvider> CGraphicContextProvider_OGL2::createFrameBufferProvider()
{
    if (!isSupportedFramebuffer())
        return nullptr;
    return std::make_shared<CFrameBufferProvider_OGL2>(self());
}

bool CGraphicContextProvider_OGL2::isSupportedFramebuffer()
{
    return m_hasGl && CFrameBufferProvider_OGL2::isSupported();
}

std::shared_ptr<CGlProgramProvider> CGraphicContextProvider_OGL2::createProgramProvider()
{
    if (!m_hasGl)
        return nullptr;
    return std::make_shared<CGlProgramProvider_OGL2>(self());
}

std::shared_ptr<CVertexBufferProvider>
CGraphicContextProvider_OGL2::createVertexBufferProvider(CVertexBuffer::BufferType type)
{
    if (!isSupportedVertexBuffer())
        return nullptr;
    auto buffer = std::make_shared<CVertexBufferProvider_OGL2>(self());
    buffer->setBufferType(type);
    return buffer;
}

bool CGraphicContextProvider_OGL2::isSupportedVertexBuffer()
{
    return m_hasGl && CVertexBufferProvider_OGL2::isSupported();
}

bool CGraphicContextProvider_OGL2::isSupportedVertexArray()
{
    return m_hasGl && CVertexArrayProvider_OGL2::isSupported();
}

std::shared_ptr<CVertexArrayProvider> CGraphicContextProvider_OGL2::createVertexArrayProvider()
{
    if (!isSupportedVertexArray())
        return nullptr;
    return std::make_shared<CVertexArrayProvider_OGL2>();
}

std::shared_ptr<CTextureProvider> CGraphicContextProvider_OGL2::realCreateTextureProvider()
{
    if (!m_hasGl)
        return nullptr;
    return std::make_shared<CTextureProvider_OGL2>(self());
}

void CGraphicContextProvider_OGL2::createStandardObjects()
{
    auto window = displayWindowProvider();
    if (!window)
        return;
    CGraphicContext& gc = window->gc();
    setActive();
    struct Recipe
    {
        const char* vertex;
        const char* fragment;
        std::vector<const char*> attributes;
        std::vector<const char*> uniforms;
    };
    // The texture program with an added colour has the plain texture program's shaders:
    // one GL program serves both (each link keeps its own compiled state in the driver).
    const Recipe recipes[2] = {
        {kColorVertexShader, kColorFragmentShader, {"position", "color"}, {"matrixProjection", "matrixModelView"}},
        {kTextureVertexShader,
         kTextureFragmentShader,
         {"position", "color", "texCoord"},
         {"matrixProjection", "matrixModelView", "tex_sampler", "addColor"}},
    };
    for (int i = 0; i < 2; ++i) {
        CGlProgram program(gc);
        program.loadShaderFromString(CGlProgram::stVertex, recipes[i].vertex);
        program.loadShaderFromString(CGlProgram::stFragment, recipes[i].fragment);
        for (const char* name : recipes[i].attributes)
            program.addAttribute(name);
        program.link();
        for (const char* name : recipes[i].uniforms)
            program.addUniform(name);
        m_programs[i] = program;
    }
    m_programs[2] = m_programs[1];
}

void CGraphicContextProvider_OGL2::destroyStandardObjects()
{
    m_appliedCapabilities.clear();
    m_pendingCapabilities.clear();
    m_blendChanged = false;
    m_blend.srcFunc = 0;
    m_blend.dstFunc = 0;
    for (CGlProgram& program : m_programs)
        program = CGlProgram();
    CGraphicContextProvider::destroyStandardObjects();
    m_currentProgram.reset();
    m_pendingAttribArrays.clear();
    m_appliedAttribArrays.clear();
    m_pendingAttribPointers.clear();
    m_appliedAttribPointers.clear();
    m_usedAttribLocations.clear();
    m_hasIndexArray = false;
    m_pendingVertexBuffers.clear();
    m_activeVertexBuffers.clear();
    m_hasIndexBuffer = false;
    m_indexDataType = vdtUnsignedInt;
    m_activeUnit = -1;
    m_pendingTextures.clear();
    m_appliedTextures.clear();
}

void CGraphicContextProvider_OGL2::forgetStandardObjects()
{
    for (CGlProgram& program : m_programs)
        program.forget();
    destroyStandardObjects();
}

bool CGraphicContextProvider_OGL2::isCreatedStandardObjects() { return m_programs[1].isValid(); }

CGlProgram CGraphicContextProvider_OGL2::builtInProgram(CGraphicContext::StandardProgram program) const
{
    if (program < 1 || program > 3)
        return CGlProgram();
    return m_programs[program - 1];
}

void CGraphicContextProvider_OGL2::setStandatdProgram(CGraphicContext::StandardProgram program)
{
    auto window = displayWindowProvider();
    if (!window || program < 1 || program > 3)
        return;
    window->gc().setCurrentProgram(m_programs[program - 1]);
}

GLenum CGraphicContextProvider_OGL2::blendFactor(CBlendMode::BlendFunction function)
{
    static const GLenum kFactors[] = {GL_ZERO,
                                      GL_ONE,
                                      GL_DST_COLOR,
                                      GL_SRC_COLOR,
                                      GL_ONE_MINUS_DST_COLOR,
                                      GL_ONE_MINUS_SRC_COLOR,
                                      GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA,
                                      GL_DST_ALPHA,
                                      GL_ONE_MINUS_DST_ALPHA,
                                      GL_SRC_ALPHA_SATURATE};
    if (function < 0 || function > 10)
        return 0x80CB;
    return kFactors[function];
}

GLenum CGraphicContextProvider_OGL2::toEnum(VertexAttributeDataType type) { return glDataTypeOf(type); }

int CGraphicContextProvider_OGL2::sizeOfDataType(VertexAttributeDataType type)
{
    return (type == vdtUnsignedInt || type == vdtFloat) ? 4 : 2;
}

void CGraphicContextProvider_OGL2::setBlendMode(const CBlendMode& mode)
{
    if (!mode.isBlendEnabled()) {
        m_pendingCapabilities[GL_BLEND] = false;
        return;
    }
    m_pendingCapabilities[GL_BLEND] = true;
    const GLenum src = blendFactor(mode.blendFunctionSrc());
    const GLenum dst = blendFactor(mode.blendFunctionDest());
    if (src != m_blend.srcFunc) {
        m_blend.srcFunc = src;
        m_blendChanged = true;
    }
    if (dst != m_blend.dstFunc) {
        m_blend.dstFunc = dst;
        m_blendChanged = true;
    }
}

int CGraphicContextProvider_OGL2::maxTextureSize()
{
    if (!m_hasGl)
        return 0; // no texture can be made
    GLint size = 1;
    ZQ_GL_CHECKED(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size));
    return size;
}

int CGraphicContextProvider_OGL2::maxAttributes()
{
    GLint maxAttributes = 0;
    ZQ_GL_CHECKED(glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes));
    return maxAttributes;
}

int CGraphicContextProvider_OGL2::maxTextures()
{
    setActive();
    GLint maxTextures = 1;
    ZQ_GL_CHECKED(glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &maxTextures));
    return maxTextures;
}

void CGraphicContextProvider_OGL2::setClipRect(const CRectx<int>& rect)
{
    glEnable(GL_SCISSOR_TEST);
    auto window = displayWindowProvider();
    const CSizex<int> size = window ? window->size() : CSizex<int>(0, 0);
    ZQ_GL_CHECKED(glScissor(rect.left, size.height() - rect.top - rect.height(), rect.width(), rect.height()));
    m_clipRect = rect;
}

void CGraphicContextProvider_OGL2::resetClipRect()
{
    setActive();
    ZQ_GL_CHECKED(glDisable(GL_SCISSOR_TEST));
    m_clipRect = CRectx<int>();
}

void CGraphicContextProvider_OGL2::setGlProgram(const std::shared_ptr<CGlProgramProvider>& provider)
{
    if (!provider)
        triggerAssertion("provider != nullptr", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
    auto current = m_currentProgram.lock();
    if (current && current == provider)
        return;
    if (!current && !provider)
        return;
    if (current)
        current->unuse();
    auto next = std::dynamic_pointer_cast<CGlProgramProvider_OGL2>(provider);
    m_currentProgram = next;
    if (next) {
        next->use();
        next->setUniform("matrixProjection", m_projection, false);
        next->setUniform("matrixModelView", m_modelView, false);
    }
}

void CGraphicContextProvider_OGL2::resetGlProgram()
{
    if (auto current = m_currentProgram.lock())
        current->unuse();
    m_currentProgram.reset();
}

void CGraphicContextProvider_OGL2::setMatrixProjection(const CMatrix4f& matrix)
{
    m_projection = matrix;
    if (auto current = m_currentProgram.lock())
        current->setUniform("matrixProjection", matrix, false);
}

void CGraphicContextProvider_OGL2::setMatrixModelView(const CMatrix4f& matrix)
{
    m_modelView = matrix;
    if (auto current = m_currentProgram.lock())
        current->setUniform("matrixModelView", matrix, false);
}

void CGraphicContextProvider_OGL2::clear(const CColorf& color)
{
    ZQ_GL_CHECKED(glClearColor(color.r, color.g, color.b, color.a));
    checkGlErrorAt(__PRETTY_FUNCTION__, "GL error prior to calling", "glClear(GL_COLOR_BUFFER_BIT)", __LINE__);
    glClear(GL_COLOR_BUFFER_BIT);
    checkDrawErrorAt(__PRETTY_FUNCTION__, "glClear(GL_COLOR_BUFFER_BIT)", __LINE__);
}

void CGraphicContextProvider_OGL2::onWindowSizeChanged(const CSizex<int>& size)
{
    setActive();
    ZQ_GL_CHECKED(glViewport(0, 0, size.width(), size.height()));
    float right = 1.0f;
    float bottom = 1.0f;
    if (size.width() <= size.height())
        right = size.height() > 0 ? float(size.width()) / float(size.height()) : 1.0f;
    else
        bottom = float(size.height()) / float(size.width());
    setMatrixProjection(CMatrix4f::ortho2D(0.0f, right, bottom, 0.0f, -1.0f, 1.0f));
    setMatrixModelView(m_modelView);
    if (glIsEnabled(GL_SCISSOR_TEST)) {
        ZQ_GL_CHECKED(glScissor(m_clipRect.left, size.height() - m_clipRect.top - m_clipRect.height(),
                                m_clipRect.width(), m_clipRect.height()));
    }
}

void CGraphicContextProvider_OGL2::setPrimitivesArray(const std::shared_ptr<CPrimitivesArrayData>& data)
{
    if (!data)
        return;
    for (int i = 0; i < CPrimitivesArrayData::kMaxEntries; ++i) {
        if (uint64_t(i) >= data->count)
            break;
        const AttributeRecord& record = data->entries[i];
        const AttributeIndex attribute = data->attributeOfEntry[i];
        if (attribute == aiIndices) {
            m_indexArray = record;
            m_hasIndexArray = true;
            continue;
        }
        const uint32_t location = (attribute >= 0 && attribute <= 3) ? uint32_t(attribute) : 0xFFFFFFFFu;
        if (record.isConstant) {
            // One value for every vertex: the array is switched off and GL's current
            // attribute value carries it.
            m_pendingAttribArrays[location] = false;
            m_pendingAttribPointers.erase(location);
            if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
                const float value[4] = {record.constant.x(), record.constant.y(), record.constant.z(), record.constant.w()};
                context->functions()->glVertexAttrib4fv(location, value);
            }
            continue;
        }
        if (!record.pointer) {
            triggerAssertion("Fail", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
            continue;
        }
        m_pendingAttribArrays[location] = true;
        m_pendingAttribPointers[location] = record;
        if (std::find(m_usedAttribLocations.begin(), m_usedAttribLocations.end(), location)
            == m_usedAttribLocations.end())
            m_usedAttribLocations.push_back(location);
    }
}

void CGraphicContextProvider_OGL2::resetPrimitivesArray()
{
    for (uint32_t location : m_usedAttribLocations) {
        m_pendingAttribArrays[location] = false;
        m_pendingAttribPointers.erase(location);
    }
    m_hasIndexArray = false;
}

void CGraphicContextProvider_OGL2::requestVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer, bool set)
{
    if (!buffer)
        return;
    for (BufferEntry& entry : m_pendingVertexBuffers) {
        if (entry.first.lock() == buffer) {
            entry.second = set;
            return;
        }
    }
    m_pendingVertexBuffers.emplace_back(buffer, set);
}

void CGraphicContextProvider_OGL2::setCurrentVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer)
{
    requestVertexBuffer(buffer, true);
}

void CGraphicContextProvider_OGL2::resetVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer)
{
    requestVertexBuffer(buffer, false);
}

void CGraphicContextProvider_OGL2::setTexture(int unit, const std::shared_ptr<CTextureProvider>& texture)
{
    if (unit < 0 || unit >= m_textureUnitCount)
        return;
    auto gl2 = std::dynamic_pointer_cast<CTextureProvider_OGL2>(texture);
    if (!gl2) {
        triggerAssertion("unknown texture provider", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
        return;
    }
    m_pendingTextures[unit] = gl2->textureName();
}

void CGraphicContextProvider_OGL2::resetTexture(int unit)
{
    if (unit < 0 || unit >= m_textureUnitCount)
        return;
    m_pendingTextures[unit] = 0;
}

void CGraphicContextProvider_OGL2::forgetTextureName(GLuint name)
{
    for (auto& applied : m_appliedTextures) {
        if (applied.second == name)
            applied.second = 0;
    }
}

void CGraphicContextProvider_OGL2::drawPrimitives(CGraphicContext::PrimitiveType type, int first, int count)
{
    applyStates();
    GLenum mode = GLenum(type);
    if (type == CGraphicContext::ptLineStrip)
        mode = GL_LINE_STRIP;
    else if (type == CGraphicContext::ptLineLoop)
        mode = GL_LINE_LOOP;
    // Each draw is followed by the check that reports a frame buffer that cannot be drawn
    // into (GL_INVALID_FRAMEBUFFER_OPERATION); applyStates has checked what came before.
    if (!m_activeVertexBuffers.empty()) {
        if (!m_hasIndexBuffer) {
            glDrawArrays(mode, first, count);
            checkDrawErrorAt(__PRETTY_FUNCTION__, "glDrawArrays(mode, first, count)", __LINE__);
        } else {
            const size_t offset = size_t(first) * size_t(sizeOfDataType(m_indexDataType));
            glDrawElements(mode, count, toEnum(m_indexDataType), reinterpret_cast<const void*>(offset));
            checkDrawErrorAt(
                __PRETTY_FUNCTION__,
                "glDrawElements(mode, count, toEnum(m_indexDataType), reinterpret_cast<const void*>(offset))",
                __LINE__);
        }
        return;
    }
    if (!m_hasIndexArray) {
        glDrawArrays(mode, first, count);
        checkDrawErrorAt(__PRETTY_FUNCTION__, "glDrawArrays(mode, first, count)", __LINE__);
        return;
    }
    const auto* indices = static_cast<const char*>(m_indexArray.pointer);
    if (!indices)
        return;
    glDrawElements(mode, count, toEnum(m_indexArray.dataType),
                   indices + size_t(first) * size_t(sizeOfDataType(m_indexArray.dataType)));
    checkDrawErrorAt(__PRETTY_FUNCTION__,
                     "glDrawElements(mode, count, toEnum(m_indexArray.dataType), indices + size_t(first) * "
                     "size_t(sizeOfDataType(m_indexArray.dataType)))",
                     __LINE__);
}

void CGraphicContextProvider_OGL2::releaseVertexBuffers()
{
    const bool hadBuffers = !m_activeVertexBuffers.empty();
    std::vector<uint32_t> bufferLocations;
    for (const BufferEntry& pending : m_pendingVertexBuffers) {
        auto buffer = pending.first.lock();
        if (!buffer || pending.second)
            continue;
        auto active = std::find_if(m_activeVertexBuffers.begin(), m_activeVertexBuffers.end(),
                                   [&](const BufferEntry& e) { return e.first.lock() == buffer; });
        if (active == m_activeVertexBuffers.end())
            continue;
        if (auto gl2 = std::dynamic_pointer_cast<CVertexBufferProvider_OGL2>(buffer))
            bufferLocations.insert(bufferLocations.end(), gl2->enabledLocations().begin(),
                                   gl2->enabledLocations().end());
        buffer->unbind();
        m_activeVertexBuffers.erase(active);
    }
    m_pendingVertexBuffers.erase(std::remove_if(m_pendingVertexBuffers.begin(), m_pendingVertexBuffers.end(),
                                                [](const BufferEntry& e) { return !e.second || e.first.expired(); }),
                                 m_pendingVertexBuffers.end());
    // A buffer deleted while bound is unbound by GL itself.
    m_activeVertexBuffers.erase(std::remove_if(m_activeVertexBuffers.begin(), m_activeVertexBuffers.end(),
                                               [](const BufferEntry& e) { return e.first.expired(); }),
                                m_activeVertexBuffers.end());
    if (!hadBuffers || !m_activeVertexBuffers.empty())
        return;
    // Back to client arrays. Without a vertex-array object of their own, the buffers set
    // their offsets and enables into the very state the cache mirrors: nothing applied
    // before is trusted, every array is sent again, and locations the buffers enabled
    // that no array asks for are switched off.
    m_appliedAttribPointers.clear();
    m_appliedAttribArrays.clear();
    bufferLocations.insert(bufferLocations.end(), m_usedAttribLocations.begin(), m_usedAttribLocations.end());
    for (uint32_t location : bufferLocations) {
        if (m_pendingAttribArrays.find(location) == m_pendingAttribArrays.end())
            m_pendingAttribArrays[location] = false;
    }
}

void CGraphicContextProvider_OGL2::applyStates()
{
    checkGlError(CString(__PRETTY_FUNCTION__) + "GLerror at line"
                 + CString::fromNumber(__LINE__));
    for (const auto& it : m_pendingCapabilities) {
        auto applied = m_appliedCapabilities.find(it.first);
        if (applied != m_appliedCapabilities.end() && applied->second == it.second)
            continue;
        if (it.second)
            ZQ_GL_CHECKED(glEnable(it.first));
        else
            ZQ_GL_CHECKED(glDisable(it.first));
        m_appliedCapabilities[it.first] = it.second;
    }
    m_pendingCapabilities.clear();

    if (m_blendChanged) {
        ZQ_GL_CHECKED(glBlendFunc(m_blend.srcFunc, m_blend.dstFunc));
        m_blendChanged = false;
    }

    if (auto program = m_currentProgram.lock())
        program->startDrawing();

    // Buffers released since the last draw are unbound first: whether the client arrays
    // can be sent depends on what stays bound after them.
    releaseVertexBuffers();

    // Client arrays are left pending while buffer objects draw: a vertex-array object may be
    // bound, and the calls would change its state instead of the one the cache mirrors.
    const bool buffersDrawing = !m_activeVertexBuffers.empty()
                                || std::any_of(m_pendingVertexBuffers.begin(), m_pendingVertexBuffers.end(),
                                               [](const BufferEntry& e) { return e.second && !e.first.expired(); });
    if (ZQ_GL2::functions && !buffersDrawing) {
        for (const auto& it : m_pendingAttribArrays) {
            auto applied = m_appliedAttribArrays.find(it.first);
            if (applied != m_appliedAttribArrays.end() && applied->second == it.second)
                continue;
            if (it.second)
                ZQ_GL_CHECKED(zqEnableVertexAttribArray(it.first));
            else
                ZQ_GL_CHECKED(zqDisableVertexAttribArray(it.first));
            m_appliedAttribArrays[it.first] = it.second;
        }
        m_pendingAttribArrays.clear();

        for (const auto& it : m_pendingAttribPointers) {
            auto applied = m_appliedAttribPointers.find(it.first);
            if (applied != m_appliedAttribPointers.end() && sameRecord(applied->second, it.second))
                continue;
            ZQ_GL_CHECKED(zqVertexAttribPointer(it.first, it.second.size, toEnum(it.second.dataType), GL_FALSE,
                                                it.second.stride, it.second.pointer));
            m_appliedAttribPointers[it.first] = it.second;
        }
        m_pendingAttribPointers.clear();
    }

    for (const BufferEntry& pending : m_pendingVertexBuffers) {
        auto buffer = pending.first.lock();
        if (!buffer || !pending.second)
            continue;
        auto active = std::find_if(m_activeVertexBuffers.begin(), m_activeVertexBuffers.end(),
                                   [&](const BufferEntry& e) { return e.first.lock() == buffer; });
        if (active == m_activeVertexBuffers.end()) {
            buffer->bind();
            buffer->preDraw();
            m_activeVertexBuffers.emplace_back(buffer, true);
        }
    }
    m_pendingVertexBuffers.clear();
    m_hasIndexBuffer = false;
    for (const BufferEntry& entry : m_activeVertexBuffers) {
        auto buffer = entry.first.lock();
        if (buffer && buffer->bufferType() == CVertexBuffer::btElementArray) {
            m_hasIndexBuffer = true;
            m_indexDataType = buffer->indexDataType();
        }
    }

    // Each unit receives its own texture: the unit is made active before its bind, and
    // unit 0 is active again afterwards, where the texture uploads expect it.
    const bool canSwitchUnits = ZQ_GL2::functions && zqActiveTexture;
    for (const auto& it : m_pendingTextures) {
        const int unit = it.first;
        const GLuint handle = it.second;
        auto applied = m_appliedTextures.find(unit);
        if (applied != m_appliedTextures.end() && applied->second == handle)
            continue;
        if (unit != 0 && !canSwitchUnits)
            continue;
        if (canSwitchUnits && m_activeUnit != unit) {
            ZQ_GL_CHECKED(zqActiveTexture(GL_TEXTURE0 + unit));
            m_activeUnit = unit;
        }
        ZQ_GL_CHECKED(glBindTexture(GL_TEXTURE_2D, handle));
        m_appliedTextures[unit] = handle;
    }
    m_pendingTextures.clear();
    if (canSwitchUnits && m_activeUnit != 0) {
        ZQ_GL_CHECKED(zqActiveTexture(GL_TEXTURE0));
        m_activeUnit = 0;
    }
}
