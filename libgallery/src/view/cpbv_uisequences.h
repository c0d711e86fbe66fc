#pragma once
// The photo browser's cache of batched drawing: geometry drawn once under a numeric key and
// replayed, with whether its batch renderer is bound; and the batch of one grid frame, into
// which every tile's frame, picture, caption and mark is copied at its place, so that each
// kind of drawing reaches the GPU in one draw call however many tiles show it.

#include "render/cbatchrenderer.h"
#include "thread/cmutex.h"

#include <map>
#include <vector>

class CPB_View;

class CPBV_UiSequences
{
public:
    using SEQUENCE = CBatchRenderer::SEQUENCE;

    CPBV_UiSequences();
    CPBV_UiSequences(const CPBV_UiSequences&) = delete;
    CPBV_UiSequences& operator=(const CPBV_UiSequences&) = delete;

    // Receives the geometry that is stored under keys.
    CBatchRenderer* batchUi() { return &m_batch; }
    // Replaces what `key` held.
    void addSequences(unsigned int key, const std::vector<SEQUENCE>& sequences);
    // Empty for a key not stored.
    std::vector<SEQUENCE> sequences(unsigned int key) const;
    // Whether anything is stored under `key`, without copying it.
    bool contains(unsigned int key) const;
    bool empty() const;
    // Drops every key and all geometry; unbound afterwards.
    void clear();
    // Rebuilds the GPU buffers after geometry was added, keeping the binding state.
    void prepare(CGraphicContext& gc, float scale, CPB_View* view);
    // Both do nothing on an empty cache or when the state is already right.
    void bind(CGraphicContext& gc);
    void unbind(CGraphicContext& gc);
    bool isBound() const { return m_bound; }

    // The batch of one frame. While a frame is open, the item drawer and the grid's
    // renderers queue their drawing here instead of drawing it at once.
    void beginFrame();
    bool isFrameOpen() const { return m_frameOpen; }
    // Copies the stored sequences of `key` into the frame's batch, moved by the current
    // model-view matrix (the tile's origin); false when nothing is stored under it.
    bool queueStored(CGraphicContext& gc, unsigned int key);
    // Copies `sequences` of `source`, drawn in pixels from the current origin, into the
    // frame's batch moved by the current model-view matrix.
    void queue(CGraphicContext& gc, const CBatchRenderer& source, const std::vector<SEQUENCE>& sequences);
    // A batch for geometry on its way into the frame's batch: draw into it, then queue what
    // was drawn with queueScratch. It is emptied with the frame's batch, not after each piece,
    // so that a frame's captions and pictures reuse its room.
    CBatchRenderer* scratch() { return &m_scratch; }
    void queueScratch(CGraphicContext& gc, const std::vector<SEQUENCE>& sequences);
    // Draws what was queued since the last flush, each texture and primitive kind in one
    // draw call, in the order the kinds were first queued, and empties the frame's batch.
    void flushFrame(CGraphicContext& gc);
    // Flushes and closes the frame.
    void endFrame(CGraphicContext& gc);
    // Kinds (texture and primitive type) waiting in the frame's batch.
    size_t numQueuedKinds() const { return m_frameKinds; }

private:
    // One kind (texture and primitive type) of the frame's batch: its vertices once each, and
    // the indices that draw them as separate lines or triangles. Kept from frame to frame, so
    // that a frame reuses the room the last one grew.
    struct FrameKind
    {
        CBatchRenderer::KEY key;
        std::vector<Vertex2D> vertices;
        std::vector<uint32_t> indices;
    };

    // The x and y rows of a model-view matrix applied to points in the plane (z 0, w 1).
    struct PlaneTransform
    {
        float xx, xy, xt;
        float yx, yy, yt;
    };

    void queueGeometry(const CBatchRenderer& source, const SEQUENCE& sequence, const PlaneTransform& transform,
                       float longer);
    FrameKind& frameKind(const CBatchRenderer::KEY& key);
    // Empties the frame's batch; the room of its kinds stays for the next frame.
    void dropQueued();

    CBatchRenderer m_batch;
    std::map<unsigned int, std::vector<SEQUENCE>> m_sequences;
    mutable CMutex m_mutex;
    bool m_bound = false;

    CBatchRenderer m_frame;
    CBatchRenderer m_scratch;
    // The kinds queued since the last flush come first, in the order they were first queued;
    // m_frameKinds of them are in use.
    std::vector<FrameKind> m_kinds;
    size_t m_frameKinds = 0;
    bool m_frameOpen = false;
};
