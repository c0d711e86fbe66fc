// The text drawer: the preferred-size signal (emitted only when the measured size changes),
// the "text" element, density changes, and text drawn with each alignment under Xvfb, read
// back and compared with HarfBuzz's own picture of the same text.
#include "common/cguicreator.h"
#include "common/ctextdrawer.h"
#include "core/cbytearray.h"
#include "events/cpaintevent.h"
#include "font/database/cfontdatabase.h"
#include "io/cmemorydevice.h"
#include "widgets/clabel.h"
#include "support/fonttestenv.h"
#include "support/fontdrawingbackend.h"
#include "support/textink.h"

#include <QImage>
#include <QTemporaryDir>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Emission
{
    int width, height;
    CWidget::States state;
};

// Records what a drawer's preferred-size signal sends.
struct SizeRecorder
{
    explicit SizeRecorder(CTextDrawer& drawer)
        : slot(drawer.signalPreferredSizeChanged().connect([this](CGuiSize size, CWidget::States state) {
              seen.push_back({size.width(), size.height(), state});
          }))
    {
    }
    std::vector<Emission> seen;
    CSlot slot;
};

void readText(CTextDrawer& drawer, const char* xml)
{
    TiXmlDocument document;
    document.Parse(xml);
    drawer.parseXmlParameters(document.RootElement());
}

class TextDrawerFonts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

class TextDrawerPixels : public FontDrawingBackend
{
protected:
    // The ink of the drawer's text painted into `rect`.
    Ink paint(CTextDrawer& drawer, const CGuiRect& rect)
    {
        gc->clear(CColorf(0, 0, 0, 1));
        CPaintEvent e(*gc, rect);
        drawer.onRender(&e);
        const std::vector<unsigned char> rgb = grabRgb();
        return inkOf([&](int x, int y) { return int(rgb[(size_t(y) * targetWidth + x) * 3 + 1]); }, targetWidth,
                     targetHeight, 0, targetWidth);
    }
};

} // namespace

TEST_F(TextDrawerFonts, PreferredSizeSignalOnlyWhenTheMeasuredSizeChanges)
{
    CTextDrawer drawer;
    EXPECT_EQ(drawer.state(), CTextDrawer::kNoState);
    EXPECT_EQ(drawer.preferredSize().width(), 0);
    EXPECT_EQ(drawer.preferredSize().height(), 0);
    EXPECT_EQ(drawer.color(), CColorf(1, 1, 1, 1));
    drawer.setFont(CFont("Roboto", "Regular", 14));
    drawer.setState(CWidget::stPressed);
    SizeRecorder recorder(drawer);

    drawer.setText("12");
    ASSERT_EQ(recorder.seen.size(), 1u);
    const CSizex<int> measured = drawer.font().textSize("12");
    EXPECT_EQ(recorder.seen[0].width, measured.width());
    EXPECT_EQ(recorder.seen[0].height, measured.height());
    EXPECT_EQ(recorder.seen[0].state, CWidget::stPressed);
    drawer.setText("12");
    // Roboto's digits share one advance: another text of exactly the same size.
    ASSERT_EQ(drawer.font().textSize("21").width(), measured.width());
    drawer.setText("21");
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(drawer.text(), CString("21"));
    drawer.setText("");
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1].width, 0);
    EXPECT_EQ(recorder.seen[1].height, 0);

    // A copy keeps the connections; an assignment keeps the target's own.
    drawer.setText("1");
    CTextDrawer copy(drawer);
    copy.setText("1111");
    EXPECT_EQ(recorder.seen.size(), 4u);
    CTextDrawer other;
    SizeRecorder otherRecorder(other);
    other = drawer;
    other.setText("11");
    EXPECT_EQ(recorder.seen.size(), 4u);
    EXPECT_EQ(otherRecorder.seen.size(), 1u);
}

