#include "font/engine/cfontenginefreetype.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "font/database/cfontdatabase.h"
#include "io/cresourcereader.h"

#include <QResource>
#include <QString>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr const char* kSourcePath = "src/font/engine/cfontenginefreetype";
// Hinting for the monochrome target, whole-pixel advances. The font's own hints only:
// FreeType's automatic hinter, which would run for fonts shipped without hints (such as
// the installed Roboto), widens narrow letters by up to two pixels at text sizes.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_MONO | FT_LOAD_NO_AUTOHINT;

// Resource paths ("#name", ":name") come from the program's resources; anything else is a
// file on disk, such as an installed font. A font stored uncompressed in the resources is
// read where it lies, in the program's own mapped image, which lives as long as the
// program: no copy of it is made on the heap.
CByteArrayRef readFontBytes(const CString& name, bool* ok)
{
    *ok = false;
    if (name.startsWith(CString("#")) || name.startsWith(CString(":"))) {
        std::string path = name.toStdString();
        path[0] = ':';
        const QResource resource(QString::fromStdString(path));
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.data()
            && resource.size() > 0) {
            *ok = true;
            return CByteArrayRef(resource.data(), size_t(resource.size()));
        }
        CResourceReader reader;
        reader.setFileName(name);
        if (!reader.open(1))
            return CByteArray();
        *ok = true;
        return CResourceReader::readResourceFile(name);
    }
    std::ifstream file(name.toStdString(), std::ios::binary | std::ios::ate);
    if (!file)
        return CByteArray();
    const std::streamoff size = file.tellg();
    CByteArray bytes;
    if (size <= 0 || !bytes.setSize(size_t(size)))
        return CByteArray();
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        return CByteArray();
    *ok = true;
    return bytes;
}

// Each size of a font is an engine of its own, and FreeType only reads a face's bytes: a
// file is read once and its bytes shared by every engine made from it (the live view's
// five text sizes held five copies of its font).
CByteArrayRef readFontFile(const CString& name, bool* ok)
{
    static std::mutex mutex;
    static std::map<std::string, CByteArrayRef> read;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string key = name.toStdString();
    if (const auto found = read.find(key); found != read.end()) {
        *ok = true;
        return found->second;
    }
    CByteArrayRef bytes = readFontBytes(name, ok);
    if (*ok)
        read.emplace(key, bytes);
    return bytes;
}

} // namespace

CMutex CFontEngineFreeType::m_mutex;

namespace {

// Holds the engines' FreeType mutex for one scope.
struct FreeTypeLock
{
    FreeTypeLock() { CFontEngineFreeType::m_mutex.lock(); }
    ~FreeTypeLock() { CFontEngineFreeType::m_mutex.unlock(); }
    FreeTypeLock(const FreeTypeLock&) = delete;
    FreeTypeLock& operator=(const FreeTypeLock&) = delete;
};

} // namespace

// The one FreeType library of the process. Every open face holds a reference, so the
// library is done only after the last face is closed, whatever the order of exit.
class CFontEngineFreeTypeLibrary
{
public:
    CFontEngineFreeTypeLibrary()
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            Logger() << QR_LOG_FUNCTION
                     << "error initializing freetype library";
            m_library = nullptr;
            return;
        }
        FT_Library_SetLcdFilter(m_library, FT_LCD_FILTER_DEFAULT);
    }
    ~CFontEngineFreeTypeLibrary()
    {
        if (m_library)
            FT_Done_FreeType(m_library);
    }
    CFontEngineFreeTypeLibrary(const CFontEngineFreeTypeLibrary&) = delete;
    CFontEngineFreeTypeLibrary& operator=(const CFontEngineFreeTypeLibrary&) = delete;

    FT_Library library() const { return m_library; }

    static std::shared_ptr<CFontEngineFreeTypeLibrary> instance()
    {
        static std::shared_ptr<CFontEngineFreeTypeLibrary> library = std::make_shared<CFontEngineFreeTypeLibrary>();
        return library;
    }

private:
    FT_Library m_library = nullptr;
};

class CFontEngineFreeTypePrivate
{
public:
    explicit CFontEngineFreeTypePrivate(const std::shared_ptr<CFontEngineFreeType>& owner) : m_owner(owner) {}
    // The face reads from m_data: it is closed here, before the bytes go.
    ~CFontEngineFreeTypePrivate() { unloadFont(); }

    bool loadFont(int faceIndex);
    void unloadFont();
    void readData();
    void makeName();
    CGlyph glyph(uint32_t code);
    CGlyph makeGlyphImage(uint32_t code);
    CGlyph glyphMetrics(uint32_t code);

