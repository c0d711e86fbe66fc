#pragma once
// CBatchRenderer: 2D geometry filed by (texture, primitive type), drawn from one vertex
// buffer and one 32-bit index buffer (or one primitives array without buffer objects).

#include "common/ccolor.h"
#include "math/vector3.h"
#include "render/cgpuobjects.h"
#include "render/cgraphiccontext.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <vector>

// The 2D vertex, also the GPU layout (stride 48).
struct Vertex2D
{
    CVector2<float> position {0.0f, 0.0f};
    uint8_t unused0[8] = {};
    CColorf color;
    CVector2<float> texCoord {0.0f, 0.0f};
    bool normalized = false;
    uint8_t unused1[7] = {};
};

class CBatchRenderer
{
public:
    struct KEY
    {
        uint32_t textureHash = 0;
        CGraphicContext::PrimitiveType type = CGraphicContext::ptLines;
        bool operator<(const KEY& other) const
        {
            return textureHash != other.textureHash ? textureHash < other.textureHash : type < other.type;
        }
        bool operator==(const KEY& other) const { return textureHash == other.textureHash && type == other.type; }
    };

    struct SEQUENCE
    {
        KEY key;
        uint64_t start = std::numeric_limits<uint64_t>::max();
        uint64_t count = std::numeric_limits<uint64_t>::max();
        std::vector<SEQUENCE> children;

        bool isValid() const { return start != std::numeric_limits<uint64_t>::max(); }
    };

    struct GEOMETRY
    {
        std::vector<Vertex2D> vertices;
        std::vector<uint32_t> indices;
        uint64_t indexOffset = 0;
    };

    // Finds the texture filed under a name hash: a glyph atlas of the context's glyph cache,
    // else a texture of its texture system; an empty texture when neither has it.
    static CTexture textureByHash(CGraphicContext& gc, uint32_t hash);

    CBatchRenderer() = default;

    bool isEmpty() const { return m_geometry.empty(); }
    SEQUENCE addGeometry(uint32_t textureHash, CGraphicContext::PrimitiveType type, const Vertex2D* vertices,
                         size_t count, bool normalised);
    SEQUENCE addIndices(uint32_t textureHash, CGraphicContext::PrimitiveType type, const uint32_t* indices,
                        size_t count, size_t offset);
    SEQUENCE addGeometryWithoutIndices(uint32_t textureHash, CGraphicContext::PrimitiveType type,
                                       const Vertex2D* vertices, size_t count, bool normalised);
    size_t numVertices(uint32_t textureHash, CGraphicContext::PrimitiveType type) const;
    size_t numIndices(uint32_t textureHash, CGraphicContext::PrimitiveType type) const;
    size_t numGeometry() const { return m_geometry.size(); }
    // The filed geometry of one key, or null; valid until the geometry changes.
    const GEOMETRY* geometry(const KEY& key) const { return findGeometry(key); }
    bool geometryTypeByOrd(size_t ordinal, uint32_t& textureHash, CGraphicContext::PrimitiveType& type) const;

    void clear();
    void resetBuffers();
    void makeBuffers(CGraphicContext& gc);
    bool isCreatedBuffers() const;
    bool isUsingGpuBuffers() const { return m_gpuBuffers; }
    void bind(CGraphicContext& gc);
    void unbind(CGraphicContext& gc);
    void renderGeometry(CGraphicContext& gc, const std::vector<SEQUENCE>& sequences);
    void renderGeometry(CGraphicContext& gc, const SEQUENCE& sequence);
    void renderGeometryThrowPrimitivesArray(CGraphicContext& gc, uint32_t textureHash,
                                            CGraphicContext::PrimitiveType type, bool normalise);
    static void normailizeCoordValue(Vertex2D* vertices, size_t count, const CVector2<float>& size);
    void useCustomShader(bool use) { m_customShader = use; }
    bool isUsingCustomProgram() const { return m_customShader; }
    // The attributes point into this renderer's filed vertices: valid until the geometry changes.
    CPrimitivesArray makePrimitivesForGeometry(uint32_t textureHash, CGraphicContext::PrimitiveType type) const;

    static SEQUENCE invalidSequence() { return SEQUENCE(); }

private:
    GEOMETRY& geometryFor(uint32_t textureHash, CGraphicContext::PrimitiveType type);
    const GEOMETRY* findGeometry(const KEY& key) const;
    void drawSequence(CGraphicContext& gc, const SEQUENCE& sequence);
    static void setArrayOver(CPrimitivesArray& array, const std::vector<Vertex2D>& vertices,
                             const std::vector<uint32_t>* indices);

    std::map<KEY, GEOMETRY> m_geometry;
    CVertexBuffer m_vertexBuffer;
    CVertexBuffer m_indexBuffer;
    CVertexArray m_vertexArray;
    bool m_gpuBuffers = false;
    bool m_customShader = false;
    std::vector<Vertex2D> m_vertices;
    std::vector<uint32_t> m_indices;
    CPrimitivesArray m_primitivesArray;
};

static_assert(sizeof(Vertex2D) == 48, "Vertex2D is the 48-byte GPU vertex");
static_assert(offsetof(Vertex2D, color) == 16 && offsetof(Vertex2D, texCoord) == 32
                  && offsetof(Vertex2D, normalized) == 40,
              "Vertex2D field offsets are the GPU layout");
