#pragma once
// Assembles tiles into one large image: each tile is placed in a grid with given overlaps
// or at a position the caller gives, its placement is refined by a shift-only alignment
// against what the canvas already holds under it, and it is written with a feathered
// transition towards that content. The canvas is finally cut to the area with content.

#include "zdparams.h"
#include "zqalignment.h"
#include "zqimage.h"
#include "zqrect.h"

class ZQListener;
struct ZQThreadingContext;

class ZD_Panorama {
public:
    // The grid rows and columns the tile tables hold.
    static constexpr int kMaxGrid = 30;

    ZD_Panorama();
    virtual ~ZD_Panorama() = default;
    ZD_Panorama(const ZD_Panorama&) = delete;
    ZD_Panorama& operator=(const ZD_Panorama&) = delete;

    // Creates the canvas once, from the first tile's size and format, with a margin of
    // 0.2 tile on every side of the nominal panorama. False without a parameter record, for
    // a grid without columns or rows, or when the canvas cannot be allocated.
    virtual bool CreateOutputBuffer(ZQImage* image);
    // Writes the tile into the canvas at its placement, fading it in over the feather
    // width from its edges and from the midpoints towards neighbouring content. False for a
    // missing record or one of another method, or when the listener stopped the merge (the
    // canvas then holds the rows written so far).
    virtual bool MergePano(const ZQImage* image, const ZQAlignmentParams* params, ZQListener* listener);
    // Keeps params (not owned) and resets the tile count and search settings; clears the
    // rotation, scale and brightness limits in params. Always true.
    virtual bool Create(ZDParams* params);
    // Copies the result area found by the latest GetPanoramaSize (found now when there has
    // been none) into result, created at that size in the canvas's format when it is empty;
    // the rest of result is mid grey. False when there is no area with content.
    virtual bool GetResults(ZQImage* result);
    // Finds the area with content: empty border rows and columns are trimmed, and with crop
    // the borders are cut further until none holds an empty pixel. Stores it for GetResults
    // and reports its size through the non-null pointers. False for an empty canvas.
    virtual bool GetPanoramaSize(bool crop, int* width, int* height);
    // Adds one tile; hasPosition gives its top-left corner (x, y) relative to the panorama
    // rectangle, and keeps positions in use for every later tile. False, with the tile not
    // counted, when any step fails.
    virtual bool AddPanoImage(ZQImage* image, bool hasPosition, int x, int y, ZQListener* listener);
    // A panorama has no valid rectangle: always false, rect unchanged.
    virtual bool GetValidRect(ZQRectT<int>& rect);
    // Stores both values as they are. Always true.
    virtual bool SetAlignmentParams(int maxSteps, int sampleCount);

    // Places the tile (its grey channel): nominal position, then the shift that best fits
    // the canvas under it. False when the grid cell is outside the tables or the search
    // failed.
    bool DetectPanoDeformation(const ZQImage* grey);
    // The row job of MergePano.
    bool MergePano_Threaded(const ZQImage* image, const ZQAlignmentParams* params, int leftSeam, int rightSeam,
                            int bottomSeam, ZQListener* listener, ZQThreadingContext* context);

    ZDParams* m_params = nullptr;
    int m_maxSteps = 4;
    int m_sampleCount = 15000;
    int m_layerCount = 0;
    ZQImage m_reference; // grey copy of the canvas under the new tile
    ZQAlignmentParams m_current{0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f};
    ZQImage m_output; // the canvas
    int m_posX = 0;
    int m_posY = 0;
    bool m_hasPosition = false;
    // Where each grid cell's tile was written (its top-left corner on the canvas).
    int m_tileX[kMaxGrid][kMaxGrid] = {};
    int m_tileY[kMaxGrid][kMaxGrid] = {};
    int m_crop[4] = {}; // left, top, width, height of the result area
    bool m_cropFound = false;
};

// Walks from (x, y) in steps of (dx, dy) to the first pixel with content (a channel in
// 256 ... 65024 on the 16-bit scale): true there. False, with x and y at the first
// position outside the image, when the walk leaves it.
bool FindFirstPixel(ZQImage* image, int* x, int* y, int dx, int dy);