    std::weak_ptr<CFontEngineFreeType> m_owner;
    CString m_fileName;
    CByteArrayRef m_data;
    FT_Face m_face = nullptr;
    int m_faceIndex = -1;
    CString m_name;
    float m_charSize = 0.0f;
    std::shared_ptr<CFontStyle> m_style;
    std::map<uint32_t, CGlyph> m_glyphs;
    std::shared_ptr<CFontEngineFreeTypeLibrary> m_library;
};

void CFontEngineFreeTypePrivate::readData()
{
    bool ok = false;
    CByteArrayRef data = readFontFile(m_fileName, &ok);
    if (!ok) {
        triggerAssertion_u(CString("Failed to load file") + m_fileName, QR_ASSERT_FUNCTION,
                           kSourcePath, __LINE__);
        return;
    }
    m_data = data;
}

bool CFontEngineFreeTypePrivate::loadFont(int faceIndex)
{
    FreeTypeLock lock;
    if (m_face && m_faceIndex == faceIndex)
        return true;
    if (m_face)
        unloadFont();
    if (m_data.getSize() == 0 && !m_fileName.isEmpty())
        readData();
    if (m_data.getSize() == 0)
        return false;
    if (!m_library)
        m_library = CFontEngineFreeTypeLibrary::instance();
    if (!m_library->library())
        return false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(m_library->library(), static_cast<const FT_Byte*>(m_data.getData()),
                           FT_Long(m_data.getSize()), faceIndex, &face)
        != 0)
        return false;
    m_face = face;
    m_faceIndex = faceIndex;
    return true;
}

void CFontEngineFreeTypePrivate::unloadFont()
{
    FreeTypeLock lock;
    if (m_face)
        FT_Done_Face(m_face);
    m_face = nullptr;
    m_faceIndex = -1;
}

void CFontEngineFreeTypePrivate::makeName()
{
    if (!m_style) {
        m_name = CString();
        return;
    }
    if (!m_face)
        loadFont(0);
    const CString family = m_face && m_face->family_name ? CString(m_face->family_name) : CString();
    m_name = CString("%1_%2_%3").arg(family).arg(m_style->name()).arg(CString(int(m_charSize)));
}

CGlyph CFontEngineFreeTypePrivate::glyph(uint32_t code)
{
    FreeTypeLock lock;
    if (!m_face)
        return CGlyph();
    auto cached = m_glyphs.find(code);
    if (cached != m_glyphs.end())
        return cached->second;
    FT_UInt index = FT_Get_Char_Index(m_face, code);
    if (index == 0)
        index = FT_Get_Char_Index(m_face, 255);
    if (index == 0)
        return CGlyph();
    const FT_Error error = FT_Load_Glyph(m_face, index, kLoadFlags);
    if (error != 0) {
        Logger() << QR_LOG_FUNCTION
                 << "error" << int(error) << "occurred when loading glyph for character" << lmHex << code;
        return CGlyph();
    }
    CGlyph result;
    result.code = code;
    result.advanceX = float(m_face->glyph->advance.x) / 64.0f;
    result.advanceY = float(m_face->glyph->advance.y) / 64.0f;
    result.valid = true;
    m_glyphs[code] = result;
    return result;
}

CGlyph CFontEngineFreeTypePrivate::makeGlyphImage(uint32_t code)
{
    FreeTypeLock lock;
    if (!m_face)
        return CGlyph();
    auto cached = m_glyphs.find(code);
    CGlyph result = cached == m_glyphs.end() ? CGlyph() : cached->second;
    if (!result.image.isEmpty())
        return result;
    if (!result.valid)
        return CGlyph();
    const FT_UInt index = FT_Get_Char_Index(m_face, code);
    if (index == 0)
        return CGlyph();
    if (FT_Load_Glyph(m_face, index, kLoadFlags) != 0)
        return CGlyph();
    FT_GlyphSlot slot = m_face->glyph;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return CGlyph();
    const FT_Bitmap& bitmap = slot->bitmap;
    const int width = int(bitmap.width);
    const int rows = int(bitmap.rows);
    // Rows are copied exactly `width` bytes long, whatever the pitch's size or sign.
    if (width > 0 && rows > 0 && bitmap.buffer) {
        std::string bytes(size_t(width) * rows, '\0');
        for (int row = 0; row < rows; ++row) {
            const unsigned char* source = bitmap.pitch >= 0 ? bitmap.buffer + ptrdiff_t(row) * bitmap.pitch
                                                            : bitmap.buffer + ptrdiff_t(rows - 1 - row) * -bitmap.pitch;
            std::copy(source, source + width, bytes.begin() + ptrdiff_t(row) * width);
        }
        const CByteArray pixels(bytes.data(), bytes.size());
        result.image = CPixelBuffer(width, rows, 8, width, 1, pixels);
    }
    result.leftBearing = float(slot->bitmap_left);
    result.topOffset = -float(slot->bitmap_top);
    result.valid = true;
    m_glyphs[code] = result;
    return result;
}

