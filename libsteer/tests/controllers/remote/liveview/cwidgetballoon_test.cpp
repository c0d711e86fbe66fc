// The balloon in a real window under the X server, on a clock the test drives: a picture at
// the parent's bottom-right corner for ten seconds, faded out over the next second and then
// hidden; the pointer keeps it and a click fades it at once (real Qt input); a wrapped text
// in a half-transparent rounded box; and the font that follows the screen density.
#include "controllers/remote/liveview/cwidgetballoon.h"

#include "common/cguiclassfabric.h"
#include "common/cpixelbuffer.h"
#include "common/ctextdisplayutils.h"

#include "support/drawinghost.h"
#include "support/shotdifference.h"
#include "support/shotfolder.h"
#include "support/textink.h"

#include <QWindow>

#include <algorithm>

namespace {

constexpr int kPictureWidth = 120, kPictureHeight = 80;

// A picture of colour ramps, so that any shift, scale or channel swap shows.
CPixelBuffer rampPicture()
{
    CPixelBuffer picture;
    picture.create(kPictureWidth, kPictureHeight, 24, 3);
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            uint8_t* p = picture.scanline(y) + 3 * x;
            p[0] = uint8_t(40 + x * 2 % 200);
            p[1] = uint8_t(30 + y * 2);
            p[2] = uint8_t(220 - x);
        }
    return picture;
}

// The same picture at a share of its strength over black.
CPixelBuffer faded(const CPixelBuffer& picture, float alpha)
{
    CPixelBuffer out;
    out.makeCopy(picture);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width() * 3; ++x)
            out.scanline(y)[x] = uint8_t(float(picture.scanline(y)[x]) * alpha + 0.5f);
    return out;
}

class BalloonWindow : public DrawingHost
{
protected:
    void SetUp() override
    {
        DrawingHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CWidgetBalloon::registerInFabric();
        balloon = std::dynamic_pointer_cast<CWidgetBalloon>(CGuiClassFabric::instance()->createWidget("CWidgetBalloon"));
        ASSERT_TRUE(balloon);
        balloon->setVisible(false);
        root->children().addChild(balloon);
        picture = rampPicture();
    }

    // The largest channel difference between the balloon's corner of the window and a
    // picture.
    int cornerDifference(const QImage& shot, const CPixelBuffer& want) const
    {
        return qrtest::largestDifference(part(shot, kWidth - kPictureWidth, kHeight - kPictureHeight, kPictureWidth,
                                              kPictureHeight),
                                         0, want);
    }

    void pointerTo(int x, int y)
    {
        QTest::mouseMove(host->windowHandle(), QPoint(x, y));
        QCoreApplication::processEvents();
    }

    std::shared_ptr<CWidgetBalloon> balloon;
    CPixelBuffer picture;
};

} // namespace

TEST_F(BalloonWindow, APictureStaysTenSecondsThenFadesOverOneAndHides)
{
    balloon->showWithImage(picture.toZqImage());
    EXPECT_TRUE(balloon->isVisible());
    EXPECT_EQ(balloon->geometry().left(), kWidth - kPictureWidth);
    EXPECT_EQ(balloon->geometry().top(), kHeight - kPictureHeight);
    QImage shot = frame();
    saveShot(shot, "balloon_picture.png");
    EXPECT_LE(cornerDifference(shot, picture), 2);

    tick(9990);
    EXPECT_FALSE(balloon->isFading());
    EXPECT_LE(cornerDifference(frame(), picture), 2);
    // The countdown ends: the fade starts at full strength and runs down over a second.
    tick(10);
    EXPECT_TRUE(balloon->isFading());
    tick(500);
    shot = frame();
    saveShot(shot, "balloon_half_faded.png");
    EXPECT_LE(cornerDifference(shot, faded(picture, 0.5f)), 3);
    tick(250);
    EXPECT_LE(cornerDifference(frame(), faded(picture, 0.25f)), 3);
    tick(250);
    EXPECT_FALSE(balloon->isVisible());
    EXPECT_FALSE(balloon->isFading());
    shot = frame();
    saveShot(shot, "balloon_gone.png");
    EXPECT_LE(cornerDifference(shot, faded(picture, 0.0f)), 0);
}

