// The live view's drawing resources and status text, in a real window under the X server:
// the text is fitted to its area, centred and drawn in a grey that stands out from the
// background, its ink matching HarfBuzz's rendering of the same font at the chosen height;
// the texture is rendered once per text and area; a texture that cannot be resized keeps the
// old text on screen; and the three shaders draw as their formulas say.
#include "controllers/remote/liveview/ccntliveviewdrawer.h"

#include "2d/cdraw2d.h"
#include "common/cpixelbuffer.h"
#include "render/cgraphiccontext.h"
#include "render/cdisplaywindow.h"
#include "render/cshadersystem.h"
#include "texturesystem/ctexturesystem.h"
#include "widgets/cimageview.h"

#include "support/drawinghost.h"
#include "support/fonttestenv.h"
#include "support/shotfolder.h"
#include "support/textink.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

namespace {

// A widget that paints its background and the status text over it, as the live-view
// widget does over its picture. When asked, it first paints the text texture magenta, so
// that a paint that does not render the text again shows magenta.
class TextWidget : public CWidget
{
public:
    CCntLiveViewDrawer drawer;
    CString text;
    CColorf background;
    bool spoil = false;

protected:
    void onDraw(CPaintEvent* event) override
    {
        CGraphicContext& gc = event->gc();
        CCntLiveViewDrawer::preDraw(gc);
        CDraw2D::fillRect(gc, 0.0f, 0.0f, float(width()), float(height()), background);
        if (spoil) {
            spoil = false;
            spoilTexture(gc, CCntLiveViewDrawer::textTextureName());
        }
        drawer.drawLvText(event, text, background);
    }
};

class LiveViewDrawerWindow : public DrawingHost
{
protected:
    static constexpr int kLeft = 20, kTop = 30;

    void SetUp() override
    {
        DrawingHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        widget = std::make_shared<TextWidget>();
        widget->init();
        root->children().addChild(widget);
    }

    void show(const CString& text, int width, int height, float grey)
    {
        widget->text = text;
        widget->background = CColorf(grey, grey, grey, 1.0f);
        widget->setGeometry(CGuiRect(kLeft, kTop, kLeft + width, kTop + height, 1.0f));
    }

    // The area's pixels as a coverage of the text colour over the background, 0 to 255.
    static Ink inkIn(const QImage& area, int background, int text)
    {
        const int span = std::max(1, std::abs(text - background));
        return inkOf([&](int x, int y) { return std::min(255, std::abs(qGreen(area.pixel(x, y)) - background) * 255 / span); },
                     area.width(), area.height(), 0, area.width());
    }

    std::shared_ptr<TextWidget> widget;
};

// HarfBuzz's rendering of the text in the same font file at a pixel height, white on black
// (HarfBuzz takes the size in points of 1/72 inch, the font's height is in pixels of 1/96).
QImage reference(const std::string& text, int height, std::string* why)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("reference.png");
    if (runTool("hb-view", {"--features=-kern", "--font-size=" + QString::number(height * 4.0 / 3.0, 'f', 3), "--margin=0",
                            "--background=000000", "--foreground=FFFFFF", "-O", "png", "-o", png,
                            fonttest::kRobotoRegular, QString::fromStdString(text)})
        != 0) {
        *why = "hb-view (libharfbuzz-bin) did not run";
        return QImage();
    }
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(LiveViewDrawerWindow, StatusTextIsFittedCentredAndStandsOutFromTheBackground)
{
    struct Case
    {
        const char* text;
        int width, height;
        float background;
        int textLevel; // 0.2 lighter below a grey of 0.7, 0.2 darker from there on
    };
    const Case cases[] = {
        {"Camera not connected", 560, 200, 117.0f / 255.0f, 168},
        {"Live view is off", 300, 120, 0.8f, 153},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        show(c.text, c.width, c.height, c.background);
        const QImage area = part(frame(), kLeft, kTop, c.width, c.height);
        saveShot(area, QString("liveviewdrawer_%1.png").arg(c.width));

        // The largest height that fits, found within 20 pixels of the width or height.
        const int h = widget->drawer.textFont().height();
        const CSizex<int> size = widget->drawer.textSize();
        EXPECT_LE(size.width(), c.width);
        EXPECT_LE(size.height(), c.height);
        const CSizex<int> taller = CFont("Regular", h + 1).textSize(c.text);
        EXPECT_TRUE(size.width() >= c.width - 20 || size.height() >= c.height - 20 || taller.width() > c.width
                    || taller.height() > c.height)
            << "height " << h << " leaves room for a larger one";

        // Its ink is HarfBuzz's at that height, within 2 pixels each way or 1 % of the width
        // (hinted here, unhinted there).
        std::string why;
        const QImage want = reference(c.text, h, &why);
        if (want.isNull())
            GTEST_SKIP() << why;
        const Ink ref = inkOf([&](int x, int y) { return qGreen(want.pixel(x, y)); }, want.width(), want.height(), 0,
                              want.width());
        const int bg = level(c.background);
        const Ink got = inkIn(area, bg, c.textLevel);
        ASSERT_GE(got.right, 0) << "no text drawn";
        EXPECT_NEAR(got.width(), ref.width(), std::max(2, ref.width() / 100));
        EXPECT_NEAR(got.height(), ref.height(), 2);
        // Centred: the text's box sits in the middle of the area, its ink where HarfBuzz's
        // ink sits in its own box.
        const int boxLeft = c.width / 2 - size.width() / 2;
        const int boxTop = c.height / 2 - size.height() / 2;
        EXPECT_NEAR(got.left - boxLeft, ref.left, 2);
        EXPECT_GE(got.top, boxTop - 1);
        EXPECT_LE(got.bottom, boxTop + size.height());

        // The strokes' inside has the text's grey, within 3 levels.
        int extreme = bg;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) {
                const int v = qGreen(area.pixel(x, y));
                extreme = c.textLevel > bg ? std::max(extreme, v) : std::min(extreme, v);
            }
        EXPECT_NEAR(extreme, c.textLevel, 3);
    }
}

