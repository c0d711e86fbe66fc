#include "render/cbatchrenderer.h"

#include "font/cache/cfontcache.h"
#include "texturesystem/ctexturesystem.h"

#include <algorithm>

CTexture CBatchRenderer::textureByHash(CGraphicContext& gc, uint32_t hash)
{
    // Glyph atlases live in the context's glyph cache.
    CTexture atlas = gc.fontCache().atlasByHash(hash);
    if (atlas.isValid())
        return atlas;
    return gc.textureSystem().textureByHash(gc, hash);
}

CBatchRenderer::GEOMETRY& CBatchRenderer::geometryFor(uint32_t textureHash, CGraphicContext::PrimitiveType type)
{
    return m_geometry[KEY {textureHash, type}];
}

const CBatchRenderer::GEOMETRY* CBatchRenderer::findGeometry(const KEY& key) const
{
    auto it = m_geometry.find(key);
    return it == m_geometry.end() ? nullptr : &it->second;
}

CBatchRenderer::SEQUENCE CBatchRenderer::addGeometry(uint32_t textureHash, CGraphicContext::PrimitiveType type,
                                                     const Vertex2D* vertices, size_t count, bool normalised)
{
    if (!vertices || count == 0)
        return invalidSequence();
    GEOMETRY& geometry = geometryFor(textureHash, type);
    SEQUENCE sequence;
    sequence.key = KEY {textureHash, type};
    sequence.start = geometry.vertices.size();
    sequence.count = count;
    // Room grows geometrically: an exact reserve per call would copy the whole list again
    // for every small piece (text adds one quad at a time).
    if (geometry.vertices.capacity() < geometry.vertices.size() + count)
        geometry.vertices.reserve(std::max(geometry.vertices.size() + count, 2 * geometry.vertices.capacity()));
    for (size_t i = 0; i < count; ++i) {
        Vertex2D vertex;
        vertex.position = vertices[i].position;
        vertex.color = vertices[i].color;
        vertex.texCoord = vertices[i].texCoord;
        vertex.normalized = normalised;
        geometry.vertices.push_back(vertex);
    }
    return sequence;
}

CBatchRenderer::SEQUENCE CBatchRenderer::addIndices(uint32_t textureHash, CGraphicContext::PrimitiveType type,
                                                    const uint32_t* indices, size_t count, size_t offset)
{
    if (!indices || count == 0)
        return invalidSequence();
    GEOMETRY& geometry = geometryFor(textureHash, type);
    SEQUENCE sequence;
    sequence.key = KEY {textureHash, type};
    sequence.start = geometry.indices.size();
    sequence.count = count;
    if (geometry.indices.capacity() < geometry.indices.size() + count)
        geometry.indices.reserve(std::max(geometry.indices.size() + count, 2 * geometry.indices.capacity()));
    for (size_t i = 0; i < count; ++i)
        geometry.indices.push_back(uint32_t(indices[i] + offset));
    return sequence;
}

CBatchRenderer::SEQUENCE CBatchRenderer::addGeometryWithoutIndices(uint32_t textureHash,
                                                                   CGraphicContext::PrimitiveType type,
                                                                   const Vertex2D* vertices, size_t count,
                                                                   bool normalised)
{
    if (!vertices || count == 0)
        return invalidSequence();
    const size_t base = numVertices(textureHash, type);
    addGeometry(textureHash, type, vertices, count, normalised);
    std::vector<uint32_t> indices(count);
    for (size_t i = 0; i < count; ++i)
        indices[i] = uint32_t(base + i);
    return addIndices(textureHash, type, indices.data(), count, 0);
}

size_t CBatchRenderer::numVertices(uint32_t textureHash, CGraphicContext::PrimitiveType type) const
{
    const GEOMETRY* geometry = findGeometry(KEY {textureHash, type});
    return geometry ? geometry->vertices.size() : 0;
}

size_t CBatchRenderer::numIndices(uint32_t textureHash, CGraphicContext::PrimitiveType type) const
{
    const GEOMETRY* geometry = findGeometry(KEY {textureHash, type});
    return geometry ? geometry->indices.size() : 0;
}

bool CBatchRenderer::geometryTypeByOrd(size_t ordinal, uint32_t& textureHash,
                                       CGraphicContext::PrimitiveType& type) const
{
    if (ordinal >= m_geometry.size())
        return false;
    auto it = m_geometry.begin();
    std::advance(it, ordinal);
    textureHash = it->first.textureHash;
    type = it->first.type;
    return true;
}

void CBatchRenderer::clear()
{
    m_geometry.clear();
    resetBuffers();
}

