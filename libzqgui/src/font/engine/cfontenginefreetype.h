#pragma once
// CFontEngineFreeType: the font engine over FreeType. It reads the font file into memory
// once, opens one face of it and caches glyphs per character. Every FreeType call of every
// engine runs under the one process-wide recursive mutex.

#include "font/engine/cfontengine.h"
#include "thread/cmutex.h"

class CFontEngineFreeTypePrivate;

class CFontEngineFreeType : public CFontEngine
{
public:
    CFontEngineFreeType();
    ~CFontEngineFreeType() override;

    void init() override;
    CMutex* mutex() override;
    bool isLoaded() const override;
    void setFileName(const CString& name) override;
    CString fileName() const override;
    CString familyName() const override;
    int numFaces() const override;
    void setStyle(const std::shared_ptr<CFontStyle>& style) override;
    std::shared_ptr<CFontStyle> style() const override;
    std::shared_ptr<CFontStyle> makeStyle(int faceIndex) const override;
    void setCharSize(float points) override;
    float height() const override;
    float baseLine() const override;
    float descender() const override;
    CString fontName() const override;
    CGlyph glyph(uint32_t code) override;
    CGlyph makeGlyphImage(uint32_t code) const override;
    CGlyph glyphMetrics(uint32_t code) const override;

    static CMutex m_mutex;

private:
    std::shared_ptr<CFontEngineFreeTypePrivate> d;
};
