#include "view/cpbv_uisequences.h"

#include "math/vector4.h"

#include <algorithm>
#include <mutex>

namespace {

using Type = CGraphicContext::PrimitiveType;

// The list form of a primitive kind: pieces of many tiles in one draw call must not join.
Type listType(Type type)
{
    switch (type) {
    case CGraphicContext::ptLineStrip:
    case CGraphicContext::ptLineLoop:
        return CGraphicContext::ptLines;
    case CGraphicContext::ptTriangleStrip:
    case CGraphicContext::ptTriangleFan:
        return CGraphicContext::ptTriangles;
    default:
        return type;
    }
}

// The vertices of one drawn piece, as a list of separate lines or triangles.
std::vector<Vertex2D> asList(Type type, const std::vector<Vertex2D>& v)
{
    std::vector<Vertex2D> out;
    const size_t n = v.size();
    switch (type) {
    case CGraphicContext::ptLineStrip:
    case CGraphicContext::ptLineLoop:
        for (size_t i = 0; i + 1 < n; ++i) {
            out.push_back(v[i]);
            out.push_back(v[i + 1]);
        }
        if (type == CGraphicContext::ptLineLoop && n > 2) {
            out.push_back(v[n - 1]);
            out.push_back(v[0]);
        }
        return out;
    case CGraphicContext::ptTriangleStrip:
        for (size_t i = 0; i + 2 < n; ++i) {
            // Every second triangle of a strip turns the other way; the order keeps them alike.
            out.push_back(v[i % 2 ? i + 1 : i]);
            out.push_back(v[i % 2 ? i : i + 1]);
            out.push_back(v[i + 2]);
        }
        return out;
    case CGraphicContext::ptTriangleFan:
        for (size_t i = 1; i + 1 < n; ++i) {
            out.push_back(v[0]);
            out.push_back(v[i]);
            out.push_back(v[i + 1]);
        }
        return out;
    default:
        return v;
    }
}

} // namespace

CPBV_UiSequences::CPBV_UiSequences() = default;

void CPBV_UiSequences::addSequences(unsigned int key, const std::vector<SEQUENCE>& sequences)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_sequences[key] = sequences;
}

std::vector<CPBV_UiSequences::SEQUENCE> CPBV_UiSequences::sequences(unsigned int key) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_sequences.find(key);
    return it == m_sequences.end() ? std::vector<SEQUENCE>() : it->second;
}

bool CPBV_UiSequences::empty() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_sequences.empty();
}

void CPBV_UiSequences::clear()
{
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_sequences.clear();
    }
    m_batch.clear();
    m_bound = false;
}

void CPBV_UiSequences::prepare(CGraphicContext& gc, float, CPB_View*)
{
    const bool wasBound = m_bound;
    if (wasBound && !empty()) {
        m_batch.unbind(gc);
        m_bound = false;
    }
    m_batch.makeBuffers(gc);
    if (wasBound && !empty()) {
        m_batch.bind(gc);
        m_bound = true;
    }
}

void CPBV_UiSequences::bind(CGraphicContext& gc)
{
    if (m_bound || empty())
        return;
    m_batch.bind(gc);
    m_bound = true;
}

void CPBV_UiSequences::unbind(CGraphicContext& gc)
{
    if (!m_bound || empty())
        return;
    m_batch.unbind(gc);
    m_bound = false;
}

void CPBV_UiSequences::beginFrame()
{
    m_frame.clear();
    m_frameOrder.clear();
    m_frameOpen = true;
}

bool CPBV_UiSequences::queueStored(CGraphicContext& gc, unsigned int key)
{
    const std::vector<SEQUENCE> stored = sequences(key);
    if (stored.empty())
        return false;
    queue(gc, m_batch, stored);
    return true;
}

