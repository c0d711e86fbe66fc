#include "support/drawinghost.h"

#include "controllers/remote/liveview/ccntliveviewdrawer.h"
#include "common/cpixelbuffer.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

void DrawingHost::SetUp()
{
    std::string why;
    if (!ensureHostApplication(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(holdDisplay(&why)) << why;
    // The process-wide font family, texture databases and shaders, as the live-view
    // controller loads them once it has its window.
    static const bool loaded = [] {
        CCntLiveViewDrawer::loadResources();
        return true;
    }();
    (void)loaded;
    host = std::make_unique<TestHost>();
    host->resize(kWidth, kHeight);
    host->move(30, 30);
    ASSERT_TRUE(host->setRenderType(rtOpenGL2));
    wm = std::make_shared<CWindowManager>();
    wm->setDisplayWindow(host->displayWindow());
    desktop = wm->createDesktop();
    root = std::make_shared<CWidget>();
    root->init();
    root->setGeometry(CGuiRect(0, 0, kWidth, kHeight, 1.0f));
    root->setBackgroundColor(CColorf(0, 0, 0, 1));
    desktop->addWidget(root);
    host->setWindowManager(wm);
    host->show();
    ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
    // From here on the window's clock moves only when the test moves it.
    host->fakeNow = TestHost::Clock::now();
    host->onUpdate();
}

void DrawingHost::TearDown()
{
    if (host)
        host->stop();
    host.reset();
}

QImage DrawingHost::frame()
{
    const int before = host->frames;
    host->needRedraw();
    host->onUpdate();
    EXPECT_TRUE(waitUntil([&] { return host->frames > before; })) << "no frame was drawn";
    QCoreApplication::processEvents();
    return host->grab();
}

void DrawingHost::tick(int ms)
{
    *host->fakeNow += std::chrono::milliseconds(ms);
    host->onUpdate();
}

void spoilTexture(CGraphicContext& gc, const CString& name)
{
    CTexture texture = gc.textureSystem().textureByHash(gc, name.hash());
    CPixelBuffer magenta;
    magenta.create(texture.width(), texture.height(), 32, 4);
    for (int y = 0; y < magenta.height(); ++y)
        for (int x = 0; x < magenta.width(); ++x) {
            uint8_t* p = magenta.scanline(y) + 4 * x;
            p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    texture.setImage(magenta);
}

int magentaPixels(const QImage& picture)
{
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += picture.pixel(x, y) == qRgb(255, 0, 255);
    return n;
}