TEST_F(TextDrawerFonts, TextElementAndDensity)
{
    CTextDrawer drawer;
    readText(drawer, R"(<text value="Hello" state="focus">
        <color r="0.5" g="0.25" b="0"/>
        <align vertical="bottom"/>
        <platform name="mobile"><align horizontal="right"/></platform>
        <font family="Roboto" style="Bold" height="18.7"/>
    </text>)");
    EXPECT_EQ(drawer.text(), CString("Hello"));
    EXPECT_EQ(drawer.state(), CWidget::stFocus);
    EXPECT_EQ(drawer.color(), CColorf(0.5f, 0.25f, 0, 1));
    EXPECT_EQ(drawer.alignHorizontal(), CTextDrawer::ahLeft);
    EXPECT_EQ(drawer.alignVertical(), CTextDrawer::avBottom);
    EXPECT_EQ(drawer.fontHeightUnits(), 18);
    EXPECT_EQ(drawer.font().height(), 18);
    EXPECT_EQ(drawer.font().familyName(), CString("Roboto"));
    EXPECT_EQ(drawer.font().styleName(), CString("Bold"));

    // Unknown words and a font without a usable height change nothing.
    readText(drawer, R"(<text state="default"><align horizontal="middle"/><font family="DejaVu Sans" height="2*7"/></text>)");
    EXPECT_EQ(drawer.state(), CWidget::stFocus);
    EXPECT_EQ(drawer.alignHorizontal(), CTextDrawer::ahLeft);
    EXPECT_EQ(drawer.font().familyName(), CString("Roboto"));

    // The height is in units: at density 2 the font is twice as high.
    CTextDrawer dense;
    dense.onScreenDensityChanged(2.0f);
    readText(dense, R"(<text><font family="Roboto" style="Regular" height="14"/></text>)");
    EXPECT_EQ(dense.font().height(), 28);
    EXPECT_EQ(dense.fontHeightUnits(), 14);
    dense.onScreenDensityChanged(1.0f);
    EXPECT_EQ(dense.font().height(), 14);
    EXPECT_EQ(dense.fontHeightUnits(), 14);

    // A density change measures the text again and reports the new size.
    dense.setText("Wide text");
    SizeRecorder recorder(dense);
    dense.onScreenDensityChanged(2.0f);
    EXPECT_EQ(dense.font().height(), 28);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].width, dense.font().textSize("Wide text").width());
    EXPECT_EQ(recorder.seen[0].height, dense.font().textSize("Wide text").height());
}

TEST_F(TextDrawerPixels, DrawnTextMatchesHarfBuzzAndFollowsTheAlignment)
{
    const std::string text = "Focus 12";
    CTextDrawer drawer;
    readText(drawer, R"(<text value="Focus 12"><font family="Roboto" style="Regular" height="12"/></text>)");
    ASSERT_TRUE(drawer.font().isValid());

    // HarfBuzz's picture of the same text in the same font.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string png = folder.path().toStdString() + "/ref.png";
    fonttest::runCommand(std::string("hb-view --features=-kern --font-size=16 --margin=0 --background=000000 "
                                     "--foreground=FFFFFF -O png -o '")
                         + png + "' '" + fonttest::kRobotoRegular + "' '" + text + "'");
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull()) << "hb-view (libharfbuzz-bin) drew nothing";
    image = image.convertToFormat(QImage::Format_Grayscale8);
    const Ink want = inkOf([&](int x, int y) { return int(image.pixelColor(x, y).red()); }, image.width(),
                           image.height(), 0, image.width());

    const CGuiRect rect(20, 8, 300, 56, 1.0f);
    struct Case {
        CTextDrawer::AlignHorizontal h;
        CTextDrawer::AlignVertical v;
    };
    for (const Case c : {Case {CTextDrawer::ahLeft, CTextDrawer::avTop}, Case {CTextDrawer::ahCenter, CTextDrawer::avCenter},
                         Case {CTextDrawer::ahRight, CTextDrawer::avBottom}}) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.h << "/" << c.v);
        drawer.setAlignHorizontal(c.h);
        drawer.setAlignVertical(c.v);
        const Ink got = paint(drawer, rect);
        saveShot("text_drawer_" + std::to_string(c.h), grabRgb(), targetWidth, targetHeight);
        // Hinted here, unhinted in HarfBuzz's picture: boxes within two pixels, ink within a sixth.
        EXPECT_NEAR(got.width(), want.width(), 2);
        EXPECT_NEAR(got.height(), want.height(), 2);
        EXPECT_NEAR(got.mass, want.mass, want.mass / 6);
        // The ink sits where the alignment puts it, against the rectangle's own edges.
        const double centreX = (got.left + got.right) / 2.0;
        const double centreY = (got.top + got.bottom) / 2.0;
        switch (c.h) {
        case CTextDrawer::ahLeft: EXPECT_NEAR(got.left, rect.left(), 3); break;
        case CTextDrawer::ahCenter: EXPECT_NEAR(centreX, (rect.left() + rect.right()) / 2.0, 3); break;
        case CTextDrawer::ahRight: EXPECT_NEAR(got.right, rect.right() - 1, 3); break;
        }
        switch (c.v) {
        case CTextDrawer::avTop: EXPECT_NEAR(got.top, rect.top(), 5); break;
        case CTextDrawer::avCenter: EXPECT_NEAR(centreY, (rect.top() + rect.bottom()) / 2.0, 4); break;
        case CTextDrawer::avBottom: EXPECT_NEAR(got.bottom, rect.bottom() - 1, 5); break;
        }
    }

    // Text wider than its rectangle runs past it: right-aligned, it starts left of it.
    drawer.setAlignHorizontal(CTextDrawer::ahRight);
    const Ink narrow = paint(drawer, CGuiRect(200, 8, 230, 56, 1.0f));
    EXPECT_LT(narrow.left, 200);
    EXPECT_NEAR(narrow.right, 229, 3);

    // Nothing without text or without an event.
    CTextDrawer empty;
    EXPECT_EQ(paint(empty, rect).right, -1);
    drawer.onRender(nullptr);
}

