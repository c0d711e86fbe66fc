// The OpenGL 2 backend on a real context (Mesa's software renderer under Xvfb): pictures drawn
// through the built-in programs with client arrays and with buffer objects, textures on their
// own units, uploads with padded rows, frame buffers drawn into and read back, and the state
// cache sending only what changed.
#include "2d/cglimageset.h"
#include "common/cpixelbuffer.h"
#include "ogl2/cframebufferprovider_ogl2.h"
#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "ogl2/ctextureprovider_ogl2.h"
#include "ogl2/cvertexbufferprovider_ogl2.h"
#include "ogl2/wrap/zq_gl2.h"
#include "render/cdisplaywindow.h"
#include "support/ogl2backendfixture.h"
#include "support/guitestlog.h"

#include <QOpenGLFunctions>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

CPixelBuffer solidImage(int width, int height, int channels, const unsigned char* color, int padding = 0)
{
    const int bpl = width * channels + padding;
    std::vector<unsigned char> bytes(size_t(bpl) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                bytes[size_t(y) * bpl + x * channels + c] = color[c];
    return CPixelBuffer(width, height, channels * 8, bpl, channels, CByteArrayRef(bytes.data(), bytes.size()));
}

TEST_F(Ogl2Backend, ColourQuadFillsExactlyItsRectangleWithClientArraysAndWithABuffer)
{
    const auto positions = quad(16, 8, 48, 40);
    const std::vector<CVector4<float>> colors(6, CVector4<float>(1.0f, 0.0f, 0.0f, 1.0f));
    for (bool useBuffer : {false, true}) {
        SCOPED_TRACE(useBuffer ? "vertex buffer" : "client arrays");
        gc->clear(CColorf(0, 0, 1, 1));
        gc->setStandardProgram(CGraphicContext::spColor);
        CVertexBuffer buffer;
        if (!useBuffer) {
            CPrimitivesArray array;
            array.setAttributes(aiPosition, positions.data(), 0);
            array.setAttributes(aiColor, colors.data(), 0);
            gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
        } else {
            ASSERT_TRUE(gc->isSupportedVertexBuffer());
            struct V
            {
                float x, y, r, g, b, a;
            };
            std::vector<V> vertices;
            for (const auto& p : positions)
                vertices.push_back({p.x, p.y, 1, 0, 0, 1});
            buffer = CVertexBuffer(*gc, CVertexBuffer::btArray);
            buffer.bind();
            buffer.setBufferData(vertices.data(), vertices.size() * sizeof(V), true);
            buffer.setVertexAttributeData(aiPosition, 2, vdtFloat, false, sizeof(V), 0);
            buffer.setVertexAttributeData(aiColor, 4, vdtFloat, false, sizeof(V), 2 * sizeof(float));
            buffer.enableVertexAttribute(aiPosition);
            buffer.enableVertexAttribute(aiColor);
            buffer.unbind();
            gc->setCurrentVertexBuffer(buffer);
            gc->drawPrimitives(CGraphicContext::ptTriangles, 0, 6);
            gc->resetVertexBuffer(buffer);
            gc->drawPrimitives(CGraphicContext::ptPoints, 0, 0); // applies the reset
        }
        EXPECT_TRUE(near(pixelAtTop(20, 10), {255, 0, 0, 255}));
        EXPECT_TRUE(near(pixelAtTop(47, 39), {255, 0, 0, 255}));
        EXPECT_TRUE(near(pixelAtTop(15, 10), {0, 0, 255, 255})) << "left of the quad";
        EXPECT_TRUE(near(pixelAtTop(20, 7), {0, 0, 255, 255})) << "above the quad: y grows downwards";
        EXPECT_TRUE(near(pixelAtTop(48, 20), {0, 0, 255, 255}));
        EXPECT_TRUE(near(pixelAtTop(20, 40), {0, 0, 255, 255}));
    }
}

TEST_F(Ogl2Backend, ATextureOnUnitOneDrawsItsOwnPicture)
{
    const unsigned char red[3] = {255, 0, 0};
    const unsigned char green[3] = {0, 255, 0};
    CTexture first(*gc), second(*gc);
    ASSERT_TRUE(first.create(CSizex<int>(4, 4), CTexture::tfRGB, true));
    ASSERT_TRUE(second.create(CSizex<int>(4, 4), CTexture::tfRGB, true));
    ASSERT_TRUE(first.setImage(solidImage(4, 4, 3, red)));
    ASSERT_TRUE(second.setImage(solidImage(4, 4, 3, green)));

    const auto positions = quad(0, 0, kSide, kSide);
    const std::vector<CVector2<float>> coords = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<CVector4<float>> white(6, CVector4<float>(1, 1, 1, 1));
    CGlProgram program = provider->builtInProgram(CGraphicContext::spTexture);
    ASSERT_TRUE(program.isValid());
    for (int unit : {1, 0, 1}) {
        SCOPED_TRACE(unit);
        gc->setTexture(0, first);
        gc->setTexture(1, second);
        gc->setStandardProgram(CGraphicContext::spTexture);
        program.setUniform("tex_sampler", unit);
        CPrimitivesArray array;
        array.setAttributes(aiPosition, positions.data(), 0);
        array.setAttributes(aiColor, white.data(), 0);
        array.setAttributes(aiTexCoord, coords.data(), 0);
        gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
        EXPECT_TRUE(near(pixelAtTop(32, 32), unit == 1 ? Rgba {0, 255, 0, 255} : Rgba {255, 0, 0, 255}));
    }
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0) << "uploads expect unit 0 active again";
}

