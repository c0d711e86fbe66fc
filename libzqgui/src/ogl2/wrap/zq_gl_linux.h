#pragma once
// The one platform function of the OpenGL entry-point loader: the address of a GL function
// by name in a Qt GL context. The vertex-array calls of Apple's extension resolve to the
// standard ones (the core names, which the ARB extension shares), since Mesa and the other
// Linux drivers export no APPLE names.

class QOpenGLContext;

// Null for a null context or name, or when the context has no such function.
void* zq_gl_linux_getProcAddress(QOpenGLContext* context, const char* name);
