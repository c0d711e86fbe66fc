#pragma once
// Sensor dust removal: one picture of the dust (a plain, evenly lit shot) becomes a dust
// map once, and every layer of a stack is then repaired where the map marks dust.

#include "zqimage.h"

class ZD_DustFilter {
public:
    // Prepares the map from the dust image, which is only read. On failure the map is left
    // empty, so that no half-made map is ever applied.
    bool SetDustMap(const ZQImage* dustImage);
    // Fills the marked pixels of image from their clean surroundings; with no map the image
    // is left as it is. False when the map is not one channel of 16-bit samples.
    bool ApplyDustMap(ZQImage* image) const;

    // One channel of 16-bit samples once prepared; 16384 and above marks dust.
    ZQImage m_dustMap;
};