// The texture program with an added colour is the plain texture program: both draw a
// texture tinted by the vertex colour, whichever of them drew last.
TEST_F(Ogl2Backend, BothTextureProgramsDrawTheTextureTimesTheVertexColour)
{
    const unsigned char grey[4] = {200, 100, 50, 255};
    CTexture texture(*gc);
    ASSERT_TRUE(texture.create(CSizex<int>(4, 4), CTexture::tfRGBA, true));
    ASSERT_TRUE(texture.setImage(solidImage(4, 4, 4, grey)));
    const auto positions = quad(0, 0, kSide, kSide);
    const std::vector<CVector2<float>> coords = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<CVector4<float>> tint(6, CVector4<float>(1, 0.5f, 1, 1));
    for (const auto program : {CGraphicContext::spTexture, CGraphicContext::spTextureAddColor,
                               CGraphicContext::spTexture}) {
        SCOPED_TRACE(int(program));
        ASSERT_TRUE(provider->builtInProgram(program).isValid());
        gc->clear(CColorf(0, 0, 1, 1));
        gc->setTexture(0, texture);
        gc->setStandardProgram(program);
        CPrimitivesArray array;
        array.setAttributes(aiPosition, positions.data(), 0);
        array.setAttributes(aiColor, tint.data(), 0);
        array.setAttributes(aiTexCoord, coords.data(), 0);
        gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
        EXPECT_TRUE(near(pixelAtTop(32, 32), {200, 50, 50, 255}));
    }
}

TEST_F(Ogl2Backend, UploadsKeepTheCachedBindingTrue)
{
    const unsigned char red[3] = {255, 0, 0};
    const unsigned char blue[3] = {0, 0, 255};
    CTexture shown(*gc), other(*gc);
    ASSERT_TRUE(shown.create(CSizex<int>(8, 8), CTexture::tfRGB, true));
    ASSERT_TRUE(other.create(CSizex<int>(8, 8), CTexture::tfRGB, true));
    ASSERT_TRUE(shown.setImage(solidImage(8, 8, 3, red)));

    const auto positions = quad(0, 0, kSide, kSide);
    const std::vector<CVector2<float>> coords = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<CVector4<float>> white(6, CVector4<float>(1, 1, 1, 1));
    auto draw = [&] {
        gc->setTexture(0, shown);
        gc->setStandardProgram(CGraphicContext::spTexture);
        CPrimitivesArray array;
        array.setAttributes(aiPosition, positions.data(), 0);
        array.setAttributes(aiColor, white.data(), 0);
        array.setAttributes(aiTexCoord, coords.data(), 0);
        gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
    };
    draw();
    ASSERT_TRUE(near(pixelAtTop(5, 5), {255, 0, 0, 255}));
    // Another texture's upload between two draws must not leave its name bound where the
    // cache believes `shown` still is.
    ASSERT_TRUE(other.setImage(solidImage(8, 8, 3, blue)));
    draw();
    EXPECT_TRUE(near(pixelAtTop(5, 5), {255, 0, 0, 255}));
}

