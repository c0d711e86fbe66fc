#include "common/cgeometrydrawer.h"

#include "2d/cdraw2d.h"
#include "common/cguicreator.h"
#include "common/cguiimageset.h"
#include "core/assertfunction.h"
#include "core/cexpressionparser.h"
#include "events/cpaintevent.h"
#include "events/cupdateevent.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"
#include "widgets/cguigeometry.h"

#include <tinyxml.h>

#include <vector>

class CGeometryDrawerPrivate
{
public:
    using Self = std::shared_ptr<CGeometryDrawerPrivate>;

    struct PRIMITIVE
    {
        virtual ~PRIMITIVE() = default;
        virtual void prepareBuffer(CPaintEvent* event, const Self& drawer) = 0;
        virtual void render(CPaintEvent* event, const Self& drawer)
        {
            if (event && drawer)
                drawer->m_batch.renderGeometry(event->gc(), m_sequence);
        }
        virtual void onUpdate(float) {}
        virtual std::shared_ptr<PRIMITIVE> makeCopy() const = 0;
        // Binds a primitive to the drawer that holds it (copies are bound to their new drawer).
        virtual void bindTo(const Self&) {}

        CColorf m_color {0.0f, 0.0f, 0.0f, 0.0f};
        CGeometryDrawer::CoordinateType m_coordinateType = CGeometryDrawer::ctRelative;
        CBatchRenderer::SEQUENCE m_sequence;
    };

    // One class per shape; `Build` turns the primitive into its batch geometry.
    template <class Shape>
    struct Primitive : PRIMITIVE
    {
        Shape shape;
        void prepareBuffer(CPaintEvent* event, const Self& drawer) override
        {
            if (event && drawer)
                m_sequence = shape.build(*this, event, *drawer);
        }
        std::shared_ptr<PRIMITIVE> makeCopy() const override
        {
            auto copy = std::make_shared<Primitive>();
            copy->shape = shape;
            copy->m_color = m_color;
            copy->m_coordinateType = m_coordinateType;
            return copy;
        }
    };

    // A textured image set between two corners; the set keeps its own sequences.
    struct ImageSetPrimitive : PRIMITIVE
    {
        std::weak_ptr<CGeometryDrawerPrivate> m_drawer;
        CPointx<float> m_topLeft;
        CPointx<float> m_bottomRight {1.0f, 1.0f};
        CGuiImageSet m_imageSet;
        CSlot m_imageSetSlot;

        CGuiRect pixelRect(const CPaintEvent* event, const CGeometryDrawerPrivate& d) const
        {
            const CPointx<float> a = d.recalcPoint(event, m_topLeft, m_coordinateType);
            const CPointx<float> b = d.recalcPoint(event, m_bottomRight, m_coordinateType);
            return CGuiRect(int(a.x), int(a.y), int(b.x), int(b.y), d.m_density);
        }
        void prepareBuffer(CPaintEvent* event, const Self& drawer) override
        {
            if (event && drawer)
                m_imageSet.onMakeBatchBuffer(event->gc(), drawer->m_batch, pixelRect(event, *drawer));
        }
        void render(CPaintEvent* event, const Self& drawer) override
        {
            if (!event || !drawer)
                return;
            CPaintEvent own(event->gc(), pixelRect(event, *drawer), &drawer->m_batch);
            m_imageSet.onRender(&own);
            event->gc().setStandardProgram(CGraphicContext::spColor);
        }
        void onUpdate(float elapsed) override
        {
            CUpdateEvent e(elapsed);
            m_imageSet.onUpdate(&e);
        }
        std::shared_ptr<PRIMITIVE> makeCopy() const override
        {
            auto copy = std::make_shared<ImageSetPrimitive>();
            copy->m_imageSet = m_imageSet;
            copy->m_topLeft = m_topLeft;
            copy->m_bottomRight = m_bottomRight;
            copy->m_color = m_color;
            copy->m_coordinateType = m_coordinateType;
            return copy;
        }
        // Redraw requests go to the drawer that holds this primitive, and only while it
        // lives. They arrive once per frame change, so they are not logged.
        void bindTo(const Self& drawer) override
        {
            m_drawer = drawer;
            std::weak_ptr<CGeometryDrawerPrivate> weak = drawer;
            m_imageSetSlot = CSlot(m_imageSet.signalNeedRedraw().connect([weak] {
                if (const Self d = weak.lock())
                    d->m_signalNeedRedraw.invoke();
            }));
        }
    };