void CBatchRenderer::resetBuffers()
{
    m_vertexArray = CVertexArray();
    m_vertexBuffer = CVertexBuffer();
    m_indexBuffer = CVertexBuffer();
    m_vertices.clear();
    m_indices.clear();
}

bool CBatchRenderer::isCreatedBuffers() const
{
    return m_vertexArray.isValid() || m_vertexBuffer.isValid() || m_indexBuffer.isValid() || !m_vertices.empty()
           || !m_indices.empty();
}

void CBatchRenderer::normailizeCoordValue(Vertex2D* vertices, size_t count, const CVector2<float>& size)
{
    const float w = size.x;
    const float h = size.y;
    for (size_t i = 0; i < count; ++i) {
        Vertex2D& vertex = vertices[i];
        if (vertex.normalized)
            continue;
        if (w != 0.0f && h != 0.0f) {
            const float sx = w > h ? 1.0f : w / h;
            const float sy = w > h ? h / w : 1.0f;
            vertex.position.x *= sx / w;
            vertex.position.y *= sy / h;
        }
        vertex.normalized = true;
    }
}

void CBatchRenderer::setArrayOver(CPrimitivesArray& array, const std::vector<Vertex2D>& vertices,
                                  const std::vector<uint32_t>* indices)
{
    array.clear();
    if (vertices.empty())
        return;
    const int stride = int(sizeof(Vertex2D));
    array.setAttribute(aiPosition, 2, vdtFloat, stride, &vertices[0].position);
    array.setAttribute(aiColor, 4, vdtFloat, stride, &vertices[0].color);
    array.setAttribute(aiTexCoord, 2, vdtFloat, stride, &vertices[0].texCoord);
    if (indices && !indices->empty())
        array.setAttribute(aiIndices, 1, vdtUnsignedInt, 0, indices->data());
}

void CBatchRenderer::makeBuffers(CGraphicContext& gc)
{
    if (!gc.isValid())
        return;
    std::vector<Vertex2D> vertices;
    std::vector<uint32_t> indices;
    for (auto& [key, geometry] : m_geometry) {
        if (geometry.vertices.empty())
            continue;
        geometry.indexOffset = indices.size();
        const uint32_t base = uint32_t(vertices.size());
        vertices.insert(vertices.end(), geometry.vertices.begin(), geometry.vertices.end());
        if (!geometry.indices.empty()) {
            for (uint32_t index : geometry.indices)
                indices.push_back(index + base);
        } else {
            for (size_t i = 0; i < geometry.vertices.size(); ++i)
                indices.push_back(uint32_t(base + i));
        }
    }
    const CSizex<float> size = gc.windowSize();
    normailizeCoordValue(vertices.data(), vertices.size(), CVector2<float>(size.width(), size.height()));

    resetBuffers();
    if (gc.isSupportedVertexBuffer() && gc.isSupportedVertexArray()) {
        m_vertexArray = CVertexArray(gc);
        m_vertexArray.bind();
        m_vertexBuffer = CVertexBuffer(gc, CVertexBuffer::btArray);
        m_vertexBuffer.bind();
        m_vertexBuffer.setBufferData(vertices.data(), vertices.size() * sizeof(Vertex2D), true);
        const uint32_t stride = sizeof(Vertex2D);
        const uint32_t offsets[3] = {offsetof(Vertex2D, position), offsetof(Vertex2D, color),
                                     offsetof(Vertex2D, texCoord)};
        const size_t sizes[3] = {2, 4, 2};
        for (uint32_t location = 0; location < 3; ++location) {
            m_vertexBuffer.enableVertexAttribute(location);
            m_vertexBuffer.setVertexAttributeData(location, sizes[location], vdtFloat, true, stride,
                                                  offsets[location]);
        }
        m_vertexBuffer.unbind();
        m_indexBuffer = CVertexBuffer(gc, CVertexBuffer::btElementArray);
        m_indexBuffer.bind();
        m_indexBuffer.setBufferData(indices.data(), indices.size() * sizeof(uint32_t), true);
        m_indexBuffer.setIndexDataType(vdtUnsignedInt);
        m_indexBuffer.unbind();
        m_vertexArray.unbind();
        m_gpuBuffers = true;
    } else {
        m_vertices = std::move(vertices);
        m_indices = std::move(indices);
        m_primitivesArray = CPrimitivesArray();
        setArrayOver(m_primitivesArray, m_vertices, &m_indices);
        m_gpuBuffers = false;
    }
}

