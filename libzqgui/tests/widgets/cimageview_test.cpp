// The image view without drawing: the fit-to-window layout and its numbers, zoom limits and
// anchoring, wheel steps, click and tap toggles, pinch, the position signal, a zoom from a
// scale of 0, its XML element, its registration by type name, and its script type with
// click listeners.
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "script/bind/scriptbindings.h"
#include "script/cscriptobject.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"
#include "widgets/cimageview.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

std::shared_ptr<CImageView> makeView(int width, int height)
{
    auto view = std::make_shared<CImageView>();
    view->init();
    view->setGeometry(CGuiRect(0, 0, width, height, 1.0f));
    return view;
}

CPixelBuffer blankImage(int width, int height)
{
    CPixelBuffer image;
    image.create(width, height, 24, 3);
    return image;
}

void click(CWidget& target, CGuiEvent::EventType type, int x, int y)
{
    CMouseEvent event(CPointx<int>(x, y), CMouseEvent::LeftButton, 0);
    event.setEventType(type);
    target.runEvent(&event);
}

bool wheel(CWidget& target, float deltaY, int x, int y)
{
    CWheelEvent event(0.0f, deltaY, CPointx<int>(x, y), CMouseEvent::NoButton, 0);
    event.setEventType(CGuiEvent::Wheel);
    target.runEvent(&event);
    return event.isAccepted();
}

void pinch(CWidget& target, CGuiEvent::EventType type, float scale, int x = 100, int y = 100)
{
    CTouchEventScale event(type, CPointx<int>(x, y), scale);
    target.runEvent(&event);
}

} // namespace

TEST(ImageView, NewViewFitsAndEmptyImageGivesScaleZero)
{
    CImageView bare;
    EXPECT_TRUE(bare.isFitToWindow());
    EXPECT_FLOAT_EQ(bare.scale(), 1.0f);
    EXPECT_TRUE(bare.clearColor().isNull());
    EXPECT_FLOAT_EQ(bare.minScale(), 0.00001f);
    EXPECT_FLOAT_EQ(bare.maxScale(), 10000.0f);

    const auto view = makeView(200, 200);
    ASSERT_TRUE(view->scrollArea());
    ASSERT_TRUE(view->contentWidget());
    EXPECT_EQ(view->contentWidget()->name(), CString("imageView_content"));
    EXPECT_EQ(view->scrollArea()->name(), CString("imageView_scrollArea"));
    EXPECT_EQ(view->contentWidget()->width(), 200) << "the content follows the view's size";
    int scaleSignals = 0;
    CSlot slot(view->signalScaleChanged.connect([&](CImageView*) { ++scaleSignals; }));
    view->setImage(CPixelBuffer());
    EXPECT_FLOAT_EQ(view->scale(), 0.0f);
    EXPECT_FLOAT_EQ(view->startPoint().x_sc(), 0.0f);
    EXPECT_FLOAT_EQ(view->startPoint().y_sc(), 0.0f);
    EXPECT_FLOAT_EQ(view->scaleFitToWindowForImage(CPixelBuffer()), 1.0f);
    view->setScale(2.0f);
    EXPECT_FLOAT_EQ(view->scale(), 0.0f);
    EXPECT_TRUE(view->isFitToWindow());
    EXPECT_EQ(scaleSignals, 0);
}