TEST_F(Ogl2Backend, PaddedRowsUploadWholeAndSubImage)
{
    const unsigned char green[4] = {0, 255, 0, 255};
    const unsigned char red[4] = {255, 0, 0, 255};
    struct Case
    {
        int width, height;
        bool powerOfTwo;
    };
    for (const Case c : {Case {32, 16, true}, Case {30, 20, true}, Case {30, 20, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.powerOfTwo ? " pot" : ""));
        CTexture texture(*gc);
        ASSERT_TRUE(texture.create(CSizex<int>(c.width, c.height), CTexture::tfRGBA, c.powerOfTwo));
        ASSERT_TRUE(texture.setImage(solidImage(c.width, c.height, 4, green, 12)));
        ASSERT_TRUE(texture.setSubImage(0, solidImage(4, 4, 4, red, 8), 2, 3));
        // Read the texture back through a frame buffer.
        CFrameBuffer frame(*gc);
        frame.setColorBuffer(texture);
        auto fb = std::dynamic_pointer_cast<CFrameBufferProvider_OGL2>(frame.provider());
        ASSERT_TRUE(fb);
        frame.setActive();
        EXPECT_EQ(CFrameBufferProvider_OGL2::checkStatus(), GLenum(GL_FRAMEBUFFER_COMPLETE));
        std::vector<unsigned char> pixels(size_t(c.width) * c.height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        frame.reset();
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool inSub = x >= 2 && x < 6 && y >= 3 && y < 7;
                const unsigned char* p = &pixels[(size_t(y) * c.width + x) * 4];
                const unsigned char* want = inSub ? red : green;
                wrong += (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// RGB rows padded as decoders lay them out: strides GL can step over by itself (an unpack
// row length with an alignment) are uploaded as they are, any other stride is packed
// first; either way every texel arrives, and the unpack state is left as GL's default.
// Four-byte storage keeps its format and gets full alpha: the rows go up as four bytes a
// pixel, which GL copies, instead of three that it would convert texel by texel.
TEST_F(Ogl2Backend, PaddedRgbRowsArriveWhole)
{
    struct Case
    {
        int width, height, stride;
        CTexture::TextureFormat storage;
    };
    for (const Case c : {Case {10, 6, 32, CTexture::tfRGB}, Case {10, 6, 31, CTexture::tfRGB},
                         Case {11, 5, 40, CTexture::tfRGB}, Case {1056, 704, 3200, CTexture::tfRGB},
                         Case {10, 6, 32, CTexture::tfRGBA}, Case {10, 6, 31, CTexture::tfRGBA},
                         Case {11, 5, 40, CTexture::tfRGBA},
                         Case {1056, 704, 3200, CTexture::tfRGBA}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rows of " + std::to_string(c.stride)
                     + " bytes into " + (c.storage == CTexture::tfRGBA ? "RGBA" : "RGB") + " storage");
        std::vector<unsigned char> bytes(size_t(c.stride) * c.height, 0xEE);
        auto expected = [](int x, int y, int k) {
            return (unsigned char)((x * 7 + y * 13 + k * 101 + (x ^ y)) & 0xFF);
        };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k)
                    bytes[size_t(y) * c.stride + x * 3 + k] = expected(x, y, k);
        const CPixelBuffer image(c.width, c.height, 24, c.stride, 3, CByteArrayRef(bytes.data(), bytes.size()));
        CTexture texture(*gc);
        ASSERT_TRUE(texture.create(CSizex<int>(c.width, c.height), c.storage, false));
        ASSERT_TRUE(texture.setImage(image));
        auto provider = std::dynamic_pointer_cast<CTextureProvider_OGL2>(texture.provider());
        ASSERT_TRUE(provider);
        GLint bound = 0, internal = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, provider->textureName());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        EXPECT_EQ(internal, c.storage == CTexture::tfRGBA ? GL_RGBA : GL_RGB) << "the storage was made anew";
        GLint rowLength = -1, alignment = -1;
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(rowLength, 0);
        EXPECT_EQ(alignment, 1);
        CFrameBuffer frame(*gc);
        frame.setColorBuffer(texture);
        frame.setActive();
        std::vector<unsigned char> pixels(size_t(c.width) * c.height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        frame.reset();
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                for (int k = 0; k < 3; ++k)
                    wrong += pixels[(size_t(y) * c.width + x) * 4 + k] != expected(x, y, k);
                if (c.storage == CTexture::tfRGBA)
                    wrong += pixels[(size_t(y) * c.width + x) * 4 + 3] != 255;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Giving a frame buffer its colour buffer leaves bound the frame buffer bound before (a
// host's own, here the test's target), not 0.
TEST_F(Ogl2Backend, SettingAColourBufferKeepsTheBoundFrameBuffer)
{
    CTexture texture(*gc);
    ASSERT_TRUE(texture.create(CSizex<int>(8, 8), CTexture::tfRGBA, true));
    target->bind();
    ASSERT_NE(target->handle(), 0u);
    CFrameBuffer frame(*gc);
    frame.setColorBuffer(texture);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), target->handle());
}

TEST_F(Ogl2Backend, RenderToTextureThenDrawItBack)
{
    CTexture texture(*gc);
    ASSERT_TRUE(texture.create(CSizex<int>(40, 20), CTexture::tfRGBA, true));
    CFrameBuffer frame(*gc);
    frame.setColorBuffer(texture);
    const CMatrix4f before = gc->matrixModelView();
    frame.setActive();
    gc->clear(CColorf(1, 1, 0, 1));
    // Inside the frame buffer the longer side spans 0..1, y growing upwards.
    gc->setStandardProgram(CGraphicContext::spColor);
    // x 0..0.5 and y 0..0.25 of a 40 x 20 buffer: columns 0..19, rows 0..9.
    const std::vector<CVector2<float>> half = {{0, 0}, {0.5f, 0}, {0, 0.25f}, {0.5f, 0}, {0.5f, 0.25f}, {0, 0.25f}};
    const std::vector<CVector4<float>> magenta(6, CVector4<float>(1, 0, 1, 1));
    CPrimitivesArray array;
    array.setAttributes(aiPosition, half.data(), 0);
    array.setAttributes(aiColor, magenta.data(), 0);
    gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
    unsigned char rgba[4] = {};
    gl->readPixel(5, 5, rgba);
    EXPECT_TRUE(near({rgba[0], rgba[1], rgba[2], rgba[3]}, {255, 0, 255, 255}));
    gl->readPixel(30, 5, rgba);
    EXPECT_TRUE(near({rgba[0], rgba[1], rgba[2], rgba[3]}, {255, 255, 0, 255}));
    gl->readPixel(5, 15, rgba);
    EXPECT_TRUE(near({rgba[0], rgba[1], rgba[2], rgba[3]}, {255, 255, 0, 255}));
    frame.reset();
    EXPECT_EQ(gc->matrixModelView(), before);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), target->handle()) << "the host's own frame buffer again";

    // Drawn back into the window, the texture's first row at the top.
    gc->clear(CColorf(0, 0, 0, 1));
    gc->setTexture(0, texture);
    gc->setStandardProgram(CGraphicContext::spTexture);
    const auto positions = quad(0, 0, 40, 20);
    std::vector<CVector2<float>> coords = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (auto& c : coords)
        texture.prepareTexCoord(c);
    const std::vector<CVector4<float>> white(6, CVector4<float>(1, 1, 1, 1));
    CPrimitivesArray back;
    back.setAttributes(aiPosition, positions.data(), 0);
    back.setAttributes(aiColor, white.data(), 0);
    back.setAttributes(aiTexCoord, coords.data(), 0);
    gc->drawPrimitives(CGraphicContext::ptTriangles, 6, back);
    EXPECT_TRUE(near(pixelAtTop(5, 2), {255, 0, 255, 255}, 8));
    EXPECT_TRUE(near(pixelAtTop(35, 2), {255, 255, 0, 255}, 8));
    EXPECT_TRUE(near(pixelAtTop(5, 17), {255, 255, 0, 255}, 8));
}

TEST_F(Ogl2Backend, FrameBufferResetAndNesting)
{
    CTexture outerTexture(*gc), innerTexture(*gc);
    ASSERT_TRUE(outerTexture.create(CSizex<int>(32, 32), CTexture::tfRGBA, true));
    ASSERT_TRUE(innerTexture.create(CSizex<int>(16, 8), CTexture::tfRGBA, true));
    CFrameBuffer outer(*gc), inner(*gc), unfitted(*gc);
    outer.setColorBuffer(outerTexture);
    inner.setColorBuffer(innerTexture);

    CMatrix4f start = CMatrix4f::identity();
    start.m[12] = 0.25f;
    gc->setMatrixModelView(start);
    unfitted.reset();
    EXPECT_EQ(gc->matrixModelView(), start) << "a reset without a fit keeps the matrix";

    outer.setActive();
    CMatrix4f outerMatrix = CMatrix4f::identity();
    outerMatrix.m[13] = 0.5f;
    gc->setMatrixModelView(outerMatrix);
    inner.setActive();
    inner.setActive(); // a second activation must not save the fitted identity
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16);
    EXPECT_EQ(viewport[3], 8);
    inner.reset();
    EXPECT_EQ(gc->matrixModelView(), outerMatrix);
    EXPECT_EQ(provider->currentFrameBufferProvider(), outer.provider());
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), std::dynamic_pointer_cast<CFrameBufferProvider_OGL2>(outer.provider())->bufferName());
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 32);
    outer.reset();
    EXPECT_EQ(gc->matrixModelView(), start);
    EXPECT_EQ(provider->currentFrameBufferProvider(), nullptr);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), target->handle());
}

