// The image view drawn in an OpenGL target: its clear colour, a fitted image and a rotated
// one, the post-draw signal, a move effect from its first draw (held for five draws) to its
// finish, the effect's incoming image uploaded once, and effects switched while a second
// thread sets images.
#include "effects/ceffectmove.h"
#include "effects/ceffectpropertyanim.h"
#include "support/ogl2backendfixture.h"
#include "widgets/cimageview.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <QOpenGLContext>
#include <QRect>

#include <atomic>
#include <thread>

namespace {

CPixelBuffer solidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    CPixelBuffer image;
    image.create(width, height, 24, 3);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.scanline(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = r;
            row[3 * x + 1] = g;
            row[3 * x + 2] = b;
        }
    }
    return image;
}

// A view filling the kSide x kSide target, on the desktop of a window manager that draws
// into it.
class ImageViewDrawing : public Ogl2Backend
{
protected:
    void SetUp() override
    {
        Ogl2Backend::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(window);
        desktop = wm->createDesktop();
        view = std::make_shared<CImageView>();
        view->init();
        view->setGeometry(CGuiRect(0, 0, kSide, kSide, 1.0f));
        desktop->addWidget(view);
        wm->onWindowSizeChanged(CSizex<int>(kSide, kSide));
    }

    void TearDown() override
    {
        view.reset();
        desktop.reset();
        wm.reset();
        Ogl2Backend::TearDown();
    }

    void render()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        wm->onRender(*gc);
    }

    void update(float ms) { wm->onUpdate(ms); }

    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CImageView> view;
};

const Rgba kRed {255, 0, 0, 255};
const Rgba kBlue {0, 0, 255, 255};
const Rgba kBlack {0, 0, 0, 255};

} // namespace

TEST_F(ImageViewDrawing, ClearColourThenFittedImageAndPostDraw)
{
    view->setClearColor(CColorf(0, 1, 0, 1));
    render();
    EXPECT_TRUE(near(pixelAtTop(5, 5), {0, 255, 0, 255})) << "a view without image shows its clear colour";

    // 32 x 16 fits 64 x 64 at scale 2: rows 16..47, centred; green above and below.
    view->setImage(solidImage(32, 16, 255, 0, 0));
    int postDraws = 0;
    CSlot slot(view->signalPostDraw.connect([&](CImageView* v, CPaintEvent* e) {
        EXPECT_EQ(v, view.get());
        EXPECT_TRUE(e);
        ++postDraws;
    }));
    render();
    EXPECT_EQ(postDraws, 1);
    EXPECT_FLOAT_EQ(view->scale(), 2.0f);
    EXPECT_TRUE(near(pixelAtTop(32, 32), kRed));
    EXPECT_TRUE(near(pixelAtTop(2, 18), kRed));
    EXPECT_TRUE(near(pixelAtTop(32, 10), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAtTop(32, 54), {0, 255, 0, 255}));

    // Turned by 90 degrees the image stands upright: columns 16..47, all rows.
    view->setAngle(CAngle::fromDegrees(90.0f));
    render();
    EXPECT_TRUE(near(pixelAtTop(32, 4), kRed));
    EXPECT_TRUE(near(pixelAtTop(32, 60), kRed));
    EXPECT_TRUE(near(pixelAtTop(8, 32), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAtTop(56, 32), {0, 255, 0, 255}));
    saveShot("imageview_rotated", grabRgb(), kSide, kSide);
}