TEST(ImageView, FitToWindowLayout)
{
    struct Case
    {
        const char* what;
        int viewW, viewH, imageW, imageH;
        float degrees;
        float scale, left, right, top, bottom, startX, startY;
    };
    const Case cases[] = {
        {"landscape in a square", 200, 200, 400, 300, 0.0f, 0.5f, 0.0f, 200.5f, 0.0f, 150.5f, 0.25f, -24.75f},
        // Turned, the box at scale 1 is 300 x 400: the height limits, the box's left edge is
        // at 50 (the corners turn about the image centre (200, 150)), centred across.
        {"turned by 90 degrees", 200, 200, 400, 300, 90.0f, 0.5f, 25.0f, 175.5f, -25.0f, 175.5f, -24.75f, 0.25f},
        {"portrait in a wide view", 300, 100, 100, 200, 0.0f, 0.5f, 0.0f, 50.5f, 0.0f, 100.5f, -124.75f, 0.25f},
    };
    for (const Case& c : cases) {
        const auto view = makeView(c.viewW, c.viewH);
        view->setAngle(CAngle::fromDegrees(c.degrees));
        view->setImage(blankImage(c.imageW, c.imageH));
        EXPECT_TRUE(view->isFitToWindow()) << c.what;
        EXPECT_NEAR(view->scale(), c.scale, 1e-5f) << c.what;
        const CRectx<float> box = view->boundRect();
        EXPECT_NEAR(box.left, c.left, 1e-3f) << c.what;
        EXPECT_NEAR(box.right, c.right, 1e-3f) << c.what;
        EXPECT_NEAR(box.top, c.top, 1e-3f) << c.what;
        EXPECT_NEAR(box.bottom, c.bottom, 1e-3f) << c.what;
        EXPECT_NEAR(view->startPoint().x_sc(), c.startX, 1e-3f) << c.what;
        EXPECT_NEAR(view->startPoint().y_sc(), c.startY, 1e-3f) << c.what;
        EXPECT_NEAR(view->scaleFitToWindowForImage(blankImage(c.imageW, c.imageH)), c.scale, 1e-5f) << c.what;
    }
}

TEST(ImageView, ScaleLimitsAndClamping)
{
    struct Case
    {
        const char* what;
        float minimum, maximum, requested, result;
    };
    const Case cases[] = {
        {"above the maximum", 0.00001f, 10000.0f, 20000.0f, 10000.0f},
        {"zero gives the minimum", 0.00001f, 10000.0f, 0.0f, 0.00001f},
        {"no limits, negative", 0.0f, 0.0f, -3.0f, 0.001f},
        {"inside", 0.5f, 4.0f, 2.5f, 2.5f},
        {"below a minimum of 0.5", 0.5f, 4.0f, 0.1f, 0.5f},
    };
    for (const Case& c : cases) {
        const auto view = makeView(200, 200);
        view->setImage(blankImage(400, 300));
        view->setMinScale(c.minimum);
        view->setMaxScale(c.maximum);
        EXPECT_NEAR(view->scale(), 0.5f, 1e-6f) << c.what << ": setting a limit keeps the scale";
        view->setScale(c.requested);
        EXPECT_FLOAT_EQ(view->scale(), c.result) << c.what;
        EXPECT_FALSE(view->isFitToWindow()) << c.what;
        EXPECT_TRUE(std::isfinite(view->startPoint().x_sc()) && std::isfinite(view->startPoint().y_sc())) << c.what;
    }
    const auto view = makeView(200, 200);
    view->setMinScale(3.0f);
    view->setMaxScale(0.0f);
    view->resetMinMaxScale();
    EXPECT_FLOAT_EQ(view->minScale(), 0.00001f);
    EXPECT_FLOAT_EQ(view->maxScale(), 10000.0f);
}

TEST(ImageView, ZoomFromScaleZeroKeepsAFiniteStartPoint)
{
    // A view with no width fits with a scale of 0; zooming from there has no image point to
    // keep under the pointer.
    const auto view = makeView(0, 200);
    view->setImage(blankImage(400, 300));
    ASSERT_FLOAT_EQ(view->scale(), 0.0f);
    int scaleSignals = 0;
    CSlot slot(view->signalScaleChanged.connect([&](CImageView*) { ++scaleSignals; }));
    EXPECT_TRUE(wheel(*view->contentWidget(), 120.0f, 0, 50));
    EXPECT_FLOAT_EQ(view->scale(), 0.05f);
    EXPECT_EQ(scaleSignals, 1);
    const CPointx<float> start = view->startPoint();
    EXPECT_TRUE(std::isfinite(start.x_sc()) && std::isfinite(start.y_sc()))
        << start.x_sc() << ", " << start.y_sc();
    // Kept where the fitted layout had it (an anchor divided by 0 would throw the view to the
    // end of its range, 20).
    EXPECT_FLOAT_EQ(start.x_sc(), 0.25f);
    // The next zoom anchors again.
    view->setScale(1.0f);
    EXPECT_TRUE(std::isfinite(view->startPoint().x_sc()) && std::isfinite(view->startPoint().y_sc()));
}