void CPBV_UiSequences::queue(CGraphicContext& gc, const CBatchRenderer& source, const std::vector<SEQUENCE>& sequences)
{
    if (!gc.isValid())
        return;
    const CSizex<float> window = gc.windowSize();
    const float longer = window.width() != 0.0f && window.height() != 0.0f
                             ? std::max(window.width(), window.height())
                             : 1.0f;
    const CMatrix4f transform = gc.matrixModelView();
    for (const SEQUENCE& sequence : sequences)
        queueGeometry(source, sequence, transform, longer);
}

void CPBV_UiSequences::queueScratch(CGraphicContext& gc, const std::vector<SEQUENCE>& sequences)
{
    queue(gc, m_scratch, sequences);
    m_scratch.clear();
}

void CPBV_UiSequences::queueGeometry(const CBatchRenderer& source, const SEQUENCE& sequence,
                                     const CMatrix4f& transform, float longer)
{
    const CBatchRenderer::GEOMETRY* geometry = source.geometry(sequence.key);
    if (geometry && sequence.isValid()) {
        // A sequence counts indices; geometry filed without indices counts vertices.
        const bool indexed = !geometry->indices.empty();
        const uint64_t total = indexed ? geometry->indices.size() : geometry->vertices.size();
        const uint64_t end = std::min<uint64_t>(total, sequence.start + sequence.count);
        std::vector<Vertex2D> piece;
        piece.reserve(size_t(end > sequence.start ? end - sequence.start : 0));
        for (uint64_t i = sequence.start; i < end; ++i) {
            const uint64_t index = indexed ? geometry->indices[size_t(i)] : i;
            if (index >= geometry->vertices.size())
                continue;
            Vertex2D vertex = geometry->vertices[size_t(index)];
            // The drawing layer's normalised units (pixels over the longer window side),
            // then the model-view matrix the piece would have been drawn with.
            const float scale = vertex.normalized ? 1.0f : 1.0f / longer;
            const CVector4<float> moved =
                transform.multiply(CVector4<float>(vertex.position.x * scale, vertex.position.y * scale, 0.0f, 1.0f));
            vertex.position = CVector2<float>(moved.x(), moved.y());
            vertex.normalized = true;
            piece.push_back(vertex);
        }
        const Type type = listType(sequence.key.type);
        const std::vector<Vertex2D> list = asList(sequence.key.type, piece);
        if (!list.empty()) {
            const CBatchRenderer::KEY key {sequence.key.textureHash, type};
            if (std::find(m_frameOrder.begin(), m_frameOrder.end(), key) == m_frameOrder.end())
                m_frameOrder.push_back(key);
            m_frame.addGeometry(key.textureHash, type, list.data(), list.size(), true);
        }
    }
    for (const SEQUENCE& child : sequence.children)
        queueGeometry(source, child, transform, longer);
}

void CPBV_UiSequences::flushFrame(CGraphicContext& gc)
{
    if (m_frameOrder.empty() || !gc.isValid()) {
        m_frame.clear();
        m_frameOrder.clear();
        return;
    }
    // The stored batch and the frame's batch share the vertex-buffer binding.
    unbind(gc);
    m_frame.makeBuffers(gc);
    std::vector<SEQUENCE> whole;
    for (const CBatchRenderer::KEY& key : m_frameOrder) {
        SEQUENCE sequence;
        sequence.key = key;
        sequence.start = 0;
        sequence.count = m_frame.numVertices(key.textureHash, key.type);
        whole.push_back(sequence);
    }
    gc.setBlendMode(CBlendMode());
    gc.pushMatrixModelView();
    // The vertices already carry every tile's place.
    gc.setMatrixModelView(CMatrix4f::identity());
    m_frame.bind(gc);
    m_frame.renderGeometry(gc, whole);
    m_frame.unbind(gc);
    gc.popMatrixModelView();
    m_frame.clear();
    m_frameOrder.clear();
}

void CPBV_UiSequences::endFrame(CGraphicContext& gc)
{
    flushFrame(gc);
    m_frameOpen = false;
}
