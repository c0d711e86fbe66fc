// The geometry drawer: coordinates in fractions, pixels and points drawn and read back,
// a primitive added after a paint drawn at the next paint, copies that own their primitives,
// and the radius and unit texts.
#include "common/cgeometrydrawer.h"
#include "common/cguiimageset.h"
#include "events/cpaintevent.h"
#include "support/guitestlog.h"
#include "support/ogl2backendfixture.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

namespace {

const CColorf kRed(1, 0, 0, 1);
const CColorf kGreen(0, 1, 0, 1);

// Reads a drawer element ("frame", "state") written as text.
void readXml(CGeometryDrawer& drawer, const char* xml)
{
    TiXmlDocument document;
    document.Parse(xml);
    drawer.parseXmlParameters(document.RootElement());
}

} // namespace

TEST(GeometryDrawer, UnitAndValueTexts)
{
    GuiTestLog log;
    CGeometryDrawer drawer;
    struct Case {
        const char* text;
        float value;
        CGeometryDrawer::CoordinateType type;
    };
    const Case cases[] = {
        {"5 pt", 5, CGeometryDrawer::ctPoints},
        {"0.5", 0.5f, CGeometryDrawer::ctRelative},
        {"2 * 3 px", 6, CGeometryDrawer::ctPixels},
        {"2 * 3", 0, CGeometryDrawer::ctRelative}, // splits into "2 *" and the unit "3": fails
        {"", 0, CGeometryDrawer::ctRelative},
        {"4 pixels", 4, CGeometryDrawer::ctPixels},
        {"7 percent", 7, CGeometryDrawer::ctRelative},
    };
    for (const Case& c : cases) {
        const CGeometryDrawer::Value v = drawer.CString2Value(CString(c.text));
        EXPECT_FLOAT_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.type, c.type) << c.text;
    }
    EXPECT_EQ(drawer.CString2CoordinateType(CString("PT")), CGeometryDrawer::ctRelative);
}

class GeometryDrawerDraw : public Ogl2Backend
{
protected:
    // Paints the drawer into a widget of w x h pixels at the top-left corner.
    void paint(CGeometryDrawer& drawer, int w, int h)
    {
        gc->clear(CColorf(0, 0, 0, 1));
        CPaintEvent e(*gc, CGuiRect(0, 0, w, h, 1.0f));
        drawer.onRender(&e);
    }
    bool isRed(int x, int y) { const Rgba p = pixelAtTop(x, y); return p.r > 200 && p.g < 50; }
    bool isGreen(int x, int y) { const Rgba p = pixelAtTop(x, y); return p.g > 200 && p.r < 50; }
    bool isBlack(int x, int y) { const Rgba p = pixelAtTop(x, y); return p.r < 50 && p.g < 50 && p.b < 50; }
    bool isBlue(int x, int y) { const Rgba p = pixelAtTop(x, y); return p.b > 200 && p.r < 50 && p.g < 50; }
};

TEST_F(GeometryDrawerDraw, CoordinatesAreReadInTheirUnits)
{
    CGeometryDrawer drawer;
    // Left half of the widget, relative; a 10 x 10 pixel square; a 4 x 4 point square at density 2.
    drawer.addFillRect(CRectx<float>(0, 0.5f, 0, 1), kRed, CGeometryDrawer::ctRelative);
    drawer.addFillRect(CRectx<float>(40, 50, 0, 10), kGreen, CGeometryDrawer::ctPixels);
    drawer.addFillRect(CRectx<float>(20, 24, 20, 24), kGreen, CGeometryDrawer::ctPoints);
    drawer.onScreenDensityChanged(2.0f);
    paint(drawer, 60, 30);
    // The relative rectangle spans x 0..29, y 0..29.
    EXPECT_TRUE(isRed(0, 0));
    EXPECT_TRUE(isRed(29, 29));
    EXPECT_TRUE(isBlack(31, 20));
    EXPECT_TRUE(isBlack(10, 31)) << "below the widget";
    EXPECT_TRUE(isGreen(40, 0));
    EXPECT_TRUE(isGreen(49, 9));
    EXPECT_TRUE(isBlack(50, 10));
    // Points times 2: 40..48 on both axes.
    EXPECT_TRUE(isGreen(40, 40));
    EXPECT_TRUE(isGreen(47, 47));
    EXPECT_TRUE(isBlack(39, 44));
    EXPECT_TRUE(isBlack(48, 44));
}