TEST(ImageView, WheelStepsAreAdditiveAndConsumed)
{
    struct Case
    {
        float delta;
        float step;
    };
    const Case cases[] = {
        {120.0f, 0.05f}, {-240.0f, -0.1f}, {360.0f, 0.15f}, {30.0f, 0.3f}, {-30.0f, -0.3f}, {0.5f, 0.5f / 120.0f * 0.05f},
    };
    for (const Case& c : cases) {
        const auto view = makeView(200, 200);
        view->setImage(blankImage(400, 300));
        view->setScale(1.0f);
        std::vector<float> seen;
        CSlot slot(view->signalMouseWheel.connect([&](CImageView*, CWheelEvent* e) { seen.push_back(e->deltaY()); }));
        EXPECT_TRUE(wheel(*view->contentWidget(), c.delta, 100, 100)) << c.delta;
        EXPECT_NEAR(view->scale(), 1.0f + c.step, 1e-6f) << c.delta;
        EXPECT_EQ(seen, std::vector<float>{c.delta});
        // The wheel zooms and never scrolls: the position is the anchored one.
        EXPECT_GE(view->startPoint().x_sc(), 0.0f) << c.delta;
    }
    // A slot that accepts the wheel event keeps the scale.
    const auto view = makeView(200, 200);
    view->setImage(blankImage(400, 300));
    view->setScale(1.0f);
    CSlot accept(view->signalMouseWheel.connect([](CImageView*, CWheelEvent* e) { e->accept(); }));
    wheel(*view->contentWidget(), 120.0f, 100, 100);
    EXPECT_FLOAT_EQ(view->scale(), 1.0f);
}

TEST(ImageView, ZoomKeepsTheImagePointUnderThePointer)
{
    const auto view = makeView(200, 200);
    view->setImage(blankImage(1000, 800));
    view->setScale(1.0f);
    view->setStartPoint(CPointx<float>(100.0f, 50.0f));
    ASSERT_FLOAT_EQ(view->startPoint().x_sc(), 100.0f);
    ASSERT_FLOAT_EQ(view->startPoint().y_sc(), 50.0f);
    // Image point (100 + 40, 50 + 60) lies under (40, 60); after zooming to 2 it is (280, 220).
    wheel(*view->contentWidget(), 2400.0f, 40, 60);
    EXPECT_FLOAT_EQ(view->scale(), 2.0f);
    EXPECT_NEAR(view->startPoint().x_sc(), 280.0f - 40.0f, 1e-3f);
    EXPECT_NEAR(view->startPoint().y_sc(), 220.0f - 60.0f, 1e-3f);
    // A pointer outside the image anchors the content's centre (100, 100): image point
    // (340, 260) / 2 = (170, 130) goes to (170, 130) at scale 1.
    view->setStartPoint(CPointx<float>(0.0f, 0.0f));
    view->setScale(2.0f);
    CMouseEvent move(CPointx<int>(-500, -500), CMouseEvent::NoButton, 0);
    move.setEventType(CGuiEvent::MouseMove);
    view->contentWidget()->runEvent(&move);
    view->setStartPoint(CPointx<float>(240.0f, 160.0f));
    view->setScale(1.0f);
    EXPECT_NEAR(view->startPoint().x_sc(), 170.0f - 100.0f, 1e-3f);
    EXPECT_NEAR(view->startPoint().y_sc(), 130.0f - 100.0f, 1e-3f);
}

