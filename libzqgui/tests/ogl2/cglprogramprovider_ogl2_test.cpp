// OpenGL 2 shader programs on a real context (Mesa's software renderer under Xvfb): compile,
// link, attribute and uniform locations, the values that reach the picture, and the GL calls
// that the lazy uniform tables save.
#include "ogl2/cglprogramprovider_ogl2.h"
#include "ogl2/wrap/zq_gl2.h"
#include "support/gltestcontext.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const char* const kVertexShader = R"(#version 120
attribute vec2 position;
attribute vec4 color;
attribute float weight;
uniform mat4 transform;
varying lowp vec4 colorVarying;
void main()
{
    colorVarying = color * weight;
    gl_Position = transform * vec4(position, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(#version 120
varying lowp vec4 colorVarying;
uniform mediump vec4 tint;
uniform highp vec2 slowpoke;
void main()
{
    gl_FragColor = colorVarying * tint + vec4(slowpoke, 0.0, 0.0);
}
)";

// Records the GL calls that matter to these tests by wrapping entries of the shared table,
// and puts the real entries back when it goes.
class GlCallCounter
{
public:
    GlCallCounter()
    {
        m_saved = *ZQ_GL2::functions;
        current() = this;
        ZQ_GL2::functions->zqUseProgram = [](GLuint p) {
            current()->useProgram++;
            current()->m_saved.zqUseProgram(p);
        };
        ZQ_GL2::functions->zqUniformMatrix4fv = [](GLint l, GLsizei c, GLboolean t, const GLfloat* v) {
            current()->matrixLocations.push_back(l);
            current()->m_saved.zqUniformMatrix4fv(l, c, t, v);
        };
        ZQ_GL2::functions->zqUniform4f = [](GLint l, GLfloat a, GLfloat b, GLfloat c, GLfloat d) {
            current()->vec4Locations.push_back(l);
            current()->m_saved.zqUniform4f(l, a, b, c, d);
        };
        ZQ_GL2::functions->zqUniform2f = [](GLint l, GLfloat a, GLfloat b) {
            current()->vec2Locations.push_back(l);
            current()->m_saved.zqUniform2f(l, a, b);
        };
        ZQ_GL2::functions->zqBindAttribLocation = [](GLuint p, GLuint l, const GLchar* n) {
            current()->boundAttributes.push_back(l);
            current()->m_saved.zqBindAttribLocation(p, l, n);
        };
        ZQ_GL2::functions->zqDeleteProgram = [](GLuint p) {
            current()->deletes++;
            current()->m_saved.zqDeleteProgram(p);
        };
        ZQ_GL2::functions->zqDeleteShader = [](GLuint s) {
            current()->deletes++;
            current()->m_saved.zqDeleteShader(s);
        };
    }
    ~GlCallCounter()
    {
        *ZQ_GL2::functions = m_saved;
        current() = nullptr;
    }
    void reset()
    {
        useProgram = deletes = 0;
        matrixLocations.clear();
        vec4Locations.clear();
        vec2Locations.clear();
        boundAttributes.clear();
    }

    int useProgram = 0;
    int deletes = 0;
    std::vector<int> matrixLocations, vec4Locations, vec2Locations, boundAttributes;

private:
    static GlCallCounter*& current()
    {
        static GlCallCounter* c = nullptr;
        return c;
    }
    ZQ_GL2_FUNCTIONS m_saved;
};

class GlProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        gl = GlTestContext::instance(&why);
        if (!gl)
            GTEST_SKIP() << why;
        gl->makeCurrent();
        ASSERT_TRUE(zq_gl2_setupBinds());
    }

    std::shared_ptr<CGlProgramProvider_OGL2> buildProgram()
    {
        auto program = std::make_shared<CGlProgramProvider_OGL2>(nullptr);
        EXPECT_TRUE(program->loadShader(CGlProgram::stVertex, kVertexShader));
        EXPECT_TRUE(program->loadShader(CGlProgram::stFragment, kFragmentShader));
        program->addAttribute("position");
        program->addAttribute("color");
        program->addAttribute("weight");
        EXPECT_TRUE(program->link());
        for (const char* u : {"transform", "tint", "slowpoke"})
            program->addUniform(u);
        return program;
    }

    // Draws a quad over the whole target with one colour and one weight for every vertex.
    void drawQuad(CGlProgramProvider_OGL2& program, const float color[4], float weight)
    {
        static const float positions[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        const float colors[] = {color[0], color[1], color[2], color[3], color[0], color[1], color[2], color[3],
                                color[0], color[1], color[2], color[3], color[0], color[1], color[2], color[3]};
        const float weights[] = {weight, weight, weight, weight};
        program.startDrawing();
        auto* f = ZQ_GL2::functions;
        const int weightLocation = program.attributeLocation("weight");
        f->zqEnableVertexAttribArray(aiPosition);
        f->zqEnableVertexAttribArray(aiColor);
        f->zqEnableVertexAttribArray(GLuint(weightLocation));
        f->zqVertexAttribPointer(aiPosition, 2, GL_FLOAT, GL_FALSE, 0, positions);
        f->zqVertexAttribPointer(aiColor, 4, GL_FLOAT, GL_FALSE, 0, colors);
        f->zqVertexAttribPointer(GLuint(weightLocation), 1, GL_FLOAT, GL_FALSE, 0, weights);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        f->zqDisableVertexAttribArray(aiPosition);
        f->zqDisableVertexAttribArray(aiColor);
        f->zqDisableVertexAttribArray(GLuint(weightLocation));
        glFinish();
    }

    GlTestContext* gl = nullptr;
};

void expectPixel(GlTestContext* gl, int x, int y, std::vector<int> expected)
{
    unsigned char rgba[4] = {0, 0, 0, 0};
    gl->readPixel(x, y, rgba);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(int(rgba[i]), expected[size_t(i)], 2) << "channel " << i << " at " << x << "," << y;
}

} // namespace

