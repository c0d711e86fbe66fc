#pragma once
// CGeometryDrawer: a widget's vector decoration, an ordered list of primitives (lines,
// circles, discs, rectangles, rounded rectangles) whose coordinates are fractions of the
// widget's size, points or pixels. Their geometry lives in one batch that is rebuilt only
// when the size, the density, the graphic objects or the primitives change.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "math/point.h"
#include "math/rect.h"
#include "text/cstring.h"

#include <memory>

class CPaintEvent;
class CGuiImageSet;
class CGeometryDrawerPrivate;
class TiXmlNode;

class CGeometryDrawer
{
public:
    enum CoordinateType : uint32_t {
        ctPoints = 0,
        ctPixels = 1,
        ctRelative = 2,
    };

    // A length that carries its own coordinate type (a corner radius).
    struct Value
    {
        float value = 0.0f;
        CoordinateType type = ctRelative;
    };

    CGeometryDrawer();
    // Copies the primitives into a private part of its own; nothing is shared.
    CGeometryDrawer(const CGeometryDrawer& other);
    CGeometryDrawer& operator=(const CGeometryDrawer& other);
    ~CGeometryDrawer();

    void clear();
    // Reads primitives from the children of a drawer element ("frame", "state"). With the
    // attribute "mode" "change", a "guiImageSet" child edits the image sets already here
    // instead of adding one.
    void parseXmlParameters(TiXmlNode* node);
    std::size_t numPrimitives() const;

    void addLine(const CPointx<float>& from, const CPointx<float>& to, const CColorf& color, CoordinateType type);
    void addCircle(const CPointx<float>& centre, float radius, const CColorf& color, CoordinateType type);
    void addFillCircle(const CPointx<float>& centre, float radius, const CColorf& color, CoordinateType type);
    void addFillRect(const CRectx<float>& rect, const CColorf& color, CoordinateType type);
    void addRoundRect(const CRectx<float>& rect, const Value& radius, const CColorf& color, CoordinateType type);
    void addFillRoundRect(const CRectx<float>& rect, const Value& radius, const CColorf& color,
                          CoordinateType type);

    // Adds a copy of `set` stretched between the two corners; its redraw requests reach this
    // drawer's signalNeedRedraw.
    void addImageSet(CGuiImageSet& set, const CPointx<float>& topLeft, const CPointx<float>& bottomRight,
                     CoordinateType type);

    void onRender(CPaintEvent* event);
    void onUpdate(float elapsed);
    void onResetAllObjects();
    void onSurfaceSizeChanged();
    void onScreenDensityChanged(float density);
    CSignal<>& signalNeedRedraw();

    // "points"/"pt", "pixels"/"px", anything else relative.
    CoordinateType CString2CoordinateType(const CString& text) const;
    // A numeric expression, optionally followed by a space and a unit word.
    Value CString2Value(const CString& text) const;

private:
    std::shared_ptr<CGeometryDrawerPrivate> d;
};