TEST(ImageView, ClickAndTapToggleBetweenFitAndOneToOne)
{
    using E = CGuiEvent;
    for (const E::EventType type : {E::MouseClick, E::TouchTap}) {
        const auto view = makeView(200, 200);
        view->setImage(blankImage(400, 300));
        ASSERT_NEAR(view->scale(), 0.5f, 1e-6f);
        int emitted = 0;
        CSlot mouseSlot(view->signalMouseClicked.connect([&](CImageView*, CMouseEvent*) { ++emitted; }));
        CSlot touchSlot(view->signalTouchTapped.connect([&](CImageView*, CTouchEvent*) { ++emitted; }));
        const auto send = [&](int x, int y) {
            if (type == E::MouseClick) {
                click(*view->contentWidget(), type, x, y);
            } else {
                CTouchEvent tap(type, CPointx<int>(x, y));
                view->contentWidget()->runEvent(&tap);
            }
        };
        // (100, 100) shows image point (200.5, 150.5) of the fitted layout: at 1:1 it stays
        // under the pointer.
        send(100, 100);
        EXPECT_FALSE(view->isFitToWindow());
        EXPECT_FLOAT_EQ(view->scale(), 1.0f);
        const float ax = (0.0f + 0.25f + 100.0f) / 0.5f;
        const float ay = (0.0f - 24.75f + 100.0f) / 0.5f;
        EXPECT_NEAR(view->startPoint().x_sc(), ax - 100.0f, 0.01f);
        EXPECT_NEAR(view->startPoint().y_sc(), ay - 100.0f, 0.01f);
        send(100, 100);
        EXPECT_TRUE(view->isFitToWindow());
        EXPECT_NEAR(view->scale(), 0.5f, 1e-6f);
        EXPECT_EQ(emitted, 2);
    }
    // A slot that accepts the click stops the toggle.
    const auto view = makeView(200, 200);
    view->setImage(blankImage(400, 300));
    CSlot accept(view->signalMouseClicked.connect([](CImageView*, CMouseEvent* e) { e->accept(); }));
    click(*view->contentWidget(), CGuiEvent::MouseClick, 100, 100);
    EXPECT_TRUE(view->isFitToWindow());
}

TEST(ImageView, PinchZoomsFromTheGestureStartAndLocksTouch)
{
    const auto wm = std::make_shared<CWindowManager>();
    const auto desktop = wm->createDesktop();
    const auto view = makeView(200, 200);
    desktop->addWidget(view);
    view->setImage(blankImage(400, 300));
    std::vector<std::string> seen;
    CSlot began(view->signalTouchScaleBegan.connect([&](CImageView*, CTouchEventScale*) { seen.push_back("began"); }));
    CSlot step(view->signalTouchScale.connect([&](CImageView*, CTouchEventScale*) { seen.push_back("scale"); }));
    CSlot ended(view->signalTouchScaleEnded.connect([&](CImageView*, CTouchEventScale*) { seen.push_back("ended"); }));
    pinch(*view->contentWidget(), CGuiEvent::TouchScaleBegan, 1.0f);
    pinch(*view->contentWidget(), CGuiEvent::TouchScale, 3.0f);
    EXPECT_FLOAT_EQ(view->scale(), 1.5f);
    pinch(*view->contentWidget(), CGuiEvent::TouchScale, 2.0f);
    EXPECT_FLOAT_EQ(view->scale(), 1.0f) << "each step scales the gesture's start scale";
    pinch(*view->contentWidget(), CGuiEvent::TouchScaleEnded, 2.0f);
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "scale", "scale", "ended"}));
}