void CBatchRenderer::bind(CGraphicContext& gc)
{
    if (m_geometry.empty() || !gc.isValid())
        return;
    if (m_gpuBuffers) {
        m_vertexArray.bind();
        m_vertexBuffer.bind();
        m_indexBuffer.bind();
        gc.setCurrentVertexBuffer(m_vertexBuffer);
        gc.setCurrentVertexBuffer(m_indexBuffer);
    } else {
        gc.setPrimitivesArray(m_primitivesArray);
    }
}

void CBatchRenderer::unbind(CGraphicContext& gc)
{
    if (!gc.isValid())
        return;
    if (m_gpuBuffers) {
        gc.resetVertexBuffer(m_indexBuffer);
        gc.resetVertexBuffer(m_vertexBuffer);
        m_vertexArray.unbind();
        m_vertexBuffer.unbind();
        m_indexBuffer.unbind();
    } else {
        gc.resetPrimitivesArray();
    }
}

void CBatchRenderer::drawSequence(CGraphicContext& gc, const SEQUENCE& sequence)
{
    const GEOMETRY* geometry = findGeometry(sequence.key);
    if (!geometry || !sequence.isValid())
        return;
    gc.drawPrimitives(sequence.key.type, int(sequence.start + geometry->indexOffset), int(sequence.count));
    for (const SEQUENCE& child : sequence.children)
        drawSequence(gc, child);
}

void CBatchRenderer::renderGeometry(CGraphicContext& gc, const SEQUENCE& sequence)
{
    if (gc.isValid())
        drawSequence(gc, sequence);
}

void CBatchRenderer::renderGeometry(CGraphicContext& gc, const std::vector<SEQUENCE>& sequences)
{
    if (!gc.isValid())
        return;
    std::vector<SEQUENCE> whole;
    const std::vector<SEQUENCE>* list = &sequences;
    if (sequences.empty()) {
        for (const auto& [key, geometry] : m_geometry) {
            SEQUENCE sequence;
            sequence.key = key;
            sequence.start = 0;
            sequence.count = geometry.indices.empty() ? geometry.vertices.size() : geometry.indices.size();
            whole.push_back(sequence);
        }
        list = &whole;
    }
    bool textureProgram = false;
    if (!m_customShader) {
        gc.setStandardProgram(CGraphicContext::spTexture);
        textureProgram = true;
    }
    uint32_t lastHash = 0;
    for (const SEQUENCE& sequence : *list) {
        if (!m_customShader) {
            if (sequence.key.textureHash == 0) {
                gc.resetTexture(0);
                lastHash = 0;
                if (textureProgram) {
                    gc.setStandardProgram(CGraphicContext::spColor);
                    textureProgram = false;
                }
            } else {
                if (!textureProgram) {
                    gc.setStandardProgram(CGraphicContext::spTexture);
                    textureProgram = true;
                }
                if (sequence.key.textureHash != lastHash) {
                    gc.setTexture(0, textureByHash(gc, sequence.key.textureHash));
                    lastHash = sequence.key.textureHash;
                }
            }
        }
        drawSequence(gc, sequence);
    }
    if (lastHash != 0)
        gc.resetTexture(0);
}

void CBatchRenderer::renderGeometryThrowPrimitivesArray(CGraphicContext& gc, uint32_t textureHash,
                                                        CGraphicContext::PrimitiveType type, bool normalise)
{
    const GEOMETRY* geometry = findGeometry(KEY {textureHash, type});
    if (!geometry || !gc.isValid())
        return;
    std::vector<Vertex2D> vertices = geometry->vertices;
    if (normalise) {
        const CSizex<float> size = gc.windowSize();
        normailizeCoordValue(vertices.data(), vertices.size(), CVector2<float>(size.width(), size.height()));
    }
    CPrimitivesArray array;
    setArrayOver(array, vertices, &geometry->indices);
    if (textureHash != 0) {
        gc.setStandardProgram(CGraphicContext::spTexture);
        gc.setTexture(0, textureByHash(gc, textureHash));
    } else {
        gc.setStandardProgram(CGraphicContext::spColor);
        gc.resetTexture(0);
    }
    gc.setPrimitivesArray(array);
    gc.drawPrimitives(type, 0, int(geometry->indices.empty() ? vertices.size() : geometry->indices.size()));
    gc.resetPrimitivesArray();
    if (textureHash != 0)
        gc.resetTexture(0);
}

CPrimitivesArray CBatchRenderer::makePrimitivesForGeometry(uint32_t textureHash,
                                                           CGraphicContext::PrimitiveType type) const
{
    CPrimitivesArray array;
    if (const GEOMETRY* geometry = findGeometry(KEY {textureHash, type}))
        setArrayOver(array, geometry->vertices, &geometry->indices);
    return array;
}
