// The shader registry: names and replacement, programs built by Mesa at first use and
// drawn with, failed builds retried, and the sources checked by glslangValidator as well.

#include "common/cpixelbuffer.h"
#include "render/cshadersystem.h"
#include "support/ogl2backendfixture.h"
#include "support/testshaders.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The texture's luminance (integer weights, so the expected value is exact).
const char* const kGrayscale = "uniform sampler2D tex_sampler;\n"
                               "varying vec4 colorVarying;\n"
                               "varying vec2 coord;\n"
                               "void main()\n"
                               "{\n"
                               "    vec4 c = texture2D(tex_sampler, coord);\n"
                               "    float g = dot(c.rgb, vec3(0.25, 0.5, 0.25));\n"
                               "    gl_FragColor = vec4(g, g, g, c.a) * colorVarying;\n"
                               "}\n";

const char* const kBroken = "void main() { gl_FragColor = undefinedName; }\n";

bool haveGlslang() { return std::system("glslangValidator --version >/dev/null 2>&1") == 0; }

// glslangValidator's verdict on one source as the desktop GLSL 1.10 our GL 2 backend uses.
bool glslangAccepts(const std::string& folder, const std::string& source, const char* stage)
{
    const std::string path = folder + "/shader." + stage;
    std::ofstream(path) << "#version 110\n" << source;
    return std::system(("glslangValidator '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

class ShaderSystemGl : public Ogl2Backend
{
protected:
    // Draws a 4 x 4 texture of one colour over the whole target with `program`.
    Rgba drawnWith(CGlProgram& program, const unsigned char rgb[3])
    {
        CPixelBuffer image;
        image.create(4, 4, 24, 3);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::copy(rgb, rgb + 3, image.scanline(y) + x * 3);
        CTexture texture(*gc);
        EXPECT_TRUE(texture.create(CSizex<int>(4, 4), CTexture::tfRGB, false));
        EXPECT_TRUE(texture.setImage(image));
        gc->clear(CColorf(0, 0, 0, 1));
        gc->setCurrentProgram(program);
        gc->setTexture(0, texture);
        program.setUniform("tex_sampler", 0);
        const auto positions = quad(0, 0, kSide, kSide);
        const std::vector<CVector2<float>> coords = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
        const std::vector<CVector4<float>> white(6, CVector4<float>(1, 1, 1, 1));
        CPrimitivesArray array;
        array.setAttributes(aiPosition, positions.data(), 0);
        array.setAttributes(aiColor, white.data(), 0);
        array.setAttributes(aiTexCoord, coords.data(), 0);
        gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
        gc->resetTexture(0);
        gc->resetCurrentProgram();
        return pixelAtTop(32, 32);
    }
};

} // namespace

TEST(ShaderSystem, NamesAreKeysAndEmptyNamesAreRefused)
{
    CShaderSystem shaders;
    EXPECT_TRUE(shaders.empty());
    EXPECT_FALSE(shaders.addShader(CString(), kTestVertexShader, kGrayscale));
    EXPECT_TRUE(shaders.empty());
    EXPECT_TRUE(shaders.addShader("texture_grayscale", kTestVertexShader, kGrayscale));
    EXPECT_TRUE(shaders.addShader("texture_grayscale", kTestVertexShader, kTestInverseShader));
    EXPECT_TRUE(shaders.existShader("texture_grayscale"));
    EXPECT_TRUE(shaders.existShader(CString("texture_grayscale").hash()));
    EXPECT_FALSE(shaders.existShader(CString()));
    EXPECT_FALSE(shaders.existShader("never_registered"));
    shaders.removeShader(CString());
    shaders.removeShader("texture_grayscale");
    EXPECT_TRUE(shaders.empty());
    CGraphicContext invalid;
    EXPECT_FALSE(shaders.shaderProgram(invalid, "texture_grayscale").isValid());
}

TEST_F(ShaderSystemGl, ProgramsAreBuiltAtFirstUseAndDrawWith)
{
    CShaderSystem shaders;
    ASSERT_TRUE(shaders.addShader("texture_grayscale", kTestVertexShader, kGrayscale));

    // Without a valid context nothing is built, and the entry waits for one.
    CGraphicContext invalid;
    EXPECT_FALSE(shaders.shaderProgram(invalid, "texture_grayscale").isValid());
    EXPECT_FALSE(shaders.shaderProgram(*gc, "never_registered").isValid());
    EXPECT_FALSE(shaders.shaderProgram(*gc, CString()).isValid());

    CGlProgram gray = shaders.shaderProgram(*gc, "texture_grayscale");
    ASSERT_TRUE(gray.isValid());
    EXPECT_EQ(shaders.shaderProgram(*gc, "texture_grayscale").provider(), gray.provider()) << "built once";
    EXPECT_GE(gray.attributeLocation("position"), 0);
    EXPECT_GE(gray.attributeLocation("texCoord"), 0);
    EXPECT_GE(gray.uniformLocation("matrixProjection"), 0);
    const unsigned char colour[3] = {200, 100, 40};
    EXPECT_TRUE(near(drawnWith(gray, colour), {110, 110, 110, 255}, 2));

    // Registered again: the next request builds the new sources; the handle given out
    // before still draws as it did.
    ASSERT_TRUE(shaders.addShader("texture_grayscale", kTestVertexShader, kTestInverseShader));
    CGlProgram inverse = shaders.shaderProgram(*gc, "texture_grayscale");
    ASSERT_TRUE(inverse.isValid());
    EXPECT_NE(inverse.provider(), gray.provider());
    EXPECT_TRUE(near(drawnWith(inverse, colour), {55, 155, 215, 255}, 2));
    EXPECT_TRUE(near(drawnWith(gray, colour), {110, 110, 110, 255}, 2));

    // A reset drops the programs; the next request builds a new one.
    shaders.onResetAllObjects();
    CGlProgram rebuilt = shaders.shaderProgram(*gc, "texture_grayscale");
    ASSERT_TRUE(rebuilt.isValid());
    EXPECT_NE(rebuilt.provider(), inverse.provider());

    // Copies share the built programs.
    CShaderSystem copy;
    copy = shaders;
    EXPECT_EQ(copy.shaderProgram(*gc, "texture_grayscale").provider(), rebuilt.provider());
}

TEST_F(ShaderSystemGl, ASourceThatDoesNotCompileGivesNoProgramAndIsTriedAgain)
{
    CShaderSystem shaders;
    ASSERT_TRUE(shaders.addShader("broken", kTestVertexShader, kBroken));
    EXPECT_FALSE(shaders.shaderProgram(*gc, "broken").isValid());
    EXPECT_FALSE(shaders.shaderProgram(*gc, "broken").isValid());
    EXPECT_TRUE(shaders.existShader("broken"));
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The sources Mesa built above are valid GLSL 1.10 for the reference compiler too, and it
// refuses the broken one, as Mesa did.
TEST(ShaderSystemSources, GlslangValidatorAgreesWithMesa)
{
    if (!haveGlslang())
        GTEST_SKIP() << "glslangValidator (glslang-tools) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    EXPECT_TRUE(glslangAccepts(folder, kTestVertexShader, "vert"));
    EXPECT_TRUE(glslangAccepts(folder, kGrayscale, "frag"));
    EXPECT_TRUE(glslangAccepts(folder, kTestInverseShader, "frag"));
    EXPECT_FALSE(glslangAccepts(folder, kBroken, "frag"));
}
