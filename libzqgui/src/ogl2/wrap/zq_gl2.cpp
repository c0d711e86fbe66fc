#include "ogl2/wrap/zq_gl2.h"

#include "core/logger.h"
#include "ogl2/wrap/zq_gl_linux.h"

#include <QOpenGLContext>

#include <cstring>

ZQ_GL2_FUNCTIONS* ZQ_GL2::functions = nullptr;

namespace {

// Table order. Each entry lists the names tried in turn: the vertex-array-object calls are
// the core (or ARB) names first, then the APPLE extension's.
const char* const kEntryNames[ZQ_GL2::kEntryCount][3] = {
    {"glActiveTexture", nullptr, nullptr},
    {"glAttachShader", nullptr, nullptr},
    {"glBindAttribLocation", nullptr, nullptr},
    {"glBindBuffer", nullptr, nullptr},
    {"glBlendFuncSeparate", nullptr, nullptr},
    {"glBufferData", nullptr, nullptr},
    {"glCompileShader", nullptr, nullptr},
    {"glCreateProgram", nullptr, nullptr},
    {"glCreateShader", nullptr, nullptr},
    {"glDeleteBuffers", nullptr, nullptr},
    {"glDeleteProgram", nullptr, nullptr},
    {"glDeleteShader", nullptr, nullptr},
    {"glDisableVertexAttribArray", nullptr, nullptr},
    {"glEnableVertexAttribArray", nullptr, nullptr},
    {"glGenBuffers", nullptr, nullptr},
    {"glGetProgramiv", nullptr, nullptr},
    {"glGetProgramInfoLog", nullptr, nullptr},
    {"glGetShaderiv", nullptr, nullptr},
    {"glGetShaderInfoLog", nullptr, nullptr},
    {"glGetUniformLocation", nullptr, nullptr},
    {"glLinkProgram", nullptr, nullptr},
    {"glShaderSource", nullptr, nullptr},
    {"glUniform1i", nullptr, nullptr},
    {"glUniform2f", nullptr, nullptr},
    {"glUniform4f", nullptr, nullptr},
    {"glUniformMatrix4fv", nullptr, nullptr},
    {"glUseProgram", nullptr, nullptr},
    {"glValidateProgram", nullptr, nullptr},
    {"glVertexAttribPointer", nullptr, nullptr},
    {"glGenFramebuffers", "glGenFramebuffersEXT", nullptr},
    {"glDeleteFramebuffers", "glDeleteFramebuffersEXT", nullptr},
    {"glBindFramebuffer", "glBindFramebufferEXT", nullptr},
    {"glFramebufferTexture2D", "glFramebufferTexture2DEXT", nullptr},
    {"glBindVertexArray", "glBindVertexArrayOES", "glBindVertexArrayAPPLE"},
    {"glDeleteVertexArrays", "glDeleteVertexArraysOES", "glDeleteVertexArraysAPPLE"},
    {"glGenVertexArrays", "glGenVertexArraysOES", "glGenVertexArraysAPPLE"},
    {"glIsVertexArray", "glIsVertexArrayOES", "glIsVertexArrayAPPLE"},
};

static_assert(sizeof(ZQ_GL2_FUNCTIONS) == sizeof(void (*)()) * ZQ_GL2::kEntryCount,
              "the table holds exactly the listed entries");

} // namespace

bool ZQ_GL2::loadLibrary()
{
    return QOpenGLContext::currentContext() != nullptr;
}

void* ZQ_GL2::getProcAddress(const CString& name)
{
    if (name.isEmpty())
        return nullptr;
    return zq_gl_linux_getProcAddress(QOpenGLContext::currentContext(), name.data());
}

void ZQ_GL2::unloadLibrary() {}

bool zq_gl2_setupBinds()
{
    if (ZQ_GL2::functions)
        return true;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        Logger() << "zq_gl2_setupBinds: no current GL context";
        return false;
    }
    using Entry = void (*)();
    Entry entries[ZQ_GL2::kEntryCount] = {};
    for (int i = 0; i < ZQ_GL2::kEntryCount; ++i) {
        for (const char* name : kEntryNames[i]) {
            if (!name || entries[i])
                continue;
            entries[i] = reinterpret_cast<Entry>(zq_gl_linux_getProcAddress(context, name));
        }
        if (!entries[i]) {
            Logger() << "zq_gl2_setupBinds: missing GL function" << kEntryNames[i][0];
            return false;
        }
    }
    auto* table = new ZQ_GL2_FUNCTIONS;
    std::memcpy(static_cast<void*>(table), entries, sizeof(entries));
    ZQ_GL2::functions = table;
    return true;
}

void checkGlError(const CString& message)
{
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR || code == 0x0506 /* GL_INVALID_FRAMEBUFFER_OPERATION */)
        return;
    Logger() << message << ":" << lmHex << unsigned(code);
}

bool checkGlErrorAt(const char* function, const char* what, const char* call, int line)
{
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR || code == 0x0506)
        return false;
    Logger() << (CString(function) + what + call + "at line" + CString::fromNumber(line)) << ":" << lmHex
             << unsigned(code);
    return true;
}

bool checkDrawErrorAt(const char* function, const char* call, int line)
{
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR)
        return false;
    CString message = CString(function) + "Error calling GL function" + call + "at line" + CString::fromNumber(line);
    if (code == 0x0506)
        message += " GL_INVALID_FRAMEBUFFER_OPERATION";
    Logger() << message << ":" << lmHex << unsigned(code);
    return true;
}
