#include "ogl2/wrap/zq_gl_linux.h"

#include <QOpenGLContext>

#include <cstring>

namespace {

struct AppleName
{
    const char* apple;
    const char* standard;
};

const AppleName kAppleVertexArrayNames[] = {
    {"glBindVertexArrayAPPLE", "glBindVertexArray"},
    {"glDeleteVertexArraysAPPLE", "glDeleteVertexArrays"},
    {"glGenVertexArraysAPPLE", "glGenVertexArrays"},
    {"glIsVertexArrayAPPLE", "glIsVertexArray"},
};

} // namespace

void* zq_gl_linux_getProcAddress(QOpenGLContext* context, const char* name)
{
    if (!context || !name || !*name)
        return nullptr;
    for (const AppleName& entry : kAppleVertexArrayNames) {
        if (std::strcmp(name, entry.apple) == 0) {
            if (auto address = context->getProcAddress(entry.standard))
                return reinterpret_cast<void*>(address);
            break;
        }
    }
    return reinterpret_cast<void*>(context->getProcAddress(name));
}
