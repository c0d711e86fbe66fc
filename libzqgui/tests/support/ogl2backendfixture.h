#pragma once
// Test fixture: the OpenGL 2 backend over the shared test context, with its standard
// programs, drawing into a kSide x kSide target; pixels are read with y from the top.

#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "ogl2/wrap/zq_gl2.h"
#include "render/cdisplaywindow.h"
#include "support/gltestcontext.h"
#include "support/shotfolder.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

constexpr int kSide = 64;

struct Rgba
{
    int r, g, b, a;
};

// A backend over the test context, drawing into a kSide x kSide target.
class Ogl2Backend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        gl = GlTestContext::instance(&why);
        if (!gl)
            GTEST_SKIP() << why;
        gl->makeCurrent();
        target = gl->bindTarget(kSide, kSide);
        window = std::make_shared<CDisplayWindow>();
        window->setCallbackSetActive([this] { gl->makeCurrent(); });
        window->setCallbackRestoreMainFBO([this] { target->bind(); });
        windowProvider = std::make_shared<CDisplayWindowProvider_OGL2>(window);
        ASSERT_TRUE(windowProvider->init());
        window->setDisplayWindowProvider(windowProvider);
        window->onSurfaceSizeChanged(kSide, kSide);
        gc = &windowProvider->gc();
        ASSERT_TRUE(gc->isValid());
        provider = std::dynamic_pointer_cast<CGraphicContextProvider_OGL2>(gc->provider());
        ASSERT_TRUE(provider);
        gc->createStandardObjects();
        ASSERT_TRUE(gc->isCreatedStandardObjects());
        gc->onSurfaceSizeChanged(kSide, kSide);
    }

    void TearDown() override
    {
        if (!gl)
            return;
        gc->resetCurrentProgram();
        provider->destroyStandardObjects();
        window->resetAllCallbacks();
        // The context is shared with other tests: leave GL as a fresh context has it.
        auto* f = ZQ_GL2::functions;
        glDisable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_SCISSOR_TEST);
        for (GLuint i = 0; i < 8; ++i)
            f->zqDisableVertexAttribArray(i);
        f->zqUseProgram(0);
        f->zqActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        f->zqActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    Rgba pixelAtTop(int x, int yFromTop)
    {
        unsigned char rgba[4] = {};
        gl->readPixel(x, targetHeight - 1 - yFromTop, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    // A target of another size, told to the window and the context as their new size.
    void resizeTarget(int w, int h)
    {
        target = gl->bindTarget(w, h);
        targetWidth = w;
        targetHeight = h;
        window->onSurfaceSizeChanged(w, h);
        gc->onSurfaceSizeChanged(w, h);
    }

    // The target's RGB bytes, top row first.
    std::vector<unsigned char> grabRgb()
    {
        std::vector<unsigned char> rgba(size_t(targetWidth) * targetHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, targetWidth, targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<unsigned char> rgb(size_t(targetWidth) * targetHeight * 3);
        for (int y = 0; y < targetHeight; ++y)
            for (int x = 0; x < targetWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * targetWidth + x) * 3 + c] =
                        rgba[(size_t(targetHeight - 1 - y) * targetWidth + x) * 4 + c];
        return rgb;
    }

    // Keeps a picture for a person to look at: written as <name>.png into the screenshot
    // folder.
    static void saveShot(const std::string& name, const std::vector<unsigned char>& rgb, int w, int h)
    {
        if (rgb.size() < size_t(w) * h * 3)
            return;
        ::saveShot(QImage(rgb.data(), w, h, w * 3, QImage::Format_RGB888), QString::fromStdString(name) + ".png");
    }

    static bool near(const Rgba& got, const Rgba& want, int tolerance = 3)
    {
        return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance
               && std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
    }

    // Two triangles covering the window rectangle (x0, y0)-(x1, y1) in pixels, positions
    // normalised by the window side as the drawing layer sends them.
    static std::vector<CVector2<float>> quad(float x0, float y0, float x1, float y1)
    {
        const float s = float(kSide);
        return {{x0 / s, y0 / s}, {x1 / s, y0 / s}, {x0 / s, y1 / s},
                {x1 / s, y0 / s}, {x1 / s, y1 / s}, {x0 / s, y1 / s}};
    }

    GlTestContext* gl = nullptr;
    QOpenGLFramebufferObject* target = nullptr;
    int targetWidth = kSide;
    int targetHeight = kSide;
    std::shared_ptr<CDisplayWindow> window;
    std::shared_ptr<CDisplayWindowProvider_OGL2> windowProvider;
    CGraphicContext* gc = nullptr;
    std::shared_ptr<CGraphicContextProvider_OGL2> provider;
};