TEST_F(GeometryDrawerDraw, PrimitiveAddedAfterAPaintIsDrawnAtTheNextPaint)
{
    CGeometryDrawer drawer;
    drawer.addFillRect(CRectx<float>(0, 10, 0, 10), kRed, CGeometryDrawer::ctPixels);
    paint(drawer, 64, 64);
    EXPECT_TRUE(isBlack(30, 30));
    drawer.addFillCircle(CPointx<float>(30, 30), 5, kGreen, CGeometryDrawer::ctPixels);
    paint(drawer, 64, 64); // same size
    EXPECT_TRUE(isGreen(30, 30));
    EXPECT_TRUE(isRed(5, 5));
}

TEST_F(GeometryDrawerDraw, CopiesOwnTheirPrimitives)
{
    CGeometryDrawer original;
    original.addFillRect(CRectx<float>(0, 1, 0, 1), kRed, CGeometryDrawer::ctRelative);
    CGeometryDrawer copy(original);
    original.clear();
    EXPECT_EQ(original.numPrimitives(), 0u);
    ASSERT_EQ(copy.numPrimitives(), 1u);
    paint(copy, 20, 20);
    EXPECT_TRUE(isRed(10, 10));
    EXPECT_TRUE(isBlack(25, 10));

    // Assignment replaces what was there and is rebuilt at the next paint.
    CGeometryDrawer other;
    other.addFillRect(CRectx<float>(0, 1, 0, 1), kGreen, CGeometryDrawer::ctRelative);
    copy = other;
    paint(copy, 20, 20);
    EXPECT_TRUE(isGreen(10, 10));

    // An empty drawer draws nothing.
    CGeometryDrawer empty;
    paint(empty, 20, 20);
    EXPECT_TRUE(isBlack(10, 10));
    empty.onRender(nullptr);
}

TEST(GeometryDrawer, ImageSetRedrawRequestsReachTheDrawerThatHoldsThem)
{
    CGuiImageSet set;
    set.addTexture(CString("a"));
    set.addTexture(CString("b"));
    set.setTimeForUpdate(100);
    GuiTestLog log;
    auto original = std::make_unique<CGeometryDrawer>();
    original->addImageSet(set, CPointx<float>(0, 0), CPointx<float>(1, 1), CGeometryDrawer::ctRelative);
    int originalRedraws = 0;
    int copyRedraws = 0;
    CSlotHolder held;
    held += original->signalNeedRedraw().connect([&] { ++originalRedraws; });
    for (int frame = 0; frame < 3; ++frame)
        original->onUpdate(100);
    EXPECT_EQ(originalRedraws, 3);
    EXPECT_TRUE(log.lines().empty()) << "a redraw request per frame is not logged";

    // A copy's image set is the copy's: its frames ask the copy for redraws.
    CGeometryDrawer copy(*original);
    held += copy.signalNeedRedraw().connect([&] { ++copyRedraws; });
    copy.onUpdate(100);
    EXPECT_EQ(copyRedraws, 1);
    EXPECT_EQ(originalRedraws, 3);
    original.reset();
    copy.onUpdate(100);
    EXPECT_EQ(copyRedraws, 2);
}

TEST_F(GeometryDrawerDraw, ImageSetWithoutFramesFillsItsRectangleInItsColour)
{
    CGuiImageSet set;
    set.setColor(kGreen);
    CGeometryDrawer drawer;
    drawer.addFillRect(CRectx<float>(0, 1, 0, 1), kRed, CGeometryDrawer::ctRelative);
    drawer.addImageSet(set, CPointx<float>(10, 10), CPointx<float>(20, 20), CGeometryDrawer::ctPixels);
    paint(drawer, 40, 40);
    EXPECT_TRUE(isGreen(10, 10));
    EXPECT_TRUE(isGreen(19, 19));
    EXPECT_TRUE(isRed(9, 15));
    EXPECT_TRUE(isRed(20, 15));
}