    CPointx<float> recalcPoint(const CPaintEvent* event, const CPointx<float>& p, CGeometryDrawer::CoordinateType type) const
    {
        const CGuiSize size = event->geometry().size();
        switch (type) {
        case CGeometryDrawer::ctRelative:
            return {p.x * float(size.width()), p.y * float(size.height())};
        case CGeometryDrawer::ctPixels:
            return p;
        case CGeometryDrawer::ctPoints:
            return {p.x * m_density, p.y * m_density};
        }
        triggerAssertion_u("Unhandled CGeometryDrawer::CoordinateType value",
                           QR_ASSERT_FUNCTION, "src/common/cgeometrydrawer",
                           __LINE__);
        return {0.0f, 0.0f};
    }

    float recalcLength(const CPaintEvent* event, float r, CGeometryDrawer::CoordinateType type) const
    {
        const CGuiSize size = event->geometry().size();
        switch (type) {
        case CGeometryDrawer::ctRelative:
            return r * float(std::min(size.width(), size.height()));
        case CGeometryDrawer::ctPixels:
            return r;
        case CGeometryDrawer::ctPoints:
            return r * m_density;
        }
        triggerAssertion_u("Unhandled CGeometryDrawer::CoordinateType value",
                           QR_ASSERT_FUNCTION, "src/common/cgeometrydrawer",
                           __LINE__);
        return 0.0f;
    }

    CRectx<int> recalcRect(const CPaintEvent* event, const CRectx<float>& r, CGeometryDrawer::CoordinateType type) const
    {
        const CPointx<float> a = recalcPoint(event, {r.left, r.top}, type);
        const CPointx<float> b = recalcPoint(event, {r.right, r.bottom}, type);
        return {int(a.x), int(b.x), int(a.y), int(b.y)};
    }

    struct Line
    {
        CPointx<float> from, to;
        CBatchRenderer::SEQUENCE build(const PRIMITIVE& p, CPaintEvent* e, CGeometryDrawerPrivate& d) const
        {
            const CPointx<float> a = d.recalcPoint(e, from, p.m_coordinateType);
            const CPointx<float> b = d.recalcPoint(e, to, p.m_coordinateType);
            return CDraw2D::line(e->gc(), a.x, a.y, b.x, b.y, p.m_color, &d.m_batch);
        }
    };
    template <bool Filled>
    struct Circle
    {
        CPointx<float> centre;
        float radius = 0.0f;
        CBatchRenderer::SEQUENCE build(const PRIMITIVE& p, CPaintEvent* e, CGeometryDrawerPrivate& d) const
        {
            const CPointx<float> c = d.recalcPoint(e, centre, p.m_coordinateType);
            const int r = int(d.recalcLength(e, radius, p.m_coordinateType));
            const CPointx<int> ci(int(c.x), int(c.y));
            return Filled ? CDraw2D::fillCircle(e->gc(), ci, r, p.m_color, &d.m_batch)
                          : CDraw2D::circle(e->gc(), ci, r, p.m_color, &d.m_batch);
        }
    };
    struct FillRect
    {
        CRectx<float> rect;
        CBatchRenderer::SEQUENCE build(const PRIMITIVE& p, CPaintEvent* e, CGeometryDrawerPrivate& d) const
        {
            return CDraw2D::fillRect(e->gc(), d.recalcRect(e, rect, p.m_coordinateType), p.m_color, &d.m_batch);
        }
    };
    template <bool Filled>
    struct RoundRect
    {
        CRectx<float> rect;
        CGeometryDrawer::Value radius;
        CBatchRenderer::SEQUENCE build(const PRIMITIVE& p, CPaintEvent* e, CGeometryDrawerPrivate& d) const
        {
            const CRectx<int> r = d.recalcRect(e, rect, p.m_coordinateType);
            // The radius follows its own unit, not the primitive's.
            const int rad = int(d.recalcLength(e, radius.value, radius.type));
            return Filled ? CDraw2D::fillRoundRect(e->gc(), r, rad, p.m_color, &d.m_batch)
                          : CDraw2D::roundRect(e->gc(), r, rad, p.m_color, &d.m_batch);
        }
    };

    template <class Shape>
    void add(const Shape& shape, const CColorf& color, CGeometryDrawer::CoordinateType type)
    {
        auto primitive = std::make_shared<Primitive<Shape>>();
        primitive->shape = shape;
        primitive->m_color = color;
        primitive->m_coordinateType = type;
        m_primitives.push_back(primitive);
        // A new primitive is drawn at the next frame, not after some unrelated rebuild.
        m_needRebuild = true;
    }