TEST_F(BalloonWindow, ThePointerKeepsItAndAClickFadesItAtOnce)
{
    balloon->showWithImage(picture.toZqImage());
    frame();
    tick(10000);
    tick(600);
    ASSERT_TRUE(balloon->isFading());
    // The pointer comes over the fading balloon: full strength, and ten seconds again.
    pointerTo(10, 10);
    pointerTo(kWidth - 40, kHeight - 30);
    EXPECT_FALSE(balloon->isFading());
    EXPECT_LE(cornerDifference(frame(), picture), 2);
    tick(9990);
    EXPECT_FALSE(balloon->isFading());
    EXPECT_LE(cornerDifference(frame(), picture), 2);

    // A click starts the fade at the next tick.
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, QPoint(kWidth - 40, kHeight - 30));
    QCoreApplication::processEvents();
    EXPECT_FALSE(balloon->isFading());
    tick(1);
    EXPECT_TRUE(balloon->isFading());
    tick(500);
    EXPECT_LE(cornerDifference(frame(), faded(picture, 0.5f)), 3);
}

TEST_F(BalloonWindow, HiddenDuringAFadeItWaitsAndTheNextShowStartsAfresh)
{
    balloon->showWithImage(picture.toZqImage());
    tick(10000);
    tick(300);
    ASSERT_TRUE(balloon->isFading());
    balloon->hide();
    EXPECT_FALSE(balloon->isVisible());
    EXPECT_TRUE(balloon->isFading());
    tick(5000);
    EXPECT_TRUE(balloon->isFading()) << "a hidden balloon does not tick";
    balloon->showWithImage(picture.toZqImage());
    EXPECT_FALSE(balloon->isFading());
    EXPECT_FLOAT_EQ(balloon->alpha(), 1.0f);
    tick(9990);
    EXPECT_FALSE(balloon->isFading());
    EXPECT_LE(cornerDifference(frame(), picture), 2);
}

// A balloon as the window's description makes it has nothing to show: it stays hidden and
// asks for no paint while time passes, where an empty one once counted down and faded
// nothing, asking for a paint on every tick for a second.
TEST_F(BalloonWindow, ANewBalloonIsHiddenAndAsksForNoPaintUntilItIsGivenSomething)
{
    const auto fresh = std::dynamic_pointer_cast<CWidgetBalloon>(CGuiClassFabric::instance()->createWidget("CWidgetBalloon"));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->isVisible());
    root->children().addChild(fresh);
    frame();
    int requests = 0;
    CSlot counter = wm->signal_needRedraw().connect(std::function<void()>([&] { ++requests; }));
    for (int i = 0; i < 30; ++i)
        tick(100);
    EXPECT_FALSE(fresh->isVisible());
    EXPECT_FALSE(fresh->isFading());
    EXPECT_EQ(requests, 0) << "an empty balloon asked for paints";
    // Given a picture, it shows.
    fresh->showWithImage(picture.toZqImage());
    EXPECT_TRUE(fresh->isVisible());
    EXPECT_GT(requests, 0);
}

TEST_F(BalloonWindow, WithoutAParentThePictureIsOnlyKept)
{
    auto loose = std::make_shared<CWidgetBalloon>();
    loose->init();
    loose->setVisible(false);
    loose->showWithImage(picture.toZqImage());
    EXPECT_FALSE(loose->isVisible());
    EXPECT_EQ(loose->width(), 0);
    // Given a parent, a visible balloon shows the picture it kept.
    root->children().addChild(loose);
    loose->setGeometry(CGuiRect(0, 0, kPictureWidth, kPictureHeight, 1.0f));
    loose->setVisible(true);
    const QImage shot = frame();
    EXPECT_LE(qrtest::largestDifference(part(shot, 0, 0, kPictureWidth, kPictureHeight), 0, picture), 2);
}