CGlyph CFontEngineFreeTypePrivate::glyphMetrics(uint32_t code)
{
    FreeTypeLock lock;
    auto cached = m_glyphs.find(code);
    if (cached != m_glyphs.end())
        return cached->second;
    CGlyph metrics = glyph(code);
    if (!metrics.valid)
        return CGlyph();
    if (code == 32)
        return metrics;
    CGlyph rendered = makeGlyphImage(code);
    if (rendered.valid)
        return rendered;
    m_glyphs[code] = CGlyph();
    return CGlyph();
}

CFontEngineFreeType::CFontEngineFreeType() = default;
CFontEngineFreeType::~CFontEngineFreeType() = default;

std::shared_ptr<CFontEngine> CFontEngine::makeDefaultEngine()
{
    auto engine = std::make_shared<CFontEngineFreeType>();
    engine->init();
    return engine;
}

void CFontEngineFreeType::init()
{
    auto self = std::static_pointer_cast<CFontEngineFreeType>(shared_from_this());
    d = std::make_shared<CFontEngineFreeTypePrivate>(self);
}

CMutex* CFontEngineFreeType::mutex() { return &m_mutex; }

bool CFontEngineFreeType::isLoaded() const { return d && d->m_face; }

void CFontEngineFreeType::setFileName(const CString& name)
{
    if (d && !d->m_face)
        d->m_fileName = name;
}

CString CFontEngineFreeType::fileName() const { return d ? d->m_fileName : CString(); }

CString CFontEngineFreeType::familyName() const
{
    if (!d)
        return CString();
    FreeTypeLock lock;
    if (!d->m_face)
        d->loadFont(0);
    return d->m_face && d->m_face->family_name ? CString(d->m_face->family_name) : CString();
}

int CFontEngineFreeType::numFaces() const
{
    if (!d)
        return 0;
    FreeTypeLock lock;
    if (!d->m_face)
        d->loadFont(0);
    return d->m_face ? int(d->m_face->num_faces) : 0;
}

void CFontEngineFreeType::setStyle(const std::shared_ptr<CFontStyle>& style)
{
    if (!d || !style)
        return;
    FreeTypeLock lock;
    d->unloadFont();
    d->m_style = style;
    d->m_fileName = style->fileName();
    d->loadFont(style->face());
    d->makeName();
}

std::shared_ptr<CFontStyle> CFontEngineFreeType::style() const { return d ? d->m_style : nullptr; }

std::shared_ptr<CFontStyle> CFontEngineFreeType::makeStyle(int faceIndex) const
{
    if (!d)
        return nullptr;
    FreeTypeLock lock;
    if (!d->loadFont(faceIndex))
        return nullptr;
    auto style = std::make_shared<CFontStyle>();
    style->setFace(faceIndex);
    style->setBold((d->m_face->style_flags & FT_STYLE_FLAG_BOLD) != 0);
    style->setItalic((d->m_face->style_flags & FT_STYLE_FLAG_ITALIC) != 0);
    style->setName(d->m_face->style_name ? CString(d->m_face->style_name) : CString());
    return style;
}

void CFontEngineFreeType::setCharSize(float points)
{
    if (!d)
        return;
    FreeTypeLock lock;
    if (!d->m_face && d->m_style)
        d->loadFont(d->m_style->face());
    d->m_charSize = points;
    if (d->m_face)
        FT_Set_Char_Size(d->m_face, 0, FT_F26Dot6(points * 64.0f), 96, 96);
    d->m_glyphs.clear();
    d->makeName();
}

float CFontEngineFreeType::height() const
{
    if (!d || !d->m_face || !d->m_face->size)
        return 0.0f;
    const FT_Size_Metrics& m = d->m_face->size->metrics;
    return float(m.ascender - m.descender) / 64.0f;
}

float CFontEngineFreeType::baseLine() const
{
    if (!d || !d->m_face || !d->m_face->size)
        return 0.0f;
    return float(d->m_face->size->metrics.ascender) / 64.0f;
}

float CFontEngineFreeType::descender() const
{
    if (!d || !d->m_face || !d->m_face->size)
        return 0.0f;
    return float(-d->m_face->size->metrics.descender) / 64.0f;
}

CString CFontEngineFreeType::fontName() const { return d ? d->m_name : CString(); }
CGlyph CFontEngineFreeType::glyph(uint32_t code) { return d ? d->glyph(code) : CGlyph(); }
CGlyph CFontEngineFreeType::makeGlyphImage(uint32_t code) const { return d ? d->makeGlyphImage(code) : CGlyph(); }
CGlyph CFontEngineFreeType::glyphMetrics(uint32_t code) const { return d ? d->glyphMetrics(code) : CGlyph(); }