TEST_F(Ogl2Backend, IncompleteFrameBufferIsLogged)
{
    GuiTestLog log;
    CTexture empty(*gc); // a name without storage cannot be drawn into
    CFrameBuffer frame(*gc);
    frame.setColorBuffer(empty);
    EXPECT_TRUE(log.contains("frame buffer incomplete"));
    frame.setActive();
    EXPECT_FALSE(log.contains("GL_INVALID_FRAMEBUFFER_OPERATION")) << "binding it is no error";
    // Clearing and drawing into it are: each says so in the log.
    gc->clear(CColorf(1, 0, 0, 1));
    EXPECT_EQ(log.count("glClear(GL_COLOR_BUFFER_BIT)at line"), 1u);
    const auto positions = quad(0, 0, 8, 8);
    const std::vector<CVector4<float>> colors(6, CVector4<float>(1, 1, 1, 1));
    gc->setStandardProgram(CGraphicContext::spColor);
    CPrimitivesArray array;
    array.setAttributes(aiPosition, positions.data(), 0);
    array.setAttributes(aiColor, colors.data(), 0);
    gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
    EXPECT_EQ(log.count("glDrawArrays(mode, first, count)at line"), 1u);
    EXPECT_EQ(log.count("GL_INVALID_FRAMEBUFFER_OPERATION : 506"), 2u);
    frame.reset();
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(Ogl2Backend, DeletingABoundTextureLeavesNoStaleName)
{
    GLuint name = 0;
    {
        auto texture = std::make_shared<CTextureProvider_OGL2>(provider);
        name = texture->textureName();
        glBindTexture(GL_TEXTURE_2D, name);
    }
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsTexture(name)) << "binding the deleted name again would have made a new texture";
}