TEST(ImageView, PositionSlotThatSetsItsFlagKeepsTheStartPoint)
{
    const auto view = makeView(200, 200);
    view->setImage(blankImage(1000, 800));
    view->setScale(1.0f);
    view->setStartPoint(CPointx<float>(10.0f, 20.0f));
    bool keep = true;
    CSlot slot(view->signalPositionChanged.connect([&](CImageView*, bool& handled) { handled = keep; }));
    view->scrollArea()->setContentPosition(CPointx<float>(300.0f, 300.0f));
    EXPECT_FLOAT_EQ(view->startPoint().x_sc(), 10.0f);
    EXPECT_FLOAT_EQ(view->startPoint().y_sc(), 20.0f);
    keep = false;
    view->scrollArea()->setContentPosition(CPointx<float>(300.0f, 300.0f));
    EXPECT_FLOAT_EQ(view->startPoint().x_sc(), 300.0f);
    EXPECT_FLOAT_EQ(view->startPoint().y_sc(), 300.0f);
}

TEST(ImageView, SmallImageIsCentredWhateverTheScrollAreaSays)
{
    const auto view = makeView(200, 200);
    view->setImage(blankImage(100, 400));
    view->setScale(1.0f);
    view->scrollArea()->setContentPosition(CPointx<float>(50.0f, 60.0f));
    EXPECT_FLOAT_EQ(view->startPoint().x_sc(), -50.0f);
    EXPECT_FLOAT_EQ(view->startPoint().y_sc(), 60.0f);
}

TEST(ImageView, SetStartPointLeavesFitModeUnlessUnchanged)
{
    const auto view = makeView(200, 200);
    view->setImage(blankImage(400, 300));
    const CPointx<float> fitted = view->startPoint();
    view->setStartPoint(CPointx<float>(fitted.x_sc() + 1e-7f, fitted.y_sc()));
    EXPECT_TRUE(view->isFitToWindow());
    view->setStartPoint(CPointx<float>(5.0f, 5.0f));
    EXPECT_FALSE(view->isFitToWindow());
    view->fitToWindow();
    EXPECT_TRUE(view->isFitToWindow());
    EXPECT_NEAR(view->scale(), 0.5f, 1e-6f);
}

TEST(ImageView, InputSignals)
{
    const auto view = makeView(200, 200);
    std::vector<std::string> seen;
    CSlot moved(view->signalMouseMoved.connect([&](CImageView* v, const CGuiPoint& p) {
        seen.push_back("moved " + std::to_string(p.x()) + "," + std::to_string(p.y()));
        EXPECT_EQ(v, view.get());
    }));
    CSlot dbl(view->signalMouseDblClicked.connect([&](CImageView*, CMouseEvent*) { seen.push_back("dbl"); }));
    CSlot dblTap(view->signalTouchDblTapped.connect([&](CImageView*, CTouchEvent*) { seen.push_back("dbltap"); }));
    CSlot longTap(view->signalTouchLongTapped.connect([&](CImageView*, CTouchEvent*) { seen.push_back("long"); }));
    CSlot drag(view->signalStartDragging.connect([&](CImageView*) { seen.push_back("drag"); }));
    CSlot dragEnd(view->signalEndDragging.connect([&](CImageView*) { seen.push_back("dragend"); }));
    click(*view->contentWidget(), CGuiEvent::MouseMove, 10, 3);
    click(*view->contentWidget(), CGuiEvent::MouseDblClick, 10, 3);
    CTouchEvent dblTapEvent(CGuiEvent::TouchDblTap, CPointx<int>(1, 1));
    view->contentWidget()->runEvent(&dblTapEvent);
    CTouchEvent longTapEvent(CGuiEvent::TouchLongTap, CPointx<int>(1, 1));
    view->contentWidget()->runEvent(&longTapEvent);
    CMouseDragEvent dragBegin(CPointx<int>(5, 5), CMouseEvent::LeftButton, 0);
    dragBegin.setEventType(CGuiEvent::MouseDragBegin);
    view->contentWidget()->runEvent(&dragBegin);
    CMouseDragEvent dragEndEvent(CPointx<int>(5, 5), CMouseEvent::LeftButton, 0);
    dragEndEvent.setEventType(CGuiEvent::MouseDragEnd);
    view->contentWidget()->runEvent(&dragEndEvent);
    EXPECT_EQ(seen, (std::vector<std::string>{"moved 10,3", "dbl", "dbltap", "long", "drag", "dragend"}));
}