TEST_F(GlProgramTest, EntryPointTableIsFilledOnceAndKeptForTheProcess)
{
    ZQ_GL2_FUNCTIONS* table = ZQ_GL2::functions;
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(zq_gl2_setupBinds());
    EXPECT_EQ(ZQ_GL2::functions, table);
    const auto* entries = reinterpret_cast<void (*const*)()>(table);
    for (int i = 0; i < ZQ_GL2::kEntryCount; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
    EXPECT_EQ(ZQ_GL2::getProcAddress(CString()), nullptr);
    EXPECT_NE(ZQ_GL2::getProcAddress("glCreateProgram"), nullptr);
}

TEST_F(GlProgramTest, ErrorChecksLogOnlyRealErrorsAndKeepGoing)
{
    GuiTestLog log;
    checkGlError("quiet");
    EXPECT_TRUE(log.lines().empty());

    glEnable(0xFFFF); // GL_INVALID_ENUM (0x500) stays pending
    GLint before = -1;
    ZQ_GL_CHECKED(glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &before));
    EXPECT_GT(before, 0) << "the call is made after an error was reported";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("GL error prior to calling"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &before)at line"), std::string::npos);
    EXPECT_NE(log.lines()[0].find(": 500"), std::string::npos);
}

TEST_F(GlProgramTest, IncompleteFrameBufferErrorIsConsumedSilently)
{
    auto* f = ZQ_GL2::functions;
    GLuint frameBuffer = 0;
    f->zqGenFramebuffers(1, &frameBuffer);
    f->zqBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glClear(GL_COLOR_BUFFER_BIT); // no attachment: GL_INVALID_FRAMEBUFFER_OPERATION
    GuiTestLog log;
    checkGlError("incomplete");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the code was read";
    f->zqBindFramebuffer(GL_FRAMEBUFFER, gl->context()->defaultFramebufferObject());
    f->zqDeleteFramebuffers(1, &frameBuffer);
}

