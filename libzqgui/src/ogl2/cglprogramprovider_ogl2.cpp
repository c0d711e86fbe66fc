#include "ogl2/cglprogramprovider_ogl2.h"

#include "core/cbytearray.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "ogl2/wrap/zq_gl2_calls_p.h"

#include <QOpenGLContext>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

int fixedAttributeLocation(const CString& name)
{
    if (name == "position")
        return aiPosition;
    if (name == "color")
        return aiColor;
    if (name == "texCoord")
        return aiTexCoord;
    if (name == "texCoord1")
        return aiTexCoord1;
    return -1;
}

bool isDesktopGl()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context && !context->isOpenGLES();
}

bool vectorsDiffer(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        if (std::fabs(a[i] - b[i]) > 1e-6f)
            return true;
    }
    return false;
}

} // namespace

CGlProgramProvider_OGL2::CGlProgramProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider)
    : m_gcProvider(gcProvider)
{
    if (!zq_gl2_setupBinds())
        return; // no GL: the provider stays without a program and every call is refused
    ZQ_GL_CHECKED(m_program = zqCreateProgram());
}

CGlProgramProvider_OGL2::~CGlProgramProvider_OGL2()
{
    if (!ZQ_GL2::functions)
        return;
    for (auto it = m_shaders.begin(); it != m_shaders.end(); ++it)
        ZQ_GL_CHECKED(zqDeleteShader(*it));
    if (m_program != kNoProgram)
        ZQ_GL_CHECKED(zqDeleteProgram(m_program));
}

bool CGlProgramProvider_OGL2::hasProgram() const
{
    return ZQ_GL2::functions && m_program != kNoProgram && m_program != 0;
}

void CGlProgramProvider_OGL2::forget()
{
    m_shaders.clear();
    m_program = kNoProgram;
}

void CGlProgramProvider_OGL2::prepareShaderText(CString& text, bool desktopGl)
{
    if (!desktopGl)
        return;
    std::string source(text.data() ? text.data() : "", text.dataSize());
    // The version line, when there is one, must stay the first statement.
    size_t insertAt = 0;
    int version = 110;
    const size_t first = source.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && source.compare(first, 8, "#version") == 0) {
        const size_t end = source.find('\n', first);
        const std::string line = source.substr(first + 8, end == std::string::npos ? std::string::npos : end - first - 8);
        version = std::atoi(line.c_str());
        if (line.find("es") != std::string::npos)
            return;
        insertAt = end == std::string::npos ? source.size() : end + 1;
        if (end == std::string::npos)
            source += '\n', insertAt = source.size();
    }
    if (version != 110 && version != 120)
        return;
    source.insert(insertAt, "#define lowp\n#define mediump\n#define highp\n");
    text = CString(source.c_str(), int(source.size()));
}

bool CGlProgramProvider_OGL2::loadShader(CGlProgram::ShaderType type, const CString& text)
{
    if (text.isEmpty() || !hasProgram())
        return false;
    if (type != CGlProgram::stVertex && type != CGlProgram::stFragment)
        return false;
    CString prepared = text;
    prepareShaderText(prepared, isDesktopGl());
    GLuint shader = 0;
    if (type == CGlProgram::stVertex)
        ZQ_GL_CHECKED(shader = zqCreateShader(GL_VERTEX_SHADER));
    else
        ZQ_GL_CHECKED(shader = zqCreateShader(GL_FRAGMENT_SHADER));
    if (shader == 0)
        return false;
    const CByteArray utf8 = prepared.toUtf8();
    const GLchar* source = reinterpret_cast<const GLchar*>(utf8.getData());
    ZQ_GL_CHECKED(zqShaderSource(shader, 1, &source, 0));
    ZQ_GL_CHECKED(zqCompileShader(shader));
    GLint status = 0;
    ZQ_GL_CHECKED(zqGetShaderiv(shader, GL_COMPILE_STATUS, &status));
    if (status == 1) {
        m_shaders.push_back(shader);
        return true;
    }
    GLint logLength = 0;
    ZQ_GL_CHECKED(zqGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength));
    if (logLength > 0) {
        std::string log(size_t(logLength), '\0');
        GLsizei length = 0;
        zqGetShaderInfoLog(shader, logLength, &length, log.data());
        log.resize(size_t(std::max<GLsizei>(0, std::min<GLsizei>(length, logLength))));
        Logger() << (type == CGlProgram::stVertex ? "Failed to compile vertex shader. Shader compile log:\n"
                                                  : "Failed to compile fragment shader. Shader compile log:\n")
                 << CString(log.c_str(), int(log.size()));
    }
    ZQ_GL_CHECKED(zqDeleteShader(shader));
    return false;
}

bool CGlProgramProvider_OGL2::link()
{
    if (!hasProgram())
        return false;
    for (auto it = m_shaders.begin(); it != m_shaders.end(); ++it)
        ZQ_GL_CHECKED(zqAttachShader(m_program, *it));
    ZQ_GL_CHECKED(zqLinkProgram(m_program));
    GLint status = 0;
    ZQ_GL_CHECKED(zqGetProgramiv(m_program, GL_LINK_STATUS, &status));
    return status != 0;
}

