// Display windows: the fallback context, callbacks, size reports, weak provider links, and
// the host view's frame buffer.
#include "render/cdisplaywindow.h"
#include "support/fakeproviders.h"
#include "support/gltestcontext.h"
#include "support/hostsupport.h"

#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>

namespace {

class FakeDisplayWindowProvider : public CDisplayWindowProvider
{
public:
    FakeDisplayWindowProvider(const std::shared_ptr<CDisplayWindow>& window, FakeCalls* calls)
        : CDisplayWindowProvider(window), m_calls(calls)
    {
    }
    bool init() override
    {
        m_gc = CGraphicContext(std::make_shared<FakeGcProvider>(m_calls));
        return true;
    }

private:
    FakeCalls* m_calls;
};

} // namespace

TEST(CDisplayWindow, WithoutProviderTheContextIsTheSharedInvalidOne)
{
    CDisplayWindow window;
    EXPECT_FALSE(window.gc().isValid());
    EXPECT_EQ(&window.gc(), &CDisplayWindow().gc());
    window.setActive();
    window.restoreMainFBO();

    CSizex<int> reported;
    auto connection = window.signalSurfaceSizeChanged().connect([&](CSizex<int> s) { reported = s; });
    window.onSurfaceSizeChanged(800, 600);
    EXPECT_EQ(window.size(), CSizex<int>(800, 600));
    EXPECT_EQ(reported, CSizex<int>(800, 600));
    window.setScreenDensityFactor(2.0f);
    EXPECT_FLOAT_EQ(window.screenDensityFactor(), 2.0f);
}

TEST(CDisplayWindow, ActivationRunsThroughTheProviderChainWhileTheWindowLives)
{
    FakeCalls calls;
    auto window = std::make_shared<CDisplayWindow>();
    auto provider = std::make_shared<FakeDisplayWindowProvider>(window, &calls);
    ASSERT_TRUE(provider->init());
    window->setDisplayWindowProvider(provider);
    window->setRenderType(rtOpenGL2);
    int active = 0, restored = 0;
    window->setCallbackSetActive([&] { active++; });
    window->setCallbackRestoreMainFBO([&] { restored++; });
    provider->setActive();
    provider->restoreMainFrameBuffer();
    EXPECT_EQ(active, 1);
    EXPECT_EQ(restored, 1);

    window->onSurfaceSizeChanged(320, 240);
    EXPECT_EQ(window->gc().windowSize(), CSizex<float>(320.0f, 240.0f));
    EXPECT_EQ(provider->size(), CSizex<int>(320, 240));

    window->resetAllCallbacks();
    window->setActive();
    EXPECT_EQ(active, 1);

    window.reset();
    EXPECT_EQ(provider->size(), CSizex<int>()) << "the window is held weakly";
    provider->setActive();
}

// The host view's window: make-current is its own, and its frame buffer is bound again over
// another one that a drawing left bound (an offscreen target's).
TEST(CDisplayWindow, WindowHostBindsItsOwnFrameBufferAgain)
{
    std::string why;
    if (!ensureHostApplication(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(holdDisplay(&why)) << why;
    QOpenGLWindow surface;
    surface.resize(32, 32);
    surface.show();
    ASSERT_TRUE(waitUntil([&] { return surface.isExposed() && surface.context() != nullptr; }));
    CDisplayWindow window;
    window.attachToWindow(&surface);
    surface.doneCurrent();
    window.setActive();
    ASSERT_EQ(QOpenGLContext::currentContext(), surface.context());

    QOpenGLFramebufferObject other(8, 8);
    ASSERT_TRUE(other.bind());
    ASSERT_NE(other.handle(), surface.defaultFramebufferObject());
    window.restoreMainFBO();
    GLint bound = -1;
    surface.context()->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), surface.defaultFramebufferObject());
    surface.doneCurrent();
}
