#pragma once
// CFontEngine: one font face at one size, turned into glyph metrics and 8-bit coverage
// images. CGlyph is one character of one engine.

#include "callback/callback.h"
#include "common/cpixelbuffer.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CMutex;
class CFontStyle;

struct CGlyph
{
    uint32_t code = 0;
    float advanceX = 0.0f;
    float advanceY = 0.0f;
    // The image's left edge relative to the pen position.
    float leftBearing = 0.0f;
    // The image's top edge relative to the baseline, negative above it.
    float topOffset = 0.0f;
    bool valid = false;
    // One coverage byte per pixel, rows exactly the image width long; empty until rendered.
    CPixelBuffer image;

    bool isValid() const { return valid; }
};

class CFontEngine : public enable_shared_from_this_nothrow<CFontEngine>
{
public:
    virtual ~CFontEngine() = default;

    virtual void init() {}
    virtual CMutex* mutex() = 0;
    virtual bool isLoaded() const = 0;
    virtual void setFileName(const CString& name) = 0;
    virtual CString fileName() const = 0;
    virtual CString familyName() const = 0;
    virtual int numFaces() const { return 0; }
    virtual void setStyle(const std::shared_ptr<CFontStyle>& style) = 0;
    virtual std::shared_ptr<CFontStyle> style() const = 0;
    virtual std::shared_ptr<CFontStyle> makeStyle(int faceIndex) const { return nullptr; }
    virtual void setCharSize(float points) = 0;
    virtual float height() const = 0;
    virtual float baseLine() const = 0;
    virtual float descender() const = 0;
    virtual CString fontName() const = 0;
    virtual CGlyph glyph(uint32_t code) = 0;
    virtual CGlyph makeGlyphImage(uint32_t code) const = 0;
    virtual CGlyph glyphMetrics(uint32_t code) const = 0;

    // A new FreeType engine without a file, initialised.
    static std::shared_ptr<CFontEngine> makeDefaultEngine();
};