    std::vector<std::shared_ptr<PRIMITIVE>> m_primitives;
    CGuiSize m_cachedSize {0.0f, 0.0f, 1.0f};
    CBatchRenderer m_batch;
    bool m_needRebuild = false;
    float m_density = 1.0f;
    CSignal<> m_signalNeedRedraw;
};

CGeometryDrawer::CGeometryDrawer() : d(std::make_shared<CGeometryDrawerPrivate>()) {}

CGeometryDrawer::CGeometryDrawer(const CGeometryDrawer& other) : CGeometryDrawer()
{
    *this = other;
}

CGeometryDrawer& CGeometryDrawer::operator=(const CGeometryDrawer& other)
{
    if (this == &other)
        return *this;
    d->m_primitives.clear();
    d->m_cachedSize = CGuiSize(-1.0f, -1.0f, d->m_density);
    for (const auto& primitive : other.d->m_primitives) {
        d->m_primitives.push_back(primitive->makeCopy());
        d->m_primitives.back()->bindTo(d);
    }
    return *this;
}

CGeometryDrawer::~CGeometryDrawer() = default;

void CGeometryDrawer::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    const bool changeMode = xmlAttribute(node->ToElement(), "mode") == CString("change");
    CGuiCreator::childrenEnumerator(node, [&](TiXmlNode* child) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            return;
        // A pair is read only when both of its attributes are there.
        const auto point = [&](const char* xName, const char* yName, CPointx<float> fallback) {
            const CString x = xmlAttribute(element, xName);
            const CString y = xmlAttribute(element, yName);
            if (x.isEmpty() || y.isEmpty())
                return fallback;
            return CPointx<float>(float(CExpressionParser::parseNumericalExpression(x, nullptr)),
                                  float(CExpressionParser::parseNumericalExpression(y, nullptr)));
        };
        const CPointx<float> topLeft = point("left", "top", CPointx<float>(0.0f, 0.0f));
        const CPointx<float> bottomRight = point("right", "bottom", CPointx<float>(1.0f, 1.0f));
        const CPointx<float> centre = point("x", "y", CPointx<float>(0.0f, 0.0f));
        const CoordinateType type = CString2CoordinateType(xmlAttribute(element, "coordinateType"));
        CColorf color(0.0f, 0.0f, 0.0f, 0.0f);
        for (const TiXmlElement* c = element->FirstChildElement("color"); c; c = c->NextSiblingElement("color"))
            color = CGuiCreator::parseColorElem(c);
        const CRectx<float> rect(topLeft.x, bottomRight.x, topLeft.y, bottomRight.y);

        const char* value = child->Value();
        const CString name(value ? value : "");
        if (name == CString("clear")) {
            clear();
        } else if (name == CString("guiImageSet")) {
            if (!changeMode) {
                CGuiImageSet set;
                set.parseParameters(child);
                addImageSet(set, topLeft, bottomRight, type);
                return;
            }
            // Every image set of the drawer ends with the last one's settings, edited by
            // what the element names.
            CGuiImageSet working;
            bool any = false;
            for (const auto& primitive : d->m_primitives)
                if (const auto* imageSet = dynamic_cast<CGeometryDrawerPrivate::ImageSetPrimitive*>(primitive.get())) {
                    working = imageSet->m_imageSet;
                    any = true;
                }
            if (!any)
                return;
            working.parseParameters(child);
            for (const auto& primitive : d->m_primitives)
                if (auto* imageSet = dynamic_cast<CGeometryDrawerPrivate::ImageSetPrimitive*>(primitive.get()))
                    imageSet->m_imageSet = working;
            d->m_needRebuild = true;
        } else if (name == CString("line")) {
            addLine(topLeft, bottomRight, color, type);
        } else if (name == CString("circle") || name == CString("fill_circle")) {
            bool ok = false;
            const double radius = xmlAttribute(element, "radius").toDouble(&ok);
            if (!ok)
                return;
            if (name == CString("circle"))
                addCircle(centre, float(radius), color, type);
            else
                addFillCircle(centre, float(radius), color, type);
        } else if (name == CString("fill_rect")) {
            addFillRect(rect, color, type);
        } else if (name == CString("round_rect")) {
            addRoundRect(rect, CString2Value(xmlAttribute(element, "radius")), color, type);
        } else if (name == CString("fill_round_rect")) {
            addFillRoundRect(rect, CString2Value(xmlAttribute(element, "radius")), color, type);
        } else {
            CGuiCreator::reportUnknownElement(child, "geometry drawer");
        }
    });
}

void CGeometryDrawer::clear()
{
    d->m_primitives.clear();
    d->m_cachedSize = CGuiSize(-1.0f, -1.0f, d->m_density);
}