// Every pixel of the view shows the picture where it lies and the clear colour around it,
// the clear colour showing through a picture with transparent pixels or a translucent tint.
// An opaque picture and the fill around it are drawn about once per pixel (counted by the
// pixels that passed to the target, the seams aside), not the fill under the picture too.
TEST_F(ImageViewDrawing, EachPixelShowsThePictureOrTheClearColourDrawnOnce)
{
    const Rgba green {0, 255, 0, 255};
    struct Case
    {
        const char* what;
        CPixelBuffer image;
        float angle;
        float tintAlpha;
        QRect picture;   // where the picture lies in the 64 x 64 view
        Rgba inside;
        bool drawnOnce;
    };
    CPixelBuffer clearPicture;
    clearPicture.create(32, 16, 32, 4);   // every byte 0: transparent
    const Case cases[] = {
        {"wide picture, bars above and below", solidImage(32, 16, 255, 0, 0), 0.0f, 1.0f, QRect(0, 16, 64, 32), kRed, true},
        {"turned upright, bars beside it", solidImage(32, 16, 255, 0, 0), 90.0f, 1.0f, QRect(16, 0, 32, 64), kRed, true},
        {"square picture filling the view", solidImage(16, 16, 255, 0, 0), 0.0f, 1.0f, QRect(0, 0, 64, 64), kRed, true},
        {"transparent picture", clearPicture, 0.0f, 1.0f, QRect(0, 16, 64, 32), green, false},
        {"translucent tint", solidImage(32, 16, 255, 0, 0), 0.0f, 0.5f, QRect(0, 16, 64, 32), {128, 128, 0, 255}, false},
    };
    auto* context = gl->context();
    const auto genQueries = reinterpret_cast<void (*)(GLsizei, GLuint*)>(context->getProcAddress("glGenQueries"));
    const auto deleteQueries = reinterpret_cast<void (*)(GLsizei, const GLuint*)>(context->getProcAddress("glDeleteQueries"));
    const auto beginQuery = reinterpret_cast<void (*)(GLenum, GLuint)>(context->getProcAddress("glBeginQuery"));
    const auto endQuery = reinterpret_cast<void (*)(GLenum)>(context->getProcAddress("glEndQuery"));
    const auto queryResult = reinterpret_cast<void (*)(GLuint, GLenum, GLuint*)>(context->getProcAddress("glGetQueryObjectuiv"));
    ASSERT_TRUE(genQueries && deleteQueries && beginQuery && endQuery && queryResult);
    GLuint query = 0;
    genQueries(1, &query);
    view->setClearColor(CColorf(0, 1, 0, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->setAngle(CAngle::fromDegrees(c.angle));
        view->setColorToDrawImage(CColorf(1, 1, 1, c.tintAlpha));
        view->setImage(c.image);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        beginQuery(GL_SAMPLES_PASSED, query);
        wm->onRender(*gc);
        endQuery(GL_SAMPLES_PASSED);
        GLuint drawn = 0;
        queryResult(query, GL_QUERY_RESULT, &drawn);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                Rgba want = c.picture.contains(x, y) ? c.inside : green;
                const Rgba got = pixelAtTop(x, y);
                want.a = got.a;   // the colours count; the target's alpha is not shown
                if (!near(got, want) && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.r) + " "
                            + std::to_string(got.g) + " " + std::to_string(got.b);
            }
        EXPECT_EQ(wrong, 0) << "first at " << first;
        if (c.drawnOnce) {
            EXPECT_LE(drawn, GLuint(kSide * kSide * 11 / 10)) << "pixels drawn for a 64 x 64 view";
        }
    }
    deleteQueries(1, &query);
}

TEST_F(ImageViewDrawing, ImageColourTintsTheTiles)
{
    view->setImage(solidImage(8, 8, 255, 255, 255));
    view->setColorToDrawImage(CColorf(1, 0, 0, 1));
    render();
    EXPECT_TRUE(near(pixelAtTop(32, 32), kRed));
}