TEST_F(Ogl2Backend, TextureStorageSizes)
{
    CTextureProvider_OGL2 texture(provider);
    EXPECT_TRUE(texture.create(CSizex<int>(300, 200), CTexture::tfRGBA, true));
    EXPECT_EQ(texture.potWidth(), 512);
    EXPECT_EQ(texture.potHeight(), 256);
    EXPECT_FALSE(texture.isPowerOfTwo());
    EXPECT_TRUE(texture.create(CSizex<int>(300, 200), CTexture::tfRGB, false));
    EXPECT_EQ(texture.potWidth(), 300);
    EXPECT_FALSE(texture.isPowerOfTwo());
    const int tooBig = provider->maxTextureSize() + 1;
    EXPECT_FALSE(texture.create(CSizex<int>(tooBig, 10), CTexture::tfRGB, true));
    EXPECT_TRUE(texture.isEnlarged());
    const unsigned char grey[3] = {9, 9, 9};
    EXPECT_TRUE(texture.create(CSizex<int>(30, 20), CTexture::tfRGB, false));
    EXPECT_FALSE(texture.setImage(0, solidImage(31, 20, 3, grey))) << "size mismatch";
    EXPECT_FALSE(texture.setSubImage(0, CPixelBuffer(2, 2, 16, 4, 1, CByteArrayRef("abcdefgh", 8)), 0, 0));
    // A buffer whose numbers promise more bytes than it holds is refused, not read past.
    EXPECT_FALSE(texture.setSubImage(0, CPixelBuffer(4, 4, 24, 12, 3, CByteArrayRef("abc", 3)), 0, 0));
}