TEST_F(BalloonWindow, AMessageIsWrappedIntoAHalfTransparentBoxThatDoesNotFade)
{
    const CString message = "The shot was saved as IMG_0042.JPG in the stack folder of today";
    root->setBackgroundColor(CColorf(0.6f, 0.6f, 0.6f, 1.0f));
    struct Case
    {
        int referenceWidth; // 0: none
        int bound;
    };
    const int mWidth = balloon->font().textSize("M").width();
    for (const Case c : {Case {0, 25 * mWidth}, Case {600, 200}}) {
        SCOPED_TRACE(testing::Message() << "reference widget " << c.referenceWidth);
        std::shared_ptr<CWidget> reference;
        if (c.referenceWidth) {
            reference = std::make_shared<CWidget>();
            reference->init();
            reference->setGeometry(CGuiRect(0, 0, c.referenceWidth, 10, 1.0f));
        }
        balloon->setReferenceWidget(reference);
        balloon->setText(message);
        EXPECT_EQ(balloon->wrappedText(), CTextDisplayUtils::wrappedText(message, c.bound, balloon->font()));
        const CSizex<int> text = balloon->font().textSize(balloon->wrappedText());
        EXPECT_LE(text.width(), c.bound);
        EXPECT_EQ(balloon->minimumSize().width(), text.width() + 20);
        EXPECT_EQ(balloon->minimumSize().height(), text.height() + 20);
        // The layout would place it; here it goes to the window's top left.
        balloon->setGeometry(CGuiRect(20, 20, 20 + text.width() + 20, 20 + text.height() + 20, 1.0f));
        QImage shot = frame();
        saveShot(shot, QString("balloon_text_%1.png").arg(c.bound));
        const QImage box = part(shot, 20, 20, text.width() + 20, text.height() + 20);
        // Half-transparent black over grey 153 inside the box, grey outside it.
        EXPECT_NEAR(qGreen(box.pixel(box.width() / 2, 3)), 153 / 2, 3);
        EXPECT_NEAR(qGreen(shot.pixel(10, 10)), 153, 1);
        // White text, inside the margins (the box's outline, two pixels wide, left out).
        const auto inside = [&](int x, int y) { return x >= 2 && y >= 2 && x < box.width() - 2 && y < box.height() - 2; };
        const Ink ink = inkOf([&](int x, int y) { return inside(x, y) ? std::max(0, qGreen(box.pixel(x, y)) - 90) * 2 : 0; },
                              box.width(), box.height(), 0, box.width());
        ASSERT_GE(ink.right, 0) << "no text";
        EXPECT_GE(ink.left, 10);
        EXPECT_GE(ink.top, 10);
        EXPECT_LE(ink.right, box.width() - 10);
        EXPECT_LE(ink.bottom, box.height() - 10);
        int brightest = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 10; x < box.width() - 10; ++x)
                brightest = std::max(brightest, qGreen(box.pixel(x, y)));
        EXPECT_GE(brightest, 245);
        // Half way through the fade the box is as it was.
        tick(10000);
        tick(500);
        const QImage fading = part(frame(), 20, 20, text.width() + 20, text.height() + 20);
        EXPECT_EQ(fading, box);
        tick(500);
        EXPECT_FALSE(balloon->isVisible());
    }
}

TEST_F(BalloonWindow, TheFontFollowsTheScreenDensity)
{
    CScreenDensityChangedEvent twice(2.0f);
    balloon->runEvent(&twice);
    EXPECT_EQ(balloon->font().height(), 24);
    CScreenDensityChangedEvent back(1.0f);
    balloon->runEvent(&back);
    EXPECT_EQ(balloon->font().height(), 12);
}