// A program sets up no fonts itself: the first text with a Han character finds the fallback
// fonts all the same. Run in a fresh process, where nothing has set them up yet.
TEST_F(TextDrawerFonts, HanTextFindsTheFallbackFontsWithoutASetUpCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool fresh = CFontDatabase::instance()->specialFonts().empty();
            const CSizex<int> han = CFont("Roboto", "Regular", 14).textSize("\xE6\xBC\xA2");
            std::fprintf(stderr, "fresh:%d width:%d\n", int(fresh), han.width());
            std::exit(fresh && han.width() > 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "fresh:1 width:[1-9]");
}

namespace {

// The ink of one column range of a picture of text, rows from the top.
Ink inkOfImage(const CPixelBuffer& image, int x0, int x1)
{
    const auto* bytes = static_cast<const unsigned char*>(image.data().getData());
    const int stride = image.bytesPerLine();
    return inkOf([&](int x, int y) { return int(bytes[size_t(y) * stride + size_t(x) * 4 + 3]); }, image.width(),
                 image.height(), x0, x1);
}

} // namespace

// A line that mixes Latin letters with a Han character is set on the lower baseline of the
// CJK font; its measured height follows, so the descenders stay inside it.
TEST_F(TextDrawerFonts, AMixedLineIsMeasuredDownToItsDescenders)
{
    const CFont font("Roboto", "Regular", 14);
    ASSERT_TRUE(font.isValid());
    const CString latin("gjpy");
    const CString mixed("gjpy \xE6\xBC\xA2\xE5\xAD\x97");
    const CSizex<int> latinSize = font.textSize(latin);
    const CSizex<int> mixedSize = font.textSize(mixed);
    EXPECT_GT(mixedSize.height(), latinSize.height()) << "the CJK font's taller ascender counts";
    EXPECT_EQ(font.textSize(latin + "\n" + mixed).height(), latinSize.height() + mixedSize.height());

    // Drawn into a picture of the measured size, the descenders of "gjpy" are whole: the
    // letters' columns hold as many rows of ink as the Latin text alone has.
    const CPixelBuffer latinImage = font.drawTextIntoImage(latin);
    const CPixelBuffer mixedImage = font.drawTextIntoImage(mixed);
    ASSERT_FALSE(latinImage.isEmpty());
    ASSERT_FALSE(mixedImage.isEmpty());
    const int letters = font.textSize("gjpy").width();
    const Ink latinInk = inkOfImage(latinImage, 0, letters);
    const Ink mixedInk = inkOfImage(mixedImage, 0, letters);
    EXPECT_EQ(mixedInk.height(), latinInk.height());
    EXPECT_LT(mixedInk.bottom, mixedImage.height()) << "rows to spare below the descenders";
    EXPECT_GT(inkOfImage(mixedImage, letters, mixedImage.width()).mass, 0.0) << "the Han characters have ink";
}

TEST_F(TextDrawerPixels, ALabelWithHanCharactersDrawsThemAboveItsBottomEdge)
{
    CWidget::registerInFabric();
    const std::string xml = "<widget type=\"CLabel\"><text value=\"Ag \xE6\xBC\xA2\xE5\xAD\x97 gy\">"
                            "<font family=\"Roboto\" style=\"Regular\" height=\"20\"/></text></widget>";
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    const auto label = std::dynamic_pointer_cast<CLabel>(CGuiCreator::createWidgetFromIODevice(device, nullptr, "cjk.xml"));
    ASSERT_TRUE(label);
    // The label is exactly as high as its caption measures, below a strip that stays black.
    const CGuiSize size = label->text(CWidget::stNormal).preferredSize();
    const CGuiRect rect(10, 6, 10 + size.width(), 6 + size.height(), 1.0f);
    label->setGeometry(rect);
    gc->clear(CColorf(0, 0, 0, 1));
    CPaintEvent paint(*gc, rect, nullptr);
    label->runEvent(&paint);
    const std::vector<unsigned char> rgb = grabRgb();
    saveShot("label_cjk", rgb, targetWidth, targetHeight);
    const Ink ink = inkOf([&](int x, int y) { return int(rgb[(size_t(y) * targetWidth + x) * 3 + 1]); }, targetWidth,
                          targetHeight, 0, targetWidth);
    ASSERT_GE(ink.right, 0) << "the label drew nothing";
    EXPECT_GE(ink.top, rect.top());
    EXPECT_LE(ink.bottom, rect.bottom() - 1) << "a descender reaches below the label";
    // The Han characters between the Latin letters have ink of their own: the middle third
    // of the caption is not empty.
    const int third = size.width() / 3;
    const Ink middle = inkOf([&](int x, int y) { return int(rgb[(size_t(y) * targetWidth + x) * 3 + 1]); },
                             targetWidth, targetHeight, rect.left() + third, rect.left() + 2 * third);
    EXPECT_GT(middle.width(), third / 2);
}