TEST_F(GlProgramTest, UniformAndAttributesReachThePicture)
{
    auto program = buildProgram();
    EXPECT_EQ(program->attributeLocation("position"), 0);
    EXPECT_EQ(program->attributeLocation("color"), 1);
    EXPECT_EQ(program->attributeLocation("weight"), 4) << "a custom attribute follows the four fixed slots";
    EXPECT_GE(program->uniformLocation("tint"), 0);
    EXPECT_GE(program->uniformLocation("slowpoke"), 0) << "\"lowp\" inside a name is left alone";
    EXPECT_TRUE(program->validateProgram());

    gl->bindTarget(8, 8);
    program->setUniform("transform", CMatrix4f::identity(), false);
    program->setUniform("tint", CVector4<float>(0.5f, 1.0f, 1.0f, 1.0f));
    program->setUniform("slowpoke", CVector2<float>(0.0f, 0.0f));
    const float yellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    drawQuad(*program, yellow, 1.0f);
    expectPixel(gl, 4, 4, {128, 255, 0, 255});

    // The attribute in the custom slot and a changed uniform both show.
    program->setUniform("tint", CVector4<float>(1.0f, 1.0f, 1.0f, 1.0f));
    drawQuad(*program, yellow, 0.25f);
    expectPixel(gl, 4, 4, {64, 64, 0, 64});

    // A transform that moves the quad half out leaves the left column empty.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    program->setUniform("transform", CMatrix4f::makeTranslate(1.0f, 0.0f, 0.0f), false);
    drawQuad(*program, yellow, 1.0f);
    expectPixel(gl, 1, 4, {0, 0, 0, 0});
    expectPixel(gl, 6, 4, {255, 255, 0, 255});
    program->unuse();
}

TEST_F(GlProgramTest, BrokenShaderGivesItsCompileLog)
{
    GuiTestLog log;
    auto program = std::make_shared<CGlProgramProvider_OGL2>(nullptr);
    EXPECT_FALSE(program->loadShader(CGlProgram::stFragment, "void main() { gl_FragColor = undefinedThing; }"));
    EXPECT_TRUE(log.contains("Failed to compile fragment shader. Shader compile log:\n"));
    EXPECT_TRUE(log.contains("undefinedThing"));
    log.clear();
    EXPECT_FALSE(program->loadShader(CGlProgram::stVertex, "void main() { syntax error"));
    EXPECT_TRUE(log.contains("Failed to compile vertex shader. Shader compile log:\n"));
}

TEST_F(GlProgramTest, EmptySourceUnknownTypeAndUnlinkableProgramAreRefused)
{
    GuiTestLog log;
    auto program = std::make_shared<CGlProgramProvider_OGL2>(nullptr);
    EXPECT_FALSE(program->loadShader(CGlProgram::stVertex, CString()));
    EXPECT_FALSE(program->loadShader(static_cast<CGlProgram::ShaderType>(2), "void main() {}"));
    EXPECT_TRUE(log.lines().empty());
    // Both stages compile, but the fragment stage reads a varying that no vertex stage
    // declares, so linking fails.
    EXPECT_TRUE(program->loadShader(CGlProgram::stFragment,
                                    "varying vec4 v; void main() { gl_FragColor = v; }"));
    EXPECT_TRUE(program->loadShader(CGlProgram::stVertex, "void main() { gl_Position = vec4(0.0); }"));
    EXPECT_FALSE(program->link());
}

TEST_F(GlProgramTest, AttributeLocationsAreFixedForKnownNamesAndBelowTheDriverLimit)
{
    GlCallCounter calls;
    auto program = std::make_shared<CGlProgramProvider_OGL2>(nullptr);
    program->addAttribute("first");
    program->addAttribute("position");
    program->addAttribute("position");
    program->addAttribute("texCoord1");
    EXPECT_EQ(program->attributeLocation("first"), 4);
    EXPECT_EQ(program->attributeLocation("position"), 0);
    EXPECT_EQ(program->attributeLocation("texCoord1"), 3);
    EXPECT_EQ(program->attributeLocation("never"), -1);
    EXPECT_EQ(calls.boundAttributes, (std::vector<int> {4, 0, 3})) << "position is bound once";

    GLint maxAttributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
    GuiTestLog log;
    for (int i = 0; i < maxAttributes; ++i)
        program->addAttribute(CString("extra") + CString::fromNumber(i));
    for (int location : calls.boundAttributes)
        EXPECT_LT(location, maxAttributes);
    EXPECT_TRUE(log.contains("no attribute slot left"));
}