TEST(ImageView, DragPansTheZoomedImage)
{
    const auto view = makeView(200, 200);
    view->setImage(blankImage(1000, 800));
    view->setScale(1.0f);
    view->setStartPoint(CPointx<float>(100.0f, 100.0f));
    CMouseDragEvent begin(CPointx<int>(50, 50), CMouseEvent::LeftButton, 0);
    begin.setEventType(CGuiEvent::MouseDragBegin);
    view->contentWidget()->runEvent(&begin);
    CMouseDragEvent step(CPointx<int>(80, 30), CMouseEvent::LeftButton, 0);
    step.setEventType(CGuiEvent::MouseDrag);
    step.setDelta(CPointx<int>(30, -20));
    view->contentWidget()->runEvent(&step);
    EXPECT_FLOAT_EQ(view->startPoint().x_sc(), 70.0f);
    EXPECT_FLOAT_EQ(view->startPoint().y_sc(), 120.0f);
}

TEST(ImageView, XmlBackground)
{
    GuiTestLog log;
    struct Case
    {
        const char* what;
        std::string body;
        CColorf colour;
    };
    const Case cases[] = {
        {"red by components", R"(<background r="1" g="0" b="0"/>)", CColorf(1, 0, 0, 1)},
        {"only alpha", R"(<background a="0.5"/>)", CColorf(0, 0, 0, 0.5f)},
        {"no colour attribute: opaque black", R"(<background color="black"/>)", CColorf(0, 0, 0, 1)},
        {"the last one wins", R"(<background r="1"/><background g="1"/>)", CColorf(0, 1, 0, 1)},
        {"unknown name", R"(<background name="sunset"/>)", CColorf(0, 0, 0, 0)},
        {"bad expression", R"(<background r="1+"/>)", CColorf(0, 0, 0, 0)},
        {"elements it does not read change nothing", R"(<scale value="2"/><maxTextureSize value="512"/>)",
         CColorf(0, 0, 0, 0)},
    };
    CWidget::registerInFabric();
    for (const Case& c : cases) {
        const std::string xml = "<widget type=\"CImageView\" name=\"v\">" + c.body + "</widget>";
        CByteArray bytes;
        bytes.append(xml.data(), xml.size());
        CMemoryDevice device(&bytes);
        const auto view = std::dynamic_pointer_cast<CImageView>(CGuiCreator::createWidgetFromIODevice(device, nullptr, "iv.xml"));
        ASSERT_TRUE(view) << c.what;
        EXPECT_EQ(view->name(), CString("v")) << c.what;
        const CColorf got = view->clearColor();
        EXPECT_NEAR(got.r, c.colour.r, 1e-6f) << c.what;
        EXPECT_NEAR(got.g, c.colour.g, 1e-6f) << c.what;
        EXPECT_NEAR(got.b, c.colour.b, 1e-6f) << c.what;
        EXPECT_NEAR(got.a, c.colour.a, 1e-6f) << c.what;
        EXPECT_FALSE(log.contains("Unknown widget")) << c.what;
    }
}