TEST_F(GeometryDrawerDraw, XmlPrimitivesWithTheirPointsUnitsAndColours)
{
    GuiTestLog log;
    CGeometryDrawer drawer;
    readXml(drawer, R"(<frame>
        <fill_rect left="0.5" right="0.5" bottom="1"><color r="1"/></fill_rect>
        <fill_rect coordinateType="px" left="40" top="0" right="50" bottom="10"><color name="red"/><color name="green"/></fill_rect>
        <fill_circle coordinateType="pixels" x="45" y="22" radius=" 4 "><color name="blue"/></fill_circle>
        <circle radius="4 pt"><color name="green"/></circle>
        <fill_circle x="0.5"><color name="green"/></fill_circle>
        <platform name="ios"><fill_rect><color name="green"/></fill_rect></platform>
        <triangle/>
    </frame>)");
    EXPECT_EQ(drawer.numPrimitives(), 3u) << "circles without a plain-number radius add nothing";
    EXPECT_EQ(log.count("\"triangle\""), 1u);
    paint(drawer, 60, 30);
    // "left" without "top" leaves the corner at (0, 0): the red rectangle is the left half.
    EXPECT_TRUE(isRed(0, 0));
    EXPECT_TRUE(isRed(29, 29));
    EXPECT_TRUE(isBlack(31, 25));
    EXPECT_TRUE(isGreen(40, 0)) << "the last colour wins";
    EXPECT_TRUE(isGreen(49, 9));
    EXPECT_TRUE(isBlue(45, 22));
    EXPECT_TRUE(isBlack(45, 28));
}

TEST_F(GeometryDrawerDraw, XmlCornerRadiusCarriesItsOwnUnit)
{
    // At (2, 2) a corner of radius 10 leaves the background, one of 5 is filled.
    struct Case {
        const char* radius;
        float density;
        bool cornerFilled;
    };
    const Case cases[] = {
        {"5 pt", 2.0f, false}, {"5 px", 2.0f, true}, {"2 * 3 px", 1.0f, true},
        {"0.2", 1.0f, false}, // a fifth of the smaller side, 50 pixels: 10
        {"2 * 3", 1.0f, true}, // "2 *" does not evaluate: radius 0
    };
    for (const Case& c : cases) {
        CGeometryDrawer drawer;
        drawer.onScreenDensityChanged(c.density);
        const std::string xml = std::string("<frame><fill_round_rect coordinateType=\"px\" left=\"0\" top=\"0\" "
                                            "right=\"40\" bottom=\"40\" radius=\"")
                                + c.radius + "\"><color name=\"red\"/></fill_round_rect></frame>";
        readXml(drawer, xml.c_str());
        paint(drawer, 60, 50);
        EXPECT_EQ(isRed(2, 2), c.cornerFilled) << c.radius;
        EXPECT_TRUE(isRed(20, 20)) << c.radius;
    }
}

TEST_F(GeometryDrawerDraw, ChangeModeEditsTheImageSetsOfACopyOnly)
{
    CGeometryDrawer normal;
    readXml(normal, R"(<state type="normal">
        <guiImageSet coordinateType="px" left="0" top="0" right="10" bottom="10"><color name="red"/></guiImageSet>
        <guiImageSet coordinateType="px" left="20" top="0" right="30" bottom="10"><color name="green"/></guiImageSet>
    </state>)");
    ASSERT_EQ(normal.numPrimitives(), 2u);
    CGeometryDrawer pressed(normal);
    paint(pressed, 40, 40);
    EXPECT_TRUE(isGreen(25, 5));
    // Both sets take the last one's settings, edited by what the element names.
    readXml(pressed, R"(<state type="pressed" mode="change"><guiImageSet><color name="blue"/></guiImageSet></state>)");
    EXPECT_EQ(pressed.numPrimitives(), 2u);
    paint(pressed, 40, 40);
    EXPECT_TRUE(isBlue(5, 5)) << "an edit shows at the next paint";
    EXPECT_TRUE(isBlue(25, 5));
    EXPECT_TRUE(isBlack(15, 5)) << "the corners stay each set's own";
    paint(normal, 40, 40);
    EXPECT_TRUE(isRed(5, 5));
    EXPECT_TRUE(isGreen(25, 5));

    // A "clear" removes the copied primitives and the elements after it add new ones; the
    // "mode" of a child is not read, so the image set is added.
    readXml(pressed, R"(<state><clear/><guiImageSet mode="change"><color name="red"/></guiImageSet></state>)");
    EXPECT_EQ(pressed.numPrimitives(), 1u);
    paint(pressed, 40, 40);
    EXPECT_TRUE(isRed(25, 25)) << "an image set without corners covers the whole widget";

    // Without image sets a change-mode image set adds nothing.
    CGeometryDrawer plain;
    readXml(plain, R"(<state mode="change"><guiImageSet><color name="red"/></guiImageSet></state>)");
    EXPECT_EQ(plain.numPrimitives(), 0u);
    plain.parseXmlParameters(nullptr);
}