TEST_F(ImageViewDrawing, MoveEffectWarmsUpSlidesAndHandsOverItsTiles)
{
    view->setImage(solidImage(32, 32, 255, 0, 0));
    render();
    ASSERT_TRUE(near(pixelAtTop(32, 32), kRed));
    view->setScale(1.0f);
    ASSERT_FALSE(view->isFitToWindow());

    auto effect = std::make_shared<CEffectMove>();
    effect->setEffectType(CEffectMove::Left);
    effect->setEffectTime(100.0f);
    view->setImageWithEffect(effect, solidImage(16, 16, 0, 0, 255));
    EXPECT_TRUE(view->effectInProgress());
    EXPECT_FALSE(effect->started());

    // First draw: the effect starts, and the old image shows, fitted, at stage 0.
    render();
    EXPECT_TRUE(effect->started());
    EXPECT_TRUE(near(pixelAtTop(32, 32), kRed));
    EXPECT_TRUE(near(pixelAtTop(2, 2), kRed)) << "both images of a transition are fitted";
    // Four more draws with updates between: the animation does not advance yet.
    for (int i = 0; i < 4; ++i) {
        update(30.0f);
        EXPECT_FLOAT_EQ(effect->stage(), 0.0f) << "draw " << i + 2;
        render();
    }
    // Now it runs (the move effect itself lets the first update after its first draw pass):
    // halfway, the old image has moved half out to the left.
    update(25.0f);
    update(25.0f);
    update(25.0f);
    render();
    EXPECT_NEAR(effect->stage(), 0.5f, 0.01f);
    EXPECT_TRUE(near(pixelAtTop(16, 32), kRed));
    EXPECT_TRUE(near(pixelAtTop(48, 32), kBlue));
    // A new incoming frame while it runs.
    CPixelBuffer incoming = solidImage(16, 16, 255, 255, 0);
    view->setNewImageInCurrentEffect(incoming);
    render();
    EXPECT_TRUE(near(pixelAtTop(48, 32), {255, 255, 0, 255}));
    // Uploaded once: the view shares the caller's pixels, so a change to them would show if
    // every draw uploaded them again.
    for (int y = 0; y < 16; ++y)
        incoming.scanline(y)[0] = 0;
    render();
    EXPECT_TRUE(near(pixelAtTop(33, 32), {255, 255, 0, 255})) << "the incoming image was uploaded again";
    EXPECT_TRUE(view->imageEffect().width() == 16);

    update(60.0f);
    render(); // the draw at the end finishes the effect
    EXPECT_FALSE(view->effectInProgress());
    EXPECT_TRUE(view->isFitToWindow()) << "the finish fits the new image";
    EXPECT_FLOAT_EQ(view->scale(), 4.0f);
    update(1.0f);
    render();
    EXPECT_TRUE(near(pixelAtTop(32, 32), {255, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAtTop(2, 62), {255, 255, 0, 255}));
    EXPECT_TRUE(view->imageEffect().isEmpty()) << "the draw after the finish releases the effect image";
    EXPECT_EQ(view->image().width(), 16);

    // After the finish, a new incoming image changes nothing.
    view->setNewImageInCurrentEffect(solidImage(16, 16, 0, 0, 255));
    EXPECT_TRUE(view->imageEffect().isEmpty());
}

TEST_F(ImageViewDrawing, SecondEffectReplacesTheFirstAndOthersAreDropped)
{
    view->setImage(solidImage(16, 16, 255, 0, 0));
    auto first = std::make_shared<CEffectMove>();
    first->setEffectTime(1000.0f);
    view->setImageWithEffect(first, solidImage(16, 16, 0, 255, 0));
    render();
    auto second = std::make_shared<CEffectMove>();
    second->setEffectTime(0.0f);
    view->setImageWithEffect(second, solidImage(16, 16, 0, 0, 255));
    // The first one's finish no longer reaches the view.
    first->finish();
    EXPECT_TRUE(view->effectInProgress());
    render(); // a move of no duration ends at its first draw
    EXPECT_FALSE(view->effectInProgress());
    update(1.0f);
    render();
    EXPECT_TRUE(near(pixelAtTop(32, 32), kBlue));

    // Not a move effect: dropped at the first draw, never started; the view's image shows.
    auto other = std::make_shared<CEffectPropertyAnim>();
    view->setImageWithEffect(other, solidImage(16, 16, 0, 255, 0));
    view->setImageWithEffect(nullptr, solidImage(16, 16, 255, 255, 255));
    render();
    EXPECT_FALSE(other->started());
    EXPECT_FALSE(view->effectInProgress());
    EXPECT_TRUE(near(pixelAtTop(32, 32), kBlue));
}

TEST_F(ImageViewDrawing, SetImageDuringAnEffectReplacesTheOutgoingImage)
{
    view->setImage(solidImage(16, 16, 255, 0, 0));
    auto effect = std::make_shared<CEffectMove>();
    effect->setEffectTime(1000.0f);
    view->setImageWithEffect(effect, solidImage(16, 16, 0, 0, 255));
    render();
    view->setImage(solidImage(16, 16, 0, 255, 0));
    render();
    EXPECT_TRUE(near(pixelAtTop(32, 32), {0, 255, 0, 255}));
}

TEST_F(ImageViewDrawing, ResetMarksTheImageForANewUpload)
{
    view->setImage(solidImage(16, 16, 0, 0, 255));
    render();
    CResetEvent reset;
    view->runEvent(&reset);
    render();
    EXPECT_TRUE(near(pixelAtTop(32, 32), kBlue));
}

TEST_F(ImageViewDrawing, TurnedTransitionCentresBothImagesAsTheLayoutDoes)
{
    // Turned by 90 degrees, the old 32 x 16 image stands upright (columns 16..47) and the
    // new 16 x 32 one lies across (rows 16..47), each fitted and centred.
    view->setAngle(CAngle::fromDegrees(90.0f));
    view->setImage(solidImage(32, 16, 255, 0, 0));
    auto slow = std::make_shared<CEffectMove>();
    slow->setEffectTime(1000.0f);
    view->setImageWithEffect(slow, solidImage(16, 32, 0, 0, 255));
    render();
    EXPECT_TRUE(near(pixelAtTop(20, 4), kRed));
    EXPECT_TRUE(near(pixelAtTop(4, 32), kBlack));
    auto instant = std::make_shared<CEffectMove>();
    instant->setEffectTime(0.0f);
    view->setImageWithEffect(instant, solidImage(16, 32, 0, 0, 255));
    render(); // ends at once, drawing the new image where it ends
    EXPECT_TRUE(near(pixelAtTop(4, 32), kBlue));
    EXPECT_TRUE(near(pixelAtTop(32, 4), kBlack));
    update(1.0f);
    render(); // the view's own layout puts it at the same place
    EXPECT_TRUE(near(pixelAtTop(4, 32), kBlue));
    EXPECT_TRUE(near(pixelAtTop(60, 20), kBlue));
    EXPECT_TRUE(near(pixelAtTop(32, 4), kBlack));
    EXPECT_TRUE(near(pixelAtTop(32, 60), kBlack));
}

// Effects started, fed and finished on the drawing thread while a second thread sets the
// view's image and the effect's incoming image. Runs under ThreadSanitizer in CI.
TEST_F(ImageViewDrawing, EffectSwitchedWhileAnotherThreadSetsImagesRace)
{
    const CPixelBuffer frames[2] = {solidImage(16, 16, 255, 0, 0), solidImage(16, 16, 0, 0, 255)};
    view->setImage(frames[0]);
    render();
    constexpr int kRounds = 30;
    std::atomic<bool> started {false};
    std::atomic<int> rounds {0};
    // The feeder runs for as long as the drawing side does (its own count only bounds it).
    std::thread feeder([&] {
        started = true;
        for (int i = 0; rounds < kRounds && i < 2000000; ++i) {
            view->setImage(frames[i & 1]);
            view->setNewImageInCurrentEffect(frames[(i + 1) & 1]);
            (void)view->effectInProgress();
        }
    });
    // Both sides really run together: the drawing side begins once the feeder has.
    while (!started)
        std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
        auto effect = std::make_shared<CEffectMove>();
        effect->setEffectTime(round % 3 == 0 ? 0.0f : 40.0f);
        view->setImageWithEffect(effect, frames[round & 1]);
        render();
        update(16.0f);
        render();
        (void)view->imageEffect();
        rounds = round + 1;
    }
    feeder.join();
    // The last parked frame is applied at the next update, and the last effect runs out.
    for (int i = 0; i < 40 && view->effectInProgress(); ++i) {
        update(50.0f);
        render();
    }
    EXPECT_FALSE(view->effectInProgress());
    update(1.0f);
    render();
    const Rgba centre = pixelAtTop(32, 32);
    EXPECT_TRUE(near(centre, kRed) || near(centre, kBlue)) << centre.r << " " << centre.g << " " << centre.b;
    EXPECT_EQ(view->image().width(), 16);
}
