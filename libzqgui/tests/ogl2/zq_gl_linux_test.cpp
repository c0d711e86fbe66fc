// The entry-point lookup over a real GL context under Xvfb: standard names resolve, the
// Apple vertex-array names resolve to the standard functions, and no context or name gives
// no address.

#include "ogl2/wrap/zq_gl2.h"
#include "ogl2/wrap/zq_gl_linux.h"
#include "support/gltestcontext.h"

#include <QOpenGLContext>
#include <gtest/gtest.h>

TEST(GlEntryPoints, NamesResolveInTheCurrentContext)
{
    std::string why;
    GlTestContext* gl = GlTestContext::instance(&why);
    if (!gl)
        GTEST_SKIP() << why;
    gl->makeCurrent();
    QOpenGLContext* context = gl->context();

    void* createProgram = zq_gl_linux_getProcAddress(context, "glCreateProgram");
    EXPECT_NE(createProgram, nullptr);
    EXPECT_EQ(zq_gl_linux_getProcAddress(context, "glCreateProgram"), createProgram) << "the same address again";
    EXPECT_EQ(ZQ_GL2::getProcAddress("glCreateProgram"), createProgram);
    for (const char* name : {"glBindVertexArray", "glDeleteVertexArrays", "glGenVertexArrays", "glIsVertexArray"}) {
        SCOPED_TRACE(name);
        void* standard = zq_gl_linux_getProcAddress(context, name);
        ASSERT_NE(standard, nullptr);
        EXPECT_EQ(zq_gl_linux_getProcAddress(context, (std::string(name) + "APPLE").c_str()), standard);
    }
    // (GLX answers any name with a dispatch stub, so an invented name is not tested here.)
    EXPECT_EQ(zq_gl_linux_getProcAddress(context, ""), nullptr);
    EXPECT_EQ(zq_gl_linux_getProcAddress(context, nullptr), nullptr);
    EXPECT_EQ(zq_gl_linux_getProcAddress(nullptr, "glCreateProgram"), nullptr);
    EXPECT_EQ(ZQ_GL2::getProcAddress(CString()), nullptr);
}
