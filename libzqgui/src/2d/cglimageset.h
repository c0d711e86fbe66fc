#pragma once
// CGlImageSet: a pixel buffer of any size shown as power-of-two textures no larger than the
// context allows, each drawn as one textured quad (CGlImageTile) tinted by a colour.

#include "common/ccolor.h"
#include "math/rect.h"
#include "math/size.h"
#include "math/vector3.h"
#include "render/cgpuobjects.h"

#include <array>
#include <memory>
#include <vector>

class CGraphicContext;
class CPixelBuffer;

class CGlImageTile
{
public:
    CTexture& texture() { return m_texture; }
    const std::array<CVector2<float>, 4>& positions() const { return m_positions; }
    const std::array<CVector2<float>, 4>& texCoords() const { return m_texCoords; }
    const CRectx<int>& tileRect() const { return m_tileRect; }
    void setTileRect(const CRectx<int>& rect) { m_tileRect = rect; }
    void setImage(CGraphicContext& gc, const CVector2<float>* positions, const CVector2<float>* texCoords);
    void makeBuffer(CGraphicContext&) {}
    // Binds the texture on unit 0 and draws the quad; the caller chooses program and matrices.
    void draw(CGraphicContext& gc, CColorf color);

private:
    std::array<CVector2<float>, 4> m_positions {};
    std::array<CVector2<float>, 4> m_texCoords {};
    CRectx<int> m_tileRect;
    CTexture m_texture;
};

class CGlImageSet
{
public:
    CGlImageSet() = default;

    void setMaxTextureSize(int size) { m_maxTextureSize = size; }
    int maxTextureSize() const { return m_maxTextureSize; }
    void setNumInterpolatePoints(int points) { m_interpolatePoints = points; }
    int numInterpolatePoints() const { return m_interpolatePoints; }
    void setFlipHorizontally(bool flip) { m_flipHorizontally = flip; }
    void setFlipVertically(bool flip) { m_flipVertically = flip; }

    // An empty buffer leaves the set as it is. A buffer of the size already shown, cut the
    // same way, is uploaded into the existing textures without new storage.
    void setImage(CGraphicContext& gc, const CPixelBuffer& image);
    void clear();
    void addTile(const std::shared_ptr<CGlImageTile>& tile);
    int numTiles() const { return int(m_tiles.size()); }
    std::shared_ptr<CGlImageTile> tileByOrd(int ordinal) const;
    CSizex<int> size() const { return m_size; }
    static int nextPowerOfTwo(int value);
    void makeBuffers(CGraphicContext&) {}
    void draw(CGraphicContext& gc, CColorf color);
    void moveTo(CGlImageSet& target);

private:
    // The side no tile may exceed: the set's own limit when the context allows it, else the
    // context's; 0 when the context can hold no texture.
    int tileLimit(CGraphicContext& gc) const;
    bool makeTiles(CGraphicContext& gc, int width, int height, int limit);

    std::vector<std::shared_ptr<CGlImageTile>> m_tiles;
    CSizex<int> m_size {0, 0};
    int m_maxTextureSize = -1;
    int m_interpolatePoints = 1;
    bool m_flipHorizontally = false;
    bool m_flipVertically = false;
    // What the current tiles were cut for (limit, flips, overlap, pixel size), so an
    // unchanged frame reuses them.
    int m_cutLimit = 0;
    bool m_cutFlipH = false;
    bool m_cutFlipV = false;
    int m_cutPoints = 1;
    int m_cutBpp = 0;
};
