#include "sources/cpb_thumbnailatlas.h"

#include "render/cgraphiccontext.h"
#include "text/cstring.h"
#include "texturesystem/ctexturesystem.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Cell sizes without their border: landscape, portrait and square thumbnails of up to 300
// texels on the longer side, which is what the thumbnail maker makes.
constexpr int kClasses = 3;
constexpr int kCellWidth[kClasses] = {300, 200, 300};
constexpr int kCellHeight[kClasses] = {200, 300, 300};
// The repeated edge around each picture, in texels (withBorder writes one).
constexpr int kBorder = 1;

} // namespace

int CPB_ThumbnailAtlas::cellClassFor(int width, int height)
{
    for (int c = 0; c < kClasses; ++c) {
        if (width <= kCellWidth[c] && height <= kCellHeight[c])
            return c;
    }
    return -1;
}

int CPB_ThumbnailAtlas::columns(int cellClass)
{
    return kSide / (kCellWidth[cellClass] + 2 * kBorder);
}

int CPB_ThumbnailAtlas::cellsPerAtlas(int cellClass)
{
    return columns(cellClass) * (kSide / (kCellHeight[cellClass] + 2 * kBorder));
}

CPixelBuffer CPB_ThumbnailAtlas::withBorder(const CPixelBuffer& image)
{
    const int w = image.width();
    const int h = image.height();
    const int p = image.bpp() / 8;
    CPixelBuffer out;
    if (!out.create(w + 2 * kBorder, h + 2 * kBorder, image.bpp(), image.numChannels()))
        return CPixelBuffer();
    for (int y = 0; y < h + 2 * kBorder; ++y) {
        const uint8_t* from = image.scanline(std::clamp(y - kBorder, 0, h - 1));
        uint8_t* to = out.scanline(y);
        if (!from || !to)
            return CPixelBuffer();
        std::memcpy(to + p, from, size_t(w) * size_t(p));
        std::memcpy(to, from, size_t(p));
        std::memcpy(to + size_t(w + 1) * size_t(p), from + size_t(w - 1) * size_t(p), size_t(p));
    }
    return out;
}

uint32_t CPB_ThumbnailAtlas::atlasWithFreeCell(CGraphicContext& context, int cellClass, int channels)
{
    CTextureSystem& textures = context.textureSystem();
    // Atlases lost with an earlier GL context are forgotten, their pictures with them.
    std::vector<uint32_t> lost;
    for (const auto& [texture, atlas] : m_atlases) {
        if (!textures.existTextureWithHash(texture))
            lost.push_back(texture);
    }
    for (const uint32_t texture : lost)
        forgetAtlas(texture);
    for (const auto& [texture, atlas] : m_atlases) {
        if (atlas.cellClass == cellClass && atlas.channels == channels && !atlas.freeCells.empty())
            return texture;
    }
    uint32_t texture = 0;
    // A name no other texture has: item ids and the toolkit's names are hashes too.
    do {
        const std::string name = "photoBrowserThumbnailAtlas" + std::to_string(m_nextName++);
        texture = CString(name.c_str()).hash();
    } while (textures.existTextureWithHash(texture) || m_atlases.count(texture));
    // Only the cells' texels are ever drawn, each written with its picture first: the
    // storage is not cleared (a cleared upload of 2048 x 2048 texels would cost a frame).
    if (!textures.createTextureStorage(context, texture, CSizex<int>(kSide, kSide),
                                       channels == 3 ? CTexture::tfRGB : CTexture::tfRGBA, true))
        return 0;
    Atlas atlas;
    atlas.cellClass = cellClass;
    atlas.channels = channels;
    const int cells = cellsPerAtlas(cellClass);
    atlas.freeCells.reserve(size_t(cells));
    for (int cell = cells - 1; cell >= 0; --cell)
        atlas.freeCells.push_back(cell);
    m_atlases.emplace(texture, std::move(atlas));
    return texture;
}

bool CPB_ThumbnailAtlas::add(CGraphicContext& context, uint32_t id, const CPixelBuffer& image)
{
    remove(context, id);
    if (!context.isValid() || image.isEmpty() || image.width() <= 0 || image.height() <= 0)
        return false;
    const int channels = image.numChannels();
    if (!((channels == 3 && image.bpp() == 24) || (channels == 4 && image.bpp() == 32)))
        return false;
    const int cellClass = cellClassFor(image.width(), image.height());
    if (cellClass < 0)
        return false;
    const CPixelBuffer bordered = withBorder(image);
    if (bordered.isEmpty())
        return false;
    const uint32_t texture = atlasWithFreeCell(context, cellClass, channels);
    if (texture == 0)
        return false;
    Atlas& atlas = m_atlases[texture];
    const int cell = atlas.freeCells.back();
    const int stepX = kCellWidth[cellClass] + 2 * kBorder;
    const int stepY = kCellHeight[cellClass] + 2 * kBorder;
    const int x = (cell % columns(cellClass)) * stepX;
    const int y = (cell / columns(cellClass)) * stepY;
    CTexture target = context.textureSystem().textureByHash(context, texture);
    if (!target.isValid() || !target.setSubImage(0, bordered, x, y)) {
        if (atlas.used == 0) {
            forgetAtlas(texture);
            context.textureSystem().unloadTexure(texture);
        }
        return false;
    }
    atlas.freeCells.pop_back();
    ++atlas.used;
    const CRectx<int> rect(x + kBorder, x + kBorder + image.width(), y + kBorder, y + kBorder + image.height());
    m_places[id] = Entry{texture, cell, rect};
    return true;
}

std::optional<CPB_ThumbnailAtlas::Place> CPB_ThumbnailAtlas::find(CGraphicContext& context, uint32_t id)
{
    const auto it = m_places.find(id);
    if (it == m_places.end())
        return std::nullopt;
    const uint32_t texture = it->second.texture;
    if (!context.textureSystem().existTextureWithHash(texture)) {
        forgetAtlas(texture);
        return std::nullopt;
    }
    return Place{texture, it->second.rect};
}

void CPB_ThumbnailAtlas::remove(CGraphicContext& context, uint32_t id)
{
    const auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    const Entry entry = it->second;
    m_places.erase(it);
    const auto atlas = m_atlases.find(entry.texture);
    if (atlas == m_atlases.end())
        return;
    atlas->second.freeCells.push_back(entry.cell);
    if (--atlas->second.used > 0)
        return;
    m_atlases.erase(atlas);
    context.textureSystem().unloadTexure(entry.texture);
}

void CPB_ThumbnailAtlas::forgetAtlas(uint32_t texture)
{
    m_atlases.erase(texture);
    for (auto it = m_places.begin(); it != m_places.end();) {
        if (it->second.texture == texture)
            it = m_places.erase(it);
        else
            ++it;
    }
}
