#include "view/cpbv_uisequences.h"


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

// Appends the indices that draw a piece of `n` vertices, starting at `base`, as separate
// lines or triangles; the vertices themselves are not repeated.
void appendListIndices(Type type, uint32_t base, size_t n, std::vector<uint32_t>& out)
{
    switch (type) {
    case CGraphicContext::ptLineStrip:
    case CGraphicContext::ptLineLoop:
        for (size_t i = 0; i + 1 < n; ++i) {
            out.push_back(base + uint32_t(i));
            out.push_back(base + uint32_t(i + 1));
        }
        if (type == CGraphicContext::ptLineLoop && n > 2) {
            out.push_back(base + uint32_t(n - 1));
            out.push_back(base);
        }
        return;
    case CGraphicContext::ptTriangleStrip:
        for (size_t i = 0; i + 2 < n; ++i) {
            // Every second triangle of a strip turns the other way; the order keeps them alike.
            out.push_back(base + uint32_t(i % 2 ? i + 1 : i));
            out.push_back(base + uint32_t(i % 2 ? i : i + 1));
            out.push_back(base + uint32_t(i + 2));
        }
        return;
    case CGraphicContext::ptTriangleFan:
        for (size_t i = 1; i + 1 < n; ++i) {
            out.push_back(base);
            out.push_back(base + uint32_t(i));
            out.push_back(base + uint32_t(i + 1));
        }
        return;
    default:
        for (size_t i = 0; i < n; ++i)
            out.push_back(base + uint32_t(i));
        return;
    }
}

} // namespace

CPBV_UiSequences::CPBV_UiSequences() = default;

void CPBV_UiSequences::addSequences(unsigned int key, const std::vector<SEQUENCE>& sequences)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_sequences[key] = sequences;
}

bool CPBV_UiSequences::contains(unsigned int key) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_sequences.count(key) != 0;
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
    dropQueued();
    m_frameOpen = true;
}

void CPBV_UiSequences::dropQueued()
{
    m_frame.clear();
    m_scratch.clear();
    for (size_t k = 0; k < m_frameKinds; ++k) {
        m_kinds[k].vertices.clear();
        m_kinds[k].indices.clear();
    }
    m_frameKinds = 0;
}

bool CPBV_UiSequences::queueStored(CGraphicContext& gc, unsigned int key)
{
    // Queued from where it is stored: a tile's frame or mark is copied once, into the batch.
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_sequences.find(key);
    if (it == m_sequences.end() || it->second.empty())
        return false;
    queue(gc, m_batch, it->second);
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
    // Every vertex of a piece is moved by the same matrix: its plane part is read once.
    const CMatrix4f matrix = gc.matrixModelView();
    const float* m = matrix.m;
    const PlaneTransform transform {m[0], m[4], m[12], m[1], m[5], m[13]};
    for (const SEQUENCE& sequence : sequences)
        queueGeometry(source, sequence, transform, longer);
}

void CPBV_UiSequences::queueScratch(CGraphicContext& gc, const std::vector<SEQUENCE>& sequences)
{
    queue(gc, m_scratch, sequences);
}

CPBV_UiSequences::FrameKind& CPBV_UiSequences::frameKind(const CBatchRenderer::KEY& key)
{
    for (size_t k = 0; k < m_frameKinds; ++k) {
        if (m_kinds[k].key == key)
            return m_kinds[k];
    }
    // A kind not queued yet this frame: one kept from an earlier frame brings its room.
    size_t found = m_frameKinds;
    while (found < m_kinds.size() && !(m_kinds[found].key == key))
        ++found;
    if (found == m_kinds.size())
        m_kinds.push_back(FrameKind {key, {}, {}});
    if (found != m_frameKinds)
        std::swap(m_kinds[found], m_kinds[m_frameKinds]);
    return m_kinds[m_frameKinds++];
}

void CPBV_UiSequences::queueGeometry(const CBatchRenderer& source, const SEQUENCE& sequence,
                                     const PlaneTransform& transform, float longer)
{
    const CBatchRenderer::GEOMETRY* geometry = source.geometry(sequence.key);
    if (geometry && sequence.isValid()) {
        // A sequence counts indices; geometry filed without indices counts vertices.
        const bool indexed = !geometry->indices.empty();
        const uint64_t total = indexed ? geometry->indices.size() : geometry->vertices.size();
        const uint64_t end = std::min<uint64_t>(total, sequence.start + sequence.count);
        FrameKind& kind = frameKind(CBatchRenderer::KEY {sequence.key.textureHash, listType(sequence.key.type)});
        const size_t first = kind.vertices.size();
        const float unscaled = 1.0f / longer;
        for (uint64_t i = sequence.start; i < end; ++i) {
            const uint64_t index = indexed ? geometry->indices[size_t(i)] : i;
            if (index >= geometry->vertices.size())
                continue;
            Vertex2D& vertex = kind.vertices.emplace_back(geometry->vertices[size_t(index)]);
            // The drawing layer's normalised units (pixels over the longer window side),
            // then the model-view matrix the piece would have been drawn with (the same sums
            // as the matrix's own product with the point (x, y, 0, 1)).
            const float scale = vertex.normalized ? 1.0f : unscaled;
            const float x = vertex.position.x * scale;
            const float y = vertex.position.y * scale;
            vertex.position = CVector2<float>((transform.xx * x + transform.xy * y) + transform.xt,
                                              (transform.yx * x + transform.yy * y) + transform.yt);
            vertex.normalized = true;
        }
        const size_t drawnBefore = kind.indices.size();
        appendListIndices(sequence.key.type, uint32_t(first), kind.vertices.size() - first, kind.indices);
        // Too few vertices for one line or triangle: nothing of the piece is kept.
        if (kind.indices.size() == drawnBefore)
            kind.vertices.resize(first);
    }
    for (const SEQUENCE& child : sequence.children)
        queueGeometry(source, child, transform, longer);
}

void CPBV_UiSequences::flushFrame(CGraphicContext& gc)
{
    m_frame.clear();
    if (!gc.isValid()) {
        dropQueued();
        return;
    }
    std::vector<SEQUENCE> whole;
    for (size_t k = 0; k < m_frameKinds; ++k) {
        const FrameKind& kind = m_kinds[k];
        if (kind.indices.empty())
            continue;
        m_frame.addGeometry(kind.key.textureHash, kind.key.type, kind.vertices.data(), kind.vertices.size(), true);
        SEQUENCE sequence =
            m_frame.addIndices(kind.key.textureHash, kind.key.type, kind.indices.data(), kind.indices.size(), 0);
        whole.push_back(sequence);
    }
    if (!whole.empty()) {
        // The stored batch and the frame's batch share the vertex-buffer binding.
        unbind(gc);
        m_frame.makeBuffers(gc);
        gc.setBlendMode(CBlendMode());
        gc.pushMatrixModelView();
        // The vertices already carry every tile's place.
        gc.setMatrixModelView(CMatrix4f::identity());
        m_frame.bind(gc);
        m_frame.renderGeometry(gc, whole);
        m_frame.unbind(gc);
        gc.popMatrixModelView();
    }
    dropQueued();
}

void CPBV_UiSequences::endFrame(CGraphicContext& gc)
{
    flushFrame(gc);
    m_frameOpen = false;
}
