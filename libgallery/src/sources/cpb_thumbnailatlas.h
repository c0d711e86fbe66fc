#pragma once
// Thumbnails packed into a few large textures. The grid draws every thumbnail that lies in
// one texture with one draw call, where a texture per thumbnail costs a call each.
//
// Each atlas holds cells of one size and one pixel format: landscape cells, portrait cells
// and square ones, so that a folder of pictures of one shape fills its cells well. A cell
// keeps a one-texel border around its picture that repeats the picture's edge, so filtering
// at the picture's edge never reads the neighbouring cell. An atlas whose last picture
// leaves is unloaded. GUI thread only, as the GL context.

#include "common/cpixelbuffer.h"
#include "math/rect.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class CGraphicContext;

class CPB_ThumbnailAtlas
{
public:
    // The side of an atlas texture, in texels.
    static constexpr int kSide = 2048;

    struct Place
    {
        uint32_t texture = 0; // the atlas texture's hash in the texture system
        CRectx<int> rect;     // the picture's texels in it
    };

    CPB_ThumbnailAtlas() = default;
    CPB_ThumbnailAtlas(const CPB_ThumbnailAtlas&) = delete;
    CPB_ThumbnailAtlas& operator=(const CPB_ThumbnailAtlas&) = delete;

    // Uploads `image` (8-bit RGB or RGBA) for `id` into a free cell, replacing what `id`
    // had; false when it fits no cell or the upload failed (nothing of `id` is kept then).
    bool add(CGraphicContext& context, uint32_t id, const CPixelBuffer& image);
    // Where `id`'s picture is; nothing when it has none, or when its atlas texture was lost
    // with the GL context (every picture of that atlas is forgotten then).
    std::optional<Place> find(CGraphicContext& context, uint32_t id);
    bool contains(uint32_t id) const { return m_places.count(id) != 0; }
    // Frees `id`'s cell; unloads its atlas when it was the last picture there.
    void remove(CGraphicContext& context, uint32_t id);
    size_t numAtlases() const { return m_atlases.size(); }

private:
    struct CellClass
    {
        int width;
        int height;
    };
    struct Atlas
    {
        int cellClass = 0;
        int channels = 0;
        std::vector<int> freeCells; // taken from the back
        int used = 0;
    };
    struct Entry
    {
        uint32_t texture;
        int cell;
        CRectx<int> rect;
    };

    static int cellClassFor(int width, int height);
    static int columns(int cellClass);
    static int cellsPerAtlas(int cellClass);
    // The picture with its edge repeated one texel on every side.
    static CPixelBuffer withBorder(const CPixelBuffer& image);
    uint32_t atlasWithFreeCell(CGraphicContext& context, int cellClass, int channels);
    void forgetAtlas(uint32_t texture);

    std::map<uint32_t, Atlas> m_atlases;
    std::map<uint32_t, Entry> m_places;
    uint32_t m_nextName = 0;
};