std::size_t CGeometryDrawer::numPrimitives() const
{
    return d->m_primitives.size();
}

void CGeometryDrawer::addLine(const CPointx<float>& from, const CPointx<float>& to, const CColorf& color,
                              CoordinateType type)
{
    d->add(CGeometryDrawerPrivate::Line {from, to}, color, type);
}

void CGeometryDrawer::addCircle(const CPointx<float>& centre, float radius, const CColorf& color, CoordinateType type)
{
    d->add(CGeometryDrawerPrivate::Circle<false> {centre, radius}, color, type);
}

void CGeometryDrawer::addFillCircle(const CPointx<float>& centre, float radius, const CColorf& color,
                                    CoordinateType type)
{
    d->add(CGeometryDrawerPrivate::Circle<true> {centre, radius}, color, type);
}

void CGeometryDrawer::addFillRect(const CRectx<float>& rect, const CColorf& color, CoordinateType type)
{
    d->add(CGeometryDrawerPrivate::FillRect {rect}, color, type);
}

void CGeometryDrawer::addRoundRect(const CRectx<float>& rect, const Value& radius, const CColorf& color,
                                   CoordinateType type)
{
    d->add(CGeometryDrawerPrivate::RoundRect<false> {rect, radius}, color, type);
}

void CGeometryDrawer::addFillRoundRect(const CRectx<float>& rect, const Value& radius, const CColorf& color,
                                       CoordinateType type)
{
    d->add(CGeometryDrawerPrivate::RoundRect<true> {rect, radius}, color, type);
}

void CGeometryDrawer::addImageSet(CGuiImageSet& set, const CPointx<float>& topLeft,
                                  const CPointx<float>& bottomRight, CoordinateType type)
{
    auto primitive = std::make_shared<CGeometryDrawerPrivate::ImageSetPrimitive>();
    primitive->m_imageSet = set;
    primitive->m_topLeft = topLeft;
    primitive->m_bottomRight = bottomRight;
    primitive->m_coordinateType = type;
    primitive->bindTo(d);
    d->m_primitives.push_back(primitive);
    d->m_needRebuild = true;
}

void CGeometryDrawer::onRender(CPaintEvent* event)
{
    if (!event || d->m_primitives.empty())
        return;
    CGraphicContext& gc = event->gc();
    const CGuiSize size = event->geometry().size();
    if (size.unitsWidth() != d->m_cachedSize.unitsWidth() || size.unitsHeight() != d->m_cachedSize.unitsHeight()
        || d->m_needRebuild) {
        d->m_needRebuild = false;
        d->m_batch.clear();
        for (const auto& primitive : d->m_primitives)
            primitive->prepareBuffer(event, d);
        d->m_batch.makeBuffers(gc);
        d->m_cachedSize = size;
    }
    gc.setStandardProgram(CGraphicContext::spColor);
    d->m_batch.bind(gc);
    for (const auto& primitive : d->m_primitives)
        primitive->render(event, d);
    d->m_batch.unbind(gc);
}

void CGeometryDrawer::onUpdate(float elapsed)
{
    for (const auto& primitive : d->m_primitives)
        primitive->onUpdate(elapsed);
}

void CGeometryDrawer::onResetAllObjects()
{
    d->m_batch.clear();
    d->m_needRebuild = true;
}

void CGeometryDrawer::onSurfaceSizeChanged()
{
    d->m_needRebuild = true;
}

void CGeometryDrawer::onScreenDensityChanged(float density)
{
    d->m_density = density;
    d->m_needRebuild = true;
}

CSignal<>& CGeometryDrawer::signalNeedRedraw()
{
    return d->m_signalNeedRedraw;
}

CGeometryDrawer::CoordinateType CGeometryDrawer::CString2CoordinateType(const CString& text) const
{
    if (text == CString("points") || text == CString("pt"))
        return ctPoints;
    if (text == CString("pixels") || text == CString("px"))
        return ctPixels;
    return ctRelative;
}

CGeometryDrawer::Value CGeometryDrawer::CString2Value(const CString& text) const
{
    if (text.isEmpty())
        return {};
    const std::string s = text.toStdString();
    const std::size_t space = s.rfind(' ');
    CoordinateType unit = ctRelative;
    std::string number = s;
    if (space != std::string::npos) {
        unit = CString2CoordinateType(CString(s.substr(space + 1).c_str()));
        number = s.substr(0, space);
    }
    bool ok = false;
    const double value = CExpressionParser::parseNumericalExpression(CString(number.c_str()), &ok);
    if (!ok)
        return {};
    return {float(value), unit};
}