TEST_F(LiveViewDrawerWindow, AnAreaTooSmallForTheSmallestHeightGetsItCentred)
{
    show("Camera not connected", 60, 12, 0.2f);
    const QImage area = part(frame(), kLeft, kTop, 60, 12);
    EXPECT_EQ(widget->drawer.textFont().height(), 8);
    const CSizex<int> size = widget->drawer.textSize();
    EXPECT_GT(size.width(), 60);
    // The middle of the text is over the middle of the area: ink on both halves.
    const Ink left = inkOf([&](int x, int y) { return std::abs(qGreen(area.pixel(x, y)) - level(0.2f)) * 4; }, 60, 12, 0, 30);
    const Ink right = inkOf([&](int x, int y) { return std::abs(qGreen(area.pixel(x, y)) - level(0.2f)) * 4; }, 60, 12, 30, 60);
    EXPECT_GT(left.mass, 0.0);
    EXPECT_GT(right.mass, 0.0);
}

TEST_F(LiveViewDrawerWindow, TheSameTextIsRenderedOnceAndANewTextAgain)
{
    show("Live view is off", 400, 150, 0.3f);
    frame();
    const CSizex<int> size = widget->drawer.textSize();
    // The spoilt texture shows as it is: the unchanged text was not rendered again.
    widget->spoil = true;
    QImage area = part(frame(), kLeft, kTop, 400, 150);
    EXPECT_EQ(magentaPixels(area), size.width() * size.height());
    area = part(frame(), kLeft, kTop, 400, 150);
    EXPECT_EQ(magentaPixels(area), size.width() * size.height());
    // A new text is rendered into it.
    widget->text = "Camera not connected";
    area = part(frame(), kLeft, kTop, 400, 150);
    EXPECT_EQ(magentaPixels(area), 0);
    // So is the same text in a new area.
    widget->spoil = true;
    frame();
    widget->setGeometry(CGuiRect(kLeft, kTop, kLeft + 420, kTop + 150, 1.0f));
    area = part(frame(), kLeft, kTop, 420, 150);
    EXPECT_EQ(magentaPixels(area), 0);
}

namespace {

bool failingCreate(CTexture&, const CSizex<int>&)
{
    return false;
}

} // namespace

