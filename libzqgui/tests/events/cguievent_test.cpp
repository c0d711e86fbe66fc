// GUI events: the type of each class, the mouse/touch classification, the accepted flag,
// conversion of Qt mouse and wheel input, the scale event's type check and the cast helper.
#include "events/cguievent.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "render/cgraphiccontext.h"
#include "support/guitestlog.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

TEST(GuiEvent, EachClassReportsItsTypeAndClassification)
{
    CGraphicContext gc;
    struct Case
    {
        const char* what;
        std::shared_ptr<CGuiEvent> event;
        CGuiEvent::EventType type;
        bool mouse;
        bool touch;
    } cases[] = {
        {"base", std::make_shared<CGuiEvent>(), CGuiEvent::Unknown, false, false},
        {"paint", std::make_shared<CPaintEvent>(gc, CGuiRect()), CGuiEvent::Paint, false, false},
        {"update", std::make_shared<CUpdateEvent>(16.0f), CGuiEvent::Update, false, false},
        {"reset", std::make_shared<CResetEvent>(), CGuiEvent::Reset, false, false},
        {"preferences", std::make_shared<CPrefChangedEvent>(), CGuiEvent::PrefChanged, false, false},
        {"language", std::make_shared<CLanguageChangedEvent>(), CGuiEvent::LanguageChanged, false, false},
        {"surface", std::make_shared<CSurfSizeChangedEvent>(4, 3), CGuiEvent::SurfSizeChanged, false, false},
        {"size", std::make_shared<CSizeChangedEvent>(CGuiSize()), CGuiEvent::SizeChanged, false, false},
        {"density", std::make_shared<CScreenDensityChangedEvent>(2.0f), CGuiEvent::ScreenDensityFactorChanged, false,
         false},
        {"touch unset", std::make_shared<CTouchEvent>(), CGuiEvent::Unknown, false, false},
        {"first touch type", std::make_shared<CTouchEvent>(CGuiEvent::TouchTap, CPointx<int>()), CGuiEvent::TouchTap,
         false, true},
        {"last touch type", std::make_shared<CTouchEventScale>(CGuiEvent::TouchScaleEnded, CPointx<int>(), 1.0f),
         CGuiEvent::TouchScaleEnded, false, true},
        {"mouse unset", std::make_shared<CMouseEvent>(CPointx<int>(), CMouseEvent::NoButton, 0), CGuiEvent::Unknown,
         false, false},
        {"wheel counts as mouse", std::make_shared<CWheelEvent>(0.0f, 120.0f, CPointx<int>(), CMouseEvent::NoButton, 0),
         CGuiEvent::Wheel, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.event->eventType(), c.type);
        EXPECT_EQ(c.event->isMouseEvent(), c.mouse);
        EXPECT_EQ(c.event->isTouchEvent(), c.touch);
        EXPECT_FALSE(c.event->isAccepted());
    }

    CMouseEvent first(CPointx<int>(), CMouseEvent::NoButton, 0);
    first.setEventType(CGuiEvent::MouseMove);
    EXPECT_TRUE(first.isMouseEvent());
    first.setEventType(CGuiEvent::MouseLeave);
    EXPECT_TRUE(first.isMouseEvent());
    first.accept();
    EXPECT_TRUE(first.isAccepted());
    first.resetAccepted();
    EXPECT_FALSE(first.isAccepted());
}

TEST(GuiEvent, DefaultsOfTouchDragAndPaintEvents)
{
    const CTouchEvent touch;
    EXPECT_EQ(touch.numOfTouches(), 1);
    EXPECT_EQ(touch.pos(), CPointx<int>());
    const CTouchEventScale scale(CPointx<int>(4, 5));
    EXPECT_EQ(scale.eventType(), CGuiEvent::TouchScaleBegan);
    EXPECT_FLOAT_EQ(scale.scaleFactor(), 1.0f);
    EXPECT_EQ(scale.posf(), CPointx<float>(4.0f, 5.0f));

    const CMouseDragEvent drag(CPointx<int>(7, 8), CMouseEvent::LeftButton, 0);
    EXPECT_EQ(drag.eventType(), CGuiEvent::Unknown);
    EXPECT_EQ(drag.startPosition(), CPointx<int>());
    EXPECT_EQ(drag.delta(), CPointx<int>());

    CGraphicContext gc;
    const CPaintEvent paint(gc, CGuiRect(1, 2, 3, 4, 1.0f));
    EXPECT_TRUE(paint.isClipping());
    EXPECT_EQ(paint.batchRenderer(), nullptr);
    EXPECT_EQ(&paint.gc(), &gc);
    EXPECT_EQ(paint.geometry().right(), 3);
}