// Clip resets and frame-buffer creation make the context current again; the draws after
// them still cover the whole window. (On Qt's offscreen platform every makeCurrent reset the
// viewport to its 1 x 1 surface, and such a draw landed in the first pixel.)
TEST_F(Ogl2Backend, DrawsAfterTheContextIsMadeCurrentAgainCoverTheWindow)
{
    const auto positions = quad(0, 0, kSide, kSide);
    const std::vector<CVector4<float>> green(6, CVector4<float>(0, 1, 0, 1));
    std::vector<CFrameBuffer> made;
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"clip reset", [&] { gc->resetClipRect(); }},
        {"frame buffer made", [&] { made.emplace_back(*gc); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        gc->clear(CColorf(0, 0, 0, 1));
        step();
        gc->setStandardProgram(CGraphicContext::spColor);
        CPrimitivesArray array;
        array.setAttributes(aiPosition, positions.data(), 0);
        array.setAttributes(aiColor, green.data(), 0);
        gc->drawPrimitives(CGraphicContext::ptTriangles, 6, array);
        for (const auto& [x, y] : {std::pair {0, 0}, {kSide - 1, kSide - 1}, {kSide / 2, 3}, {3, kSide / 2}})
            EXPECT_TRUE(near(pixelAtTop(x, y), {0, 255, 0, 255})) << x << "," << y;
    }
}

// Sizes GL cannot hold are refused before any GL call, and an upload GL refuses is reported
// as a failure, not as success.
TEST_F(Ogl2Backend, TexturesRefuseWhatGlCannotHold)
{
    GuiTestLog log;
    const int tooBig = provider->maxTextureSize() + 1;
    const unsigned char grey[3] = {9, 9, 9};
    CTextureProvider_OGL2 texture(provider);
    EXPECT_FALSE(texture.create(CSizex<int>(tooBig, 4), CTexture::tfRGB, false));
    EXPECT_FALSE(texture.create(CSizex<int>(4, tooBig), CTexture::tfRGB, false));
    EXPECT_FALSE(texture.setImage(0, solidImage(tooBig, 4, 3, grey)));
    EXPECT_FALSE(texture.setSubImage(0, solidImage(4, 4, 3, grey), 0, 0)) << "no storage yet";
    EXPECT_FALSE(log.contains("Error calling GL function")) << "refused before GL was asked";

    // A format GL does not know: GL refuses the storage, and create says so.
    EXPECT_FALSE(texture.create(CSizex<int>(8, 8), CTexture::TextureFormat(7), false));
    EXPECT_TRUE(log.contains("Error calling GL function"));
    EXPECT_FALSE(texture.setImage(0, solidImage(8, 8, 3, grey))) << "the failed create left no storage";

    // Sub-images inside the storage are taken, any texel outside it refuses the whole upload.
    struct Case
    {
        bool powerOfTwo; // 30 x 20 in 32 x 32 storage when true
        int x, y, w, h;
        bool taken;
    };
    const Case cases[] = {
        {false, 0, 0, 4, 4, true},   {false, 26, 16, 4, 4, true}, {false, 27, 16, 4, 4, false},
        {false, 26, 17, 4, 4, false}, {false, -1, 0, 4, 4, false}, {false, 0, -1, 4, 4, false},
        {false, INT_MAX - 1, 0, 4, 4, false}, {false, 0, 0, 31, 1, false}, {true, 28, 28, 4, 4, true},
        {true, 29, 28, 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x"
                     + std::to_string(c.h) + (c.powerOfTwo ? " in enlarged storage" : ""));
        ASSERT_TRUE(texture.create(CSizex<int>(30, 20), CTexture::tfRGB, c.powerOfTwo));
        log.clear();
        EXPECT_EQ(texture.setSubImage(0, solidImage(c.w, c.h, 3, grey), c.x, c.y), c.taken);
        EXPECT_FALSE(log.contains("Error calling GL function"));
    }
}

