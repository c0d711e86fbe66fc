#pragma once
// CDraw2D: filled and outlined 2D primitives in window pixels (y down), drawn at once through
// the standard programs or added to a batch renderer when one is given.

#include "math/angle.h"
#include "math/point.h"
#include "math/rect.h"
#include "render/cbatchrenderer.h"

#include <functional>
#include <vector>

class CDraw2D
{
public:
    using SEQUENCE = CBatchRenderer::SEQUENCE;

    static SEQUENCE fillRect(CGraphicContext& gc, float x0, float y0, float x1, float y1, const CColorf& color,
                             CBatchRenderer* batch = nullptr);
    static SEQUENCE fillRect(CGraphicContext& gc, const CRectx<int>& rect, const CColorf& color,
                             CBatchRenderer* batch = nullptr);
    static SEQUENCE fillRect(CGraphicContext& gc, const CPointx<float>& p0, const CPointx<float>& p1,
                             const CColorf& color, CBatchRenderer* batch = nullptr);
    static SEQUENCE drawRect(CGraphicContext& gc, const CRectx<int>& rect, const CColorf& color,
                             CBatchRenderer* batch = nullptr);
    static SEQUENCE line(CGraphicContext& gc, float x0, float y0, float x1, float y1, const CColorf& color,
                         CBatchRenderer* batch = nullptr);
    static SEQUENCE fillTriangle(CGraphicContext& gc, const CPointx<int>& p0, const CPointx<int>& p1,
                                 const CPointx<int>& p2, const CColorf& color, CBatchRenderer* batch = nullptr);
    static SEQUENCE circle(CGraphicContext& gc, const CPointx<int>& centre, int radius, const CColorf& color,
                           CBatchRenderer* batch = nullptr);
    static SEQUENCE fillCircle(CGraphicContext& gc, const CPointx<int>& centre, int radius, const CColorf& color,
                               CBatchRenderer* batch = nullptr);
    static SEQUENCE roundRect(CGraphicContext& gc, const CRectx<int>& rect, int radius, const CColorf& color,
                              CBatchRenderer* batch = nullptr);
    static SEQUENCE fillRoundRect(CGraphicContext& gc, const CRectx<int>& rect, int radius, const CColorf& color,
                                  CBatchRenderer* batch = nullptr);
    static void arc(CGraphicContext& gc, const CPointx<int>& centre, float radius, const CAngle& start,
                    const CAngle& sweep, int segments, const CColorf& color, int lineWidth);
    static SEQUENCE drawTexture(CGraphicContext& gc, float x0, float y0, float x1, float y1, const CString& name,
                                CColorf color, CBatchRenderer* batch = nullptr);
    static SEQUENCE drawTexture(CGraphicContext& gc, float x0, float y0, float x1, float y1, unsigned int textureHash,
                                const CColorf& color, CBatchRenderer* batch = nullptr);
    static SEQUENCE drawTexture(CGraphicContext& gc, float x0, float y0, float x1, float y1, unsigned int textureHash,
                                const CRectx<int>& subRect, const CColorf& color, CBatchRenderer* batch = nullptr);
    // The size a texture's coordinates are measured in; `loaded` saves a second look-up.
    static CSizex<int> textureSizeByHash(CGraphicContext& gc, unsigned int textureHash, const CTexture* loaded);

    // Midpoint circle: appends the pixels of each octant to its own list (eight lists).
    static void fillCirclePoints(const CPointx<int>& centre, int radius, std::vector<CVector2<float>>* octants);
    static std::vector<Vertex2D> makeVerticesRoundRect(const CRectx<int>& rect, int radius, const CColorf& color);
    // The corner radius a rounded rectangle is drawn with: between 0 and half its shorter side.
    static int roundRectRadius(const CRectx<int>& rect, int radius);

    // Forms offered to scripts: drawn at once, result discarded.
    static void fillRect_sc(CGraphicContext* gc, float x0, float y0, float x1, float y1, const CColorf& color);
    static void circle_sc(CGraphicContext* gc, int x, int y, int radius, const CColorf& color);
    static void fillCircle_sc(CGraphicContext* gc, int x, int y, int radius, const CColorf& color);

    // The script host, once it exists, passes a registrar that binds one declaration to one
    // native function and answers with the engine's code (negative on failure). Registration
    // stops at the first failure, which is reported as an assertion.
    using ScriptRegistrar = std::function<int(const char* declaration, void (*function)())>;
    static bool registerScriptFunctions(const ScriptRegistrar& registrar);
};