TEST_F(LiveViewDrawerWindow, ATextureThatCannotBeResizedKeepsTheOldTextUntilItCan)
{
    show("Camera not connected", 500, 160, 0.4f);
    const QImage before = part(frame(), kLeft, kTop, 500, 160);
    saveShot(before, "liveviewdrawer_before_failed_resize.png");

    CCntLiveViewDrawer::setTextureCreateFunctionForTesting(&failingCreate);
    widget->text = "Live view is off";
    const QImage failed = part(frame(), kLeft, kTop, 500, 160);
    const QImage again = part(frame(), kLeft, kTop, 500, 160);
    CCntLiveViewDrawer::setTextureCreateFunctionForTesting(nullptr);
    saveShot(failed, "liveviewdrawer_failed_resize.png");
    EXPECT_EQ(failed, before) << "the old text stays while the texture cannot be resized";
    EXPECT_EQ(again, before);

    // Once the texture can be had, the next paint draws the new text, at its own size.
    const QImage after = part(frame(), kLeft, kTop, 500, 160);
    saveShot(after, "liveviewdrawer_after_failed_resize.png");
    EXPECT_NE(after, before);
    const int h = widget->drawer.textFont().height();
    EXPECT_EQ(widget->drawer.textSize(), CFont("Regular", h).textSize("Live view is off"));
    std::string why;
    const QImage want = reference("Live view is off", h, &why);
    if (want.isNull())
        GTEST_SKIP() << why;
    const Ink ref = inkOf([&](int x, int y) { return qGreen(want.pixel(x, y)); }, want.width(), want.height(), 0,
                          want.width());
    EXPECT_NEAR(inkIn(after, level(0.4f), level(0.6f)).width(), ref.width(), std::max(2, ref.width() / 100));
}

TEST_F(LiveViewDrawerWindow, TheShadersDrawAsTheirFormulasSay)
{
    // Four patches: one channel at 0.95 or more in two of them.
    const uint8_t patches[4][3] = {{40, 90, 200}, {250, 30, 30}, {120, 244, 60}, {180, 180, 180}};
    CPixelBuffer picture;
    picture.create(80, 20, 24, 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            std::copy(patches[x / 20], patches[x / 20] + 3, picture.scanline(y) + 3 * x);
    struct Case
    {
        const char* shader;
        std::function<std::array<int, 3>(const uint8_t*)> want;
    };
    const auto luminance = [](const uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
    const Case cases[] = {
        {"imageview_detov",
         [](const uint8_t* p) {
             return std::max({p[0], p[1], p[2]}) >= 0.95 * 255 ? std::array<int, 3>{255, 0, 0}
                                                                 : std::array<int, 3>{p[0], p[1], p[2]};
         }},
        {"texture_grayscale",
         [&](const uint8_t* p) {
             const int y = int(luminance(p) + 0.5);
             return std::array<int, 3>{y, y, y};
         }},
        {"texture_icon_disabled",
         [&](const uint8_t* p) {
             const int y = int(0.5 * luminance(p) + 0.25 * 255 + 0.5);
             return std::array<int, 3>{y, y, y};
         }},
    };
    auto view = std::make_shared<CImageView>();
    view->init();
    view->setGeometry(CGuiRect(0, 0, 80, 20, 1.0f));
    root->children().addChild(view);
    // The live view hands its shaders to the context before each render.
    widget->setGeometry(CGuiRect(0, 40, 1, 41, 1.0f));
    widget->text = "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        view->setShader(c.shader);
        view->setImage(picture);
        view->setScale(1.0f);
        view->setStartPoint(CPointx<float>(0.0f, 0.0f));
        const QImage shot = frame();
        saveShot(part(shot, 0, 0, 80, 20), QString("liveviewdrawer_shader_%1.png").arg(c.shader));
        for (int k = 0; k < 4; ++k) {
            const std::array<int, 3> want = c.want(patches[k]);
            const QRgb got = shot.pixel(k * 20 + 10, 10);
            EXPECT_NEAR(qRed(got), want[0], 2) << "patch " << k;
            EXPECT_NEAR(qGreen(got), want[1], 2) << "patch " << k;
            EXPECT_NEAR(qBlue(got), want[2], 2) << "patch " << k;
        }
    }
}

TEST_F(LiveViewDrawerWindow, AfterAResetTheShadersAreGivenAgainAndTheTextRenderedAgain)
{
    show("Live view is off", 400, 150, 0.3f);
    frame();
    CGraphicContext& gc = host->displayWindow()->gc();
    // A context that has shaders keeps them at the next preDraw ...
    gc.shaderSystem().addShader("extra", "v", "f");
    CCntLiveViewDrawer::preDraw(gc);
    EXPECT_TRUE(gc.shaderSystem().existShader("extra"));
    // ... until its GL objects were reset: then it is given the live view's again.
    widget->drawer.onResetAllObjects();
    CCntLiveViewDrawer::preDraw(gc);
    EXPECT_FALSE(gc.shaderSystem().existShader("extra"));
    EXPECT_TRUE(gc.shaderSystem().existShader("imageview_detov"));
    // The reset text is rendered again even though text and area are the same.
    widget->spoil = true;
    frame();
    widget->drawer.onResetAllObjects();
    EXPECT_EQ(magentaPixels(part(frame(), kLeft, kTop, 400, 150)), 0);
}