TEST(ImageView, RegisteredByTypeNameAsNewInitialisedInstances)
{
    CWidget::registerInFabric();
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    ASSERT_TRUE(fabric->isRegistered("CImageView"));
    EXPECT_FALSE(fabric->isRegistered("cimageview"));
    const auto a = std::dynamic_pointer_cast<CImageView>(fabric->createWidget("CImageView"));
    const auto b = std::dynamic_pointer_cast<CImageView>(fabric->createWidget("CImageView"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->scrollArea()) << "made by the factory, so initialised";
}

TEST(ImageView, ScriptTypeWithCastsColoursAndClickListeners)
{
    GuiTestLog log;
    for (auto convention : {CScriptEngine::Convention::Library, CScriptEngine::Convention::Generic}) {
        ScriptHost scripts(convention);
        renderer_registerInScriptEngine(scripts.engine);
        CWindowManager::registerInScriptEngine(scripts.engine);
        const auto module = scripts.build(R"(
class Clicks : IWidgetEventFilter
{
    int count = 0;
    void onImageViewMouseClick(CMouseEvent@ e) { count++; }
}
Clicks listener;
int clicks() { return listener.count; }
void listen(CWidget w) { CImageView v = w; v.addListner(listener); }
void unlisten(CWidget w) { CImageView v = w; v.removeListner(listener); }
int colours(CWidget w)
{
    CImageView v = w;
    v.setColorToDrawImage(CColorf(1.0f, 0.0f, 0.5f, 1.0f));
    v.setClearColor(v.colorToDrawImage());
    CImageView copy = v;
    copy.setColorToDrawImage(copy.clearColor());
    return 7;
}
int turn(CWidget w) { CImageView v = w; v.setAngle(CAngle()); CWidget back = v; return back.width(); }
void image(CWidget w, CPixelBuffer p) { CImageView v = w; v.setImage(p); }
)");
        ASSERT_TRUE(module);
        const auto view = makeView(120, 80);
        std::shared_ptr<CWidget> value = view;
        const auto call = [&](const char* declaration, std::shared_ptr<CWidget>* arg) {
            auto context = module->makeContextForFunction(module->functionByDeclaration(declaration));
            EXPECT_TRUE(context) << declaration;
            if (!context)
                return std::pair(false, 0);
            context->setArg(0, arg);
            const bool ok = context->execute();
            return std::pair(ok, ok ? int(context->returnValueDWord()) : 0);
        };
        EXPECT_EQ(call("int colours(CWidget)", &value), std::pair(true, 7));
        for (const CColorf& c : {view->clearColor(), view->colorToDrawImage()}) {
            EXPECT_FLOAT_EQ(c.r, 1.0f);
            EXPECT_FLOAT_EQ(c.g, 0.0f);
            EXPECT_FLOAT_EQ(c.b, 0.5f);
            EXPECT_FLOAT_EQ(c.a, 1.0f);
        }
        EXPECT_EQ(call("int turn(CWidget)", &value), std::pair(true, 120));

        // A widget of another class is no image view: the cast gives an empty handle.
        log.clear();
        auto plain = std::make_shared<CWidget>();
        plain->init();
        std::shared_ptr<CWidget> plainValue = plain;
        EXPECT_FALSE(call("int turn(CWidget)", &plainValue).first);
        EXPECT_TRUE(log.contains("Attempting to call member function of a null pointer"));

        // A listener is told of a click once, then the view toggles its zoom as usual.
        view->setScriptModule(module);
        view->setImage(blankImage(240, 160));
        call("void listen(CWidget)", &value);
        click(*view->contentWidget(), CGuiEvent::MouseClick, 60, 40);
        bool ok = false;
        EXPECT_EQ(scripts.callInt(module, "int clicks()", &ok), 1);
        EXPECT_FALSE(view->isFitToWindow());
        call("void unlisten(CWidget)", &value);
        click(*view->contentWidget(), CGuiEvent::MouseClick, 60, 40);
        EXPECT_EQ(scripts.callInt(module, "int clicks()", &ok), 1) << "a removed listener is not called";
        EXPECT_TRUE(view->isFitToWindow());
        call("void unlisten(CWidget)", &value); // never added now: changes nothing
    }
}