bool CGlProgramProvider_OGL2::validateProgram()
{
    if (!hasProgram())
        return false;
    ZQ_GL_CHECKED(zqValidateProgram(m_program));
    GLint logLength = 0;
    ZQ_GL_CHECKED(zqGetProgramiv(m_program, GL_INFO_LOG_LENGTH, &logLength));
    if (logLength < 1)
        return true;
    std::string log(size_t(logLength), '\0');
    GLsizei length = 0;
    ZQ_GL_CHECKED(zqGetProgramInfoLog(m_program, logLength, &length, log.data()));
    log.resize(size_t(std::max<GLsizei>(0, std::min<GLsizei>(length, logLength))));
    Logger() << QR_LOG_FUNCTION
             << "Program validate log:\n"
             << CString(log.c_str(), int(log.size()));
    return false;
}

void CGlProgramProvider_OGL2::addAttribute(const CString& name)
{
    if (m_attributes.count(name) != 0)
        return;
    m_attributeNames.push_back(name);
    int location = fixedAttributeLocation(name);
    if (location < 0) {
        // Other attributes follow the four fixed slots and must stay below the driver's limit.
        location = aiTexCoord1 + 1 + m_customAttributes++;
        GLint maxAttributes = 0;
        if (hasProgram())
            ZQ_GL_CHECKED(glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes));
        if (location >= maxAttributes) {
            Logger() << QR_LOG_FUNCTION << "no attribute slot left for" << name;
            m_attributes[name] = -1;
            return;
        }
    }
    m_attributes[name] = location;
    if (!hasProgram())
        return;
    const CByteArray attributeName = name.toUtf8();
    ZQ_GL_CHECKED(zqBindAttribLocation(m_program, GLuint(location),
                                       reinterpret_cast<const GLchar*>(attributeName.getData())));
}

int CGlProgramProvider_OGL2::attributeLocation(const CString& name)
{
    const auto it = m_attributes.find(name);
    return it == m_attributes.end() ? -1 : it->second;
}

void CGlProgramProvider_OGL2::addUniform(const CString& name)
{
    if (m_uniforms.count(name) != 0)
        return;
    GLint location = -1;
    if (hasProgram()) {
        const CByteArray uniformName = name.toUtf8();
        ZQ_GL_CHECKED(location = zqGetUniformLocation(m_program, reinterpret_cast<const GLchar*>(uniformName.getData())));
    }
    m_uniforms[name] = location;
}

int CGlProgramProvider_OGL2::uniformLocation(const CString& name)
{
    const auto it = m_uniforms.find(name);
    return it == m_uniforms.end() ? -1 : it->second;
}

void CGlProgramProvider_OGL2::setUniform(const CString& name, const CMatrix4f& matrix, bool transpose)
{
    const int location = uniformLocation(name);
    m_pendingMatrices.erase(location);
    m_pendingMatrices.emplace(location, std::make_pair(matrix, transpose));
}

void CGlProgramProvider_OGL2::setUniform(const CString& name, int value)
{
    m_pendingInts[uniformLocation(name)] = value;
}

void CGlProgramProvider_OGL2::setUniform(const CString& name, const CVector4<float>& value)
{
    const int location = uniformLocation(name);
    m_pendingVec4.erase(location);
    m_pendingVec4.emplace(location, value);
}

void CGlProgramProvider_OGL2::setUniform(const CString& name, const CVector2<float>& value)
{
    m_pendingVec2[uniformLocation(name)] = value;
}

void CGlProgramProvider_OGL2::startDrawing()
{
    if (!hasProgram())
        return;
    if (!m_inUse) {
        m_inUse = true;
        ZQ_GL_CHECKED(zqUseProgram(m_program));
    }
    for (auto& it : m_pendingMatrices) {
        auto applied = m_appliedMatrices.find(it.first);
        if (applied != m_appliedMatrices.end() && applied->second.first == it.second.first
            && applied->second.second == it.second.second)
            continue;
        m_appliedMatrices.erase(it.first);
        m_appliedMatrices.emplace(it.first, it.second);
        ZQ_GL_CHECKED(zqUniformMatrix4fv(it.first, 1, (GLboolean) (!it.second.second ? 0 : 1), it.second.first.m));
    }
    m_pendingMatrices.clear();
    for (auto& it : m_pendingInts) {
        auto applied = m_appliedInts.find(it.first);
        if (applied != m_appliedInts.end() && applied->second == it.second)
            continue;
        m_appliedInts[it.first] = it.second;
        ZQ_GL_CHECKED(zqUniform1i(it.first, it.second));
    }
    m_pendingInts.clear();
    for (auto& it : m_pendingVec4) {
        auto applied = m_appliedVec4.find(it.first);
        const CVector4<float>& v = it.second;
        const float pending[4] = {v.x(), v.y(), v.z(), v.w()};
        if (applied != m_appliedVec4.end()) {
            const CVector4<float>& a = applied->second;
            const float old[4] = {a.x(), a.y(), a.z(), a.w()};
            if (!vectorsDiffer(pending, old, 4))
                continue;
        }
        m_appliedVec4.erase(it.first);
        m_appliedVec4.emplace(it.first, v);
        ZQ_GL_CHECKED(zqUniform4f(it.first, v.x(), v.y(), v.z(), v.w()));
    }
    m_pendingVec4.clear();
    for (auto& it : m_pendingVec2) {
        auto applied = m_appliedVec2.find(it.first);
        const CVector2<float>& v = it.second;
        const float pending[2] = {v.x, v.y};
        if (applied != m_appliedVec2.end()) {
            const float old[2] = {applied->second.x, applied->second.y};
            if (!vectorsDiffer(pending, old, 2))
                continue;
        }
        m_appliedVec2[it.first] = v;
        ZQ_GL_CHECKED(zqUniform2f(it.first, v.x, v.y));
    }
    m_pendingVec2.clear();
}