TEST_F(GlProgramTest, UniformsAreSentOncePerChange)
{
    GlCallCounter calls;
    auto program = buildProgram();
    const int transform = program->uniformLocation("transform");
    const int tint = program->uniformLocation("tint");
    gl->bindTarget(4, 4);
    const float white[4] = {1, 1, 1, 1};

    program->setUniform("transform", CMatrix4f::makeScale(2, 2, 2), false);
    program->setUniform("transform", CMatrix4f::identity(), false);
    program->setUniform("tint", CVector4<float>(1, 1, 1, 1));
    drawQuad(*program, white, 1.0f);
    EXPECT_EQ(calls.useProgram, 1);
    EXPECT_EQ(calls.matrixLocations, std::vector<int> {transform}) << "only the last value set is sent";
    EXPECT_EQ(calls.vec4Locations, std::vector<int> {tint});

    calls.reset();
    program->setUniform("transform", CMatrix4f::identity(), false);
    program->setUniform("tint", CVector4<float>(1.0f + 5e-7f, 1, 1, 1));
    drawQuad(*program, white, 1.0f);
    EXPECT_EQ(calls.useProgram, 0) << "still current";
    EXPECT_TRUE(calls.matrixLocations.empty());
    EXPECT_TRUE(calls.vec4Locations.empty()) << "a change within 1e-6 is not sent";

    calls.reset();
    program->setUniform("transform", CMatrix4f::identity(), true);
    program->setUniform("tint", CVector4<float>(1.0f - 2e-6f, 1, 1, 1));
    program->setUniform("unknown", CVector2<float>(1, 2));
    program->unuse();
    drawQuad(*program, white, 1.0f);
    EXPECT_EQ(calls.useProgram, 1) << "made current again after unuse";
    EXPECT_EQ(calls.matrixLocations, std::vector<int> {transform}) << "the other transpose flag is a change";
    EXPECT_EQ(calls.vec4Locations, std::vector<int> {tint});
    EXPECT_EQ(calls.vec2Locations, std::vector<int> {-1}) << "an unknown name is kept under -1";

    calls.reset();
    program->setUniform("unknown", CVector2<float>(1, 2));
    drawQuad(*program, white, 1.0f);
    EXPECT_TRUE(calls.vec2Locations.empty());
    program->unuse();
}

TEST_F(GlProgramTest, ForgottenProgramIsNotDeleted)
{
    GlCallCounter calls;
    {
        auto program = buildProgram();
        calls.reset();
        program->forget();
        EXPECT_FALSE(program->link());
    }
    EXPECT_EQ(calls.deletes, 0);
    {
        auto program = buildProgram();
        calls.reset();
    }
    EXPECT_EQ(calls.deletes, 3) << "two shaders and the program";
}

TEST(GlShaderText, DesktopGlsl110And120GetPrecisionDefinesAfterTheVersionLine)
{
    struct Case {
        const char* source;
        bool desktop;
        const char* expected;
    };
    const Case cases[] = {
        {"#version 120\nvarying lowp vec4 slowpoke;", true,
         "#version 120\n#define lowp\n#define mediump\n#define highp\nvarying lowp vec4 slowpoke;"},
        {"varying lowp vec4 c;", true, "#define lowp\n#define mediump\n#define highp\nvarying lowp vec4 c;"},
        {"  #version 110", true, "  #version 110\n#define lowp\n#define mediump\n#define highp\n"},
        {"#version 130\nin lowp vec4 c;", true, "#version 130\nin lowp vec4 c;"},
        {"#version 100 es\nvarying lowp vec4 c;", true, "#version 100 es\nvarying lowp vec4 c;"},
        {"varying lowp vec4 c;", false, "varying lowp vec4 c;"},
    };
    for (const Case& c : cases) {
        CString text(c.source);
        CGlProgramProvider_OGL2::prepareShaderText(text, c.desktop);
        EXPECT_EQ(std::string(text.data(), text.dataSize()), c.expected) << c.source;
    }
}