// Without a current GL context the backend does not start, and nothing made on it is valid:
// first in a fresh process, where the entry-point table was never filled (every handle
// used to crash there), then in this one, where another context filled it.
TEST(Ogl2WithoutContext, NoHandleIsValid)
{
    using Maker = std::function<bool(CGraphicContext&)>;
    const std::vector<std::pair<const char*, Maker>> handles = {
        {"texture", [](CGraphicContext& gc) { return CTexture(gc).isValid(); }},
        {"frame buffer", [](CGraphicContext& gc) { return CFrameBuffer(gc).isValid(); }},
        {"program", [](CGraphicContext& gc) { return CGlProgram(gc).isValid(); }},
        {"vertex buffer", [](CGraphicContext& gc) { return CVertexBuffer(gc, CVertexBuffer::btArray).isValid(); }},
        {"index buffer",
         [](CGraphicContext& gc) { return CVertexBuffer(gc, CVertexBuffer::btElementArray).isValid(); }},
        {"vertex array", [](CGraphicContext& gc) { return CVertexArray(gc).isValid(); }},
        {"image set tile", [](CGraphicContext& gc) {
             CPixelBuffer image;
             image.create(8, 8, 24, 3);
             CGlImageSet set;
             set.setImage(gc, image);
             return set.numTiles() > 0;
         }},
    };
    // Names what was made although it should not have been; empty when all is well.
    auto validOnes = [&handles]() {
        std::string made;
        auto window = std::make_shared<CDisplayWindow>();
        auto windowProvider = std::make_shared<CDisplayWindowProvider_OGL2>(window);
        if (windowProvider->init())
            made += " init";
        auto direct = std::make_shared<CGraphicContextProvider_OGL2>(windowProvider);
        CGraphicContext directGc(direct);
        for (CGraphicContext* gc : {&windowProvider->gc(), &directGc})
            for (const auto& [name, make] : handles)
                if (make(*gc))
                    made += std::string(" ") + name;
        if (direct->isSupportedVertexBuffer() || direct->isSupportedVertexArray() || direct->isSupportedFramebuffer())
            made += " support";
        return made;
    };

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string made;
            {
                const bool fresh = ZQ_GL2::functions == nullptr && !QOpenGLContext::currentContext();
                made = fresh ? validOnes() : " not a fresh process";
            }
            std::fprintf(stderr, "made:%s.\n", made.c_str());
            std::exit(made.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "made:\\.");

    std::string why;
    GlTestContext* gl = GlTestContext::instance(&why);
    if (!gl)
        GTEST_SKIP() << why;
    gl->makeCurrent();
    {
        // Fill the table as a first backend would.
        auto window = std::make_shared<CDisplayWindow>();
        auto windowProvider = std::make_shared<CDisplayWindowProvider_OGL2>(window);
        ASSERT_TRUE(windowProvider->init());
    }
    ASSERT_NE(ZQ_GL2::functions, nullptr);
    gl->context()->doneCurrent();
    const std::string made = validOnes();
    gl->makeCurrent();
    EXPECT_EQ(made, "");
}

// Counts attribute-pointer and enable calls by wrapping the table entries.
struct AttribCallCounter
{
    AttribCallCounter()
    {
        saved = *ZQ_GL2::functions;
        current() = this;
        ZQ_GL2::functions->zqVertexAttribPointer = [](GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st,
                                                      const void* p) {
            current()->pointers++;
            current()->saved.zqVertexAttribPointer(i, s, t, n, st, p);
        };
        ZQ_GL2::functions->zqDisableVertexAttribArray = [](GLuint i) {
            current()->disables.push_back(i);
            current()->saved.zqDisableVertexAttribArray(i);
        };
    }
    ~AttribCallCounter()
    {
        *ZQ_GL2::functions = saved;
        current() = nullptr;
    }
    static AttribCallCounter*& current()
    {
        static AttribCallCounter* c = nullptr;
        return c;
    }
    ZQ_GL2_FUNCTIONS saved;
    int pointers = 0;
    std::vector<GLuint> disables;
};