TEST(GuiEvent, ScaleEventWithAnotherTypeIsReportedAndKept)
{
    GuiTestLog log;
    const CTouchEventScale wrong(CGuiEvent::MouseMove, CPointx<int>(1, 2), 2.0f);
    EXPECT_EQ(wrong.eventType(), CGuiEvent::MouseMove);
    EXPECT_FLOAT_EQ(wrong.scaleFactor(), 2.0f);
    EXPECT_EQ(log.count("Assertion failed: scaleEventType == EventType::TouchScaleBegan"), 1u);

    log.clear();
    const CTouchEventScale right(CGuiEvent::TouchScale, CPointx<int>(1, 2), 0.5f);
    EXPECT_FALSE(log.contains("Assertion failed"));
}

TEST(GuiEvent, QtMouseInputBecomesPhysicalPixelsAndOneButton)
{
    struct Case
    {
        const char* what;
        QPointF local;
        Qt::MouseButton button;
        Qt::MouseButtons held;
        float density;
        CPointx<int> pos;
        CMouseEvent::MouseButtons expected;
    } cases[] = {
        {"right press, halves upward then scaled", QPointF(10.5, 3.4), Qt::RightButton, Qt::RightButton, 2.0f,
         CPointx<int>(22, 6), CMouseEvent::RightButton},
        {"left", QPointF(1.0, 2.0), Qt::LeftButton, Qt::LeftButton, 1.0f, CPointx<int>(1, 2), CMouseEvent::LeftButton},
        {"middle", QPointF(0.0, 0.0), Qt::MiddleButton, Qt::MiddleButton, 1.0f, CPointx<int>(), CMouseEvent::MiddleButton},
        {"no button (a move)", QPointF(5.0, 5.0), Qt::NoButton, Qt::LeftButton, 1.5f, CPointx<int>(7, 7),
         CMouseEvent::NoButton},
        {"another button", QPointF(5.0, 5.0), Qt::BackButton, Qt::BackButton, 1.0f, CPointx<int>(5, 5),
         CMouseEvent::NoButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMouseEvent qt(QEvent::MouseButtonPress, c.local, c.local, c.local, c.button, c.held, Qt::ShiftModifier);
        const CMouseEvent e(&qt, c.density);
        EXPECT_EQ(e.pos(), c.pos);
        EXPECT_EQ(e.mouseButton(), c.expected);
        EXPECT_EQ(e.eventType(), CGuiEvent::Unknown);
        EXPECT_EQ(e.keyModifiers(), 0);
    }
    const CMouseEvent none(static_cast<QMouseEvent*>(nullptr), 2.0f);
    EXPECT_EQ(none.pos(), CPointx<int>());
    EXPECT_EQ(none.mouseButton(), CMouseEvent::NoButton);
}

TEST(GuiEvent, QtWheelStepGoesToTheAxisOfItsOrientation)
{
    const QPointF at(4.0, 6.0);
    QWheelEvent vertical(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    const CWheelEvent v(&vertical, 2.0f);
    EXPECT_FLOAT_EQ(v.deltaY(), 120.0f);
    EXPECT_FLOAT_EQ(v.deltaX(), 0.0f);
    EXPECT_EQ(v.pos(), CPointx<int>(8, 12));
    EXPECT_EQ(v.eventType(), CGuiEvent::Wheel);
    EXPECT_EQ(v.mouseButton(), CMouseEvent::NoButton);

    QWheelEvent horizontal(at, at, QPoint(), QPoint(-120, 0), Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase,
                           false);
    const CWheelEvent h(&horizontal, 1.0f);
    EXPECT_FLOAT_EQ(h.deltaX(), -120.0f);
    EXPECT_FLOAT_EQ(h.deltaY(), 0.0f);
    EXPECT_EQ(h.mouseButton(), CMouseEvent::NoButton);

    const CWheelEvent none(static_cast<QWheelEvent*>(nullptr), 1.0f);
    EXPECT_FLOAT_EQ(none.deltaX(), 0.0f);
    EXPECT_FLOAT_EQ(none.deltaY(), 0.0f);
}

TEST(GuiEvent, RefCastChecksTowardsSubclassesOnly)
{
    CMouseEvent mouse(CPointx<int>(), CMouseEvent::NoButton, 0);
    CMouseDragEvent drag(CPointx<int>(), CMouseEvent::NoButton, 0);
    CGuiEvent* asBase = &mouse;
    EXPECT_EQ((refCast<CGuiEvent, CMouseDragEvent>(asBase)), nullptr);
    EXPECT_EQ((refCast<CGuiEvent, CMouseEvent>(asBase)), &mouse);
    EXPECT_EQ((refCast<CMouseDragEvent, CMouseEvent>(&drag)), &drag);
    EXPECT_EQ((refCast<CGuiEvent, CMouseEvent>(nullptr)), nullptr);
}