TEST_F(Ogl2Backend, UnchangedArraysSendNoPointerCalls)
{
    const auto positions = quad(0, 0, 8, 8);
    const std::vector<CVector4<float>> colors(6, CVector4<float>(1, 1, 1, 1));
    CPrimitivesArray array;
    array.setAttributes(aiPosition, positions.data(), 0);
    array.setAttributes(aiColor, colors.data(), 0);
    gc->setStandardProgram(CGraphicContext::spColor);
    AttribCallCounter counter;
    gc->setPrimitivesArray(array);
    gc->drawPrimitives(CGraphicContext::ptTriangles, 0, 6);
    EXPECT_EQ(counter.pointers, 2);
    gc->setPrimitivesArray(array);
    gc->drawPrimitives(CGraphicContext::ptTriangles, 0, 6);
    EXPECT_EQ(counter.pointers, 2) << "same pointers: nothing sent";
    gc->resetPrimitivesArray();
    gc->drawPrimitives(CGraphicContext::ptPoints, 0, 0);
    EXPECT_EQ(counter.disables, (std::vector<GLuint> {0, 1}));
}

TEST_F(Ogl2Backend, ClipRectScissorsFromTheTop)
{
    gc->clear(CColorf(0, 0, 0, 1));
    gc->setClipRect(CRectx<int>(10, 30, 20, 40));
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[1], kSide - 40);
    EXPECT_EQ(box[2], 20);
    EXPECT_EQ(box[3], 20);
    gc->clear(CColorf(1, 1, 1, 1));
    EXPECT_TRUE(near(pixelAtTop(15, 25), {255, 255, 255, 255}));
    EXPECT_TRUE(near(pixelAtTop(5, 25), {0, 0, 0, 255}));
    gc->resetClipRect();
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST_F(Ogl2Backend, VertexBufferRemembersItsLocationsAndTarget)
{
    CVertexBufferProvider_OGL2 buffer(provider);
    EXPECT_NE(buffer.bufferName(), 0u);
    buffer.setBufferType(CVertexBuffer::btElementArray);
    EXPECT_EQ(buffer.glType(), GLenum(GL_ELEMENT_ARRAY_BUFFER));
    buffer.setBufferType(CVertexBuffer::BufferType(3));
    EXPECT_EQ(buffer.glType(), GLenum(GL_ELEMENT_ARRAY_BUFFER)) << "an unknown type keeps the target";
    EXPECT_EQ(buffer.bufferType(), CVertexBuffer::BufferType(3));
    buffer.setBufferType(CVertexBuffer::btArray);
    buffer.bind();
    const unsigned char bytes[64] = {};
    buffer.setBufferData(const_cast<unsigned char*>(bytes), sizeof(bytes), false);
    GLint size = 0, usage = 0;
    ZQ_GL2::functions->zqBindBuffer(GL_ARRAY_BUFFER, buffer.bufferName());
    QOpenGLContext::currentContext()->functions()->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    QOpenGLContext::currentContext()->functions()->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(size, 64);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
    buffer.unbind();

    buffer.enableVertexAttribute(2);
    buffer.enableVertexAttribute(2);
    buffer.disableVertexAttribute(2);
    EXPECT_TRUE(buffer.enabledLocations().empty()) << "every occurrence goes";
    buffer.enableVertexAttribute(0);
    buffer.enableVertexAttribute(1);
    buffer.enableVertexAttribute(0);
    EXPECT_EQ(buffer.enabledLocations(), (std::vector<uint32_t> {0, 1, 0}));
    buffer.postDraw();
    EXPECT_EQ(buffer.enabledLocations().size(), 3u);

    if (CVertexArrayProvider_OGL2::isSupported()) {
        CVertexArrayProvider_OGL2 array;
        EXPECT_NE(array.arrayName(), 0u);
        array.bind();
        GLint bound = 0;
        glGetIntegerv(0x85B5 /* GL_VERTEX_ARRAY_BINDING */, &bound);
        EXPECT_EQ(GLuint(bound), array.arrayName());
        array.unbind();
    }
}

} // namespace
