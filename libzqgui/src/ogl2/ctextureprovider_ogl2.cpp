#include "ogl2/ctextureprovider_ogl2.h"

#include "common/cpixelbuffer.h"
#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "ogl2/wrap/zq_gl2.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <memory>
#include <vector>

CTextureStateTrackerOGL2::CTextureStateTrackerOGL2(GLenum target, GLuint handle)
{
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_lastBoundTexture2d);
    if (target == GL_TEXTURE_2D) {
        ZQ_GL_CHECKED(glBindTexture(GL_TEXTURE_2D, handle));
        m_bound = true;
    }
}

CTextureStateTrackerOGL2::~CTextureStateTrackerOGL2()
{
    if (m_bound)
        ZQ_GL_CHECKED(glBindTexture(GL_TEXTURE_2D, m_lastBoundTexture2d));
}

void CTextureStateTrackerOGL2::forgetSavedIf(GLuint deleted)
{
    if (GLuint(m_lastBoundTexture2d) == deleted)
        m_lastBoundTexture2d = 0;
}

CTextureProvider_OGL2::CTextureProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider)
    : CTextureProvider(gcProvider)
{
    ZQ_GL_CHECKED(glGenTextures(1, &m_texture));
    CTextureStateTrackerOGL2 tracker(m_textureType, m_texture);
    ZQ_GL_CHECKED(glTexParameteri(m_textureType, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
    ZQ_GL_CHECKED(glTexParameteri(m_textureType, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    ZQ_GL_CHECKED(glTexParameteri(m_textureType, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    ZQ_GL_CHECKED(glTexParameteri(m_textureType, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
}

CTextureProvider_OGL2::~CTextureProvider_OGL2()
{
    if (m_texture == kNoTexture)
        return;
    // The saved binding is put back afterwards, unless it was this very texture: binding a
    // deleted name would make GL create a fresh, empty texture under it.
    CTextureStateTrackerOGL2 tracker(m_textureType, 0);
    ZQ_GL_CHECKED(glDeleteTextures(1, &m_texture));
    tracker.forgetSavedIf(m_texture);
    if (auto gc = std::dynamic_pointer_cast<CGraphicContextProvider_OGL2>(m_gcProvider.lock()))
        gc->forgetTextureName(m_texture);
}

GLenum CTextureProvider_OGL2::glEnumFromType(CTexture::TextureFormat format)
{
    switch (format) {
    case CTexture::tfRGB:
        return GL_RGB;
    case CTexture::tfRGBA:
        return GL_RGBA;
    case CTexture::tfLuminanceAlpha:
        return GL_LUMINANCE_ALPHA;
    default:
        return 0;
    }
}

bool CTextureProvider_OGL2::create(const CSizex<int>& size, CTexture::TextureFormat format, bool powerOfTwo)
{
    m_enlarged = powerOfTwo;
    if (powerOfTwo) {
        if (!calckTextureSize(size))
            return false;
    } else {
        // Storage of the exact size is held to the same limit as enlarged storage: GL
        // refuses larger sides.
        auto gc = m_gcProvider.lock();
        const int maxSize = gc ? gc->maxTextureSize() : 0;
        if (size.width() < 1 || size.height() < 1 || size.width() > maxSize || size.height() > maxSize)
            return false;
        m_size = size;
        m_potWidth = size.width();
        m_potHeight = size.height();
        m_isPowerOfTwo = nextPowerOf2(m_potWidth) == m_potWidth && nextPowerOf2(m_potHeight) == m_potHeight;
    }
    const int width = m_potWidth;
    const int height = m_potHeight;
    CTextureStateTrackerOGL2 tracker(m_textureType, m_texture);
    m_format = format;
    const GLenum glFormat = glEnumFromType(format);
    bool failed = false;
    ZQ_GL_CHECKED_FAILED(failed,
                         glTexImage2D(m_textureType, 0, glFormat, width, height, 0, glFormat, GL_UNSIGNED_BYTE, 0));
    if (failed) {
        // GL kept no storage of this size: uploads are refused until a create succeeds.
        m_size = CSizex<int>(0, 0);
        m_storageFormat = 0;
        m_storageWidth = 0;
        m_storageHeight = 0;
        return false;
    }
    m_storageFormat = glFormat;
    m_storageWidth = width;
    m_storageHeight = height;
    return true;
}

bool CTextureProvider_OGL2::resize(const CSizex<int>& size)
{
    return create(size, m_format, m_enlarged);
}

bool CTextureProvider_OGL2::unpackLayoutFor(int stride, int rowBytes, int channels, GLint* rowLength,
                                            GLint* alignment)
{
    // GL steps from row to row by the row length in pixels times the pixel size, rounded
    // up to the alignment: look for the pair that gives exactly `stride`.
    if (channels < 1 || stride <= rowBytes)
        return false;
    for (const GLint align : {8, 4, 2, 1}) {
        if (stride % align != 0)
            continue;
        const int length = stride / channels;
        const int64_t step = (int64_t(length) * channels + align - 1) / align * align;
        if (length * channels >= rowBytes && step == stride) {
            *rowLength = length;
            *alignment = align;
            return true;
        }
    }
    return false;
}

bool CTextureProvider_OGL2::uploadRows(int level, GLenum glFormat, const uint8_t* source, int rowBytes,
                                       int sourceStride, int height, int channels)
{
    bool failed = false;
    const int destStride = m_potWidth * channels;
    if (level == 0 && m_storageFormat == glFormat && m_storageWidth == m_potWidth
        && m_storageHeight == m_potHeight) {
        const uint8_t* rows = source;
        std::vector<uint8_t> packed;
        GLint rowLength = 0, alignment = 1;
        if (sourceStride != rowBytes && !unpackLayoutFor(sourceStride, rowBytes, channels, &rowLength, &alignment)) {
            packed.resize(size_t(rowBytes) * size_t(height));
            for (int row = 0; row < height; ++row)
                std::memcpy(packed.data() + size_t(row) * rowBytes, source + size_t(row) * sourceStride, rowBytes);
            rows = packed.data();
        }
        // Padded rows that GL can step over itself (a decoder's rows rounded up to 8 or more
        // bytes) go up as they are: no copy of the frame.
        if (rowLength != 0) {
            ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength));
            ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ALIGNMENT, alignment));
        }
        ZQ_GL_CHECKED_FAILED(failed, glTexSubImage2D(m_textureType, 0, 0, 0, rowBytes / channels, height, glFormat,
                                                     GL_UNSIGNED_BYTE, rows));
        if (rowLength != 0) {
            ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
            ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
        }
        return !failed;
    }
    if (level == 0) {
        m_storageFormat = glFormat;
        m_storageWidth = m_potWidth;
        m_storageHeight = m_potHeight;
    }
    if (rowBytes == destStride && sourceStride == rowBytes && height == m_potHeight) {
        ZQ_GL_CHECKED_FAILED(failed, glTexImage2D(m_textureType, level, glFormat, m_potWidth, m_potHeight, 0, glFormat,
                                                  GL_UNSIGNED_BYTE, source));
    } else {
        std::vector<uint8_t> newData(size_t(destStride) * size_t(m_potHeight));
        for (int row = 0; row < height; ++row)
            std::memcpy(newData.data() + size_t(row) * destStride, source + size_t(row) * sourceStride, rowBytes);
        ZQ_GL_CHECKED_FAILED(failed, glTexImage2D(m_textureType, level, glFormat, m_potWidth, m_potHeight, 0, glFormat,
                                                  GL_UNSIGNED_BYTE, newData.data()));
    }
    if (failed && level == 0) {
        m_storageFormat = 0;
        m_storageWidth = 0;
        m_storageHeight = 0;
    }
    return !failed;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step out of 16 loaded bytes; it stops where a load would pass the row's end.
// The pixels done.
__attribute__((target("ssse3"))) int widenRgbRowSsse3(const uint8_t* from, uint8_t* to, int width)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size_t(x) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size_t(x) * 4), _mm_or_si128(_mm_shuffle_epi8(in, order), alpha));
    }
    return x;
}
#endif

// One row of RGB pixels as RGBA with full alpha.
void widenRgbRow(const uint8_t* from, uint8_t* to, int width)
{
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        x = widenRgbRowSsse3(from, to, width);
#endif
    for (from += size_t(x) * 3, to += size_t(x) * 4; x < width; ++x, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0xff;
    }
}

// The row stride of a pixel buffer (tight when it says 0), or 0 when its bytes cannot hold
// `rowBytes` for every row.
int checkedStride(const CPixelBuffer& image, int rowBytes)
{
    const int stride = image.bytesPerLine() > 0 ? image.bytesPerLine() : rowBytes;
    if (stride < rowBytes || image.height() < 1)
        return 0;
    const size_t needed = size_t(stride) * size_t(image.height() - 1) + size_t(rowBytes);
    return image.data().getSize() >= needed ? stride : 0;
}

} // namespace

bool CTextureProvider_OGL2::setImage(int level, const CPixelBuffer& image)
{
    if (image.isEmpty() || image.size() != size())
        return false;
    const CPixelBuffer converted = image.convertToGlFormat();
    const int channels = converted.numChannels();
    GLenum glFormat = 0;
    if (channels == 3 && converted.bpp() == 24)
        glFormat = GL_RGB;
    else if (channels == 4 && converted.bpp() == 32)
        glFormat = GL_RGBA;
    else if (channels == 2 && converted.bpp() == 16)
        glFormat = GL_LUMINANCE_ALPHA;
    else
        return false;
    const int rowBytes = converted.width() * channels;
    const int stride = checkedStride(converted, rowBytes);
    if (stride == 0)
        return false;
    // The binding is put back afterwards so that a texture unit's binding the backend has
    // cached stays true.
    CTextureStateTrackerOGL2 tracker(m_textureType, m_texture);
    ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    const auto* bytes = static_cast<const uint8_t*>(converted.data().getData());
    if (glFormat == GL_RGB && m_format == CTexture::tfRGBA) {
        // Four-byte storage takes three-byte pixels as four bytes with full alpha, which GL
        // copies as they are: given the three bytes, the software rasteriser (it keeps no
        // three-byte textures) converts every pixel of every frame itself, more slowly.
        const int width = converted.width(), height = converted.height();
        const std::unique_ptr<uint8_t[]> widened(new uint8_t[size_t(width) * size_t(height) * 4]);
        for (int row = 0; row < height; ++row)
            widenRgbRow(bytes + size_t(row) * size_t(stride), widened.get() + size_t(row) * size_t(width) * 4, width);
        return uploadRows(level, GL_RGBA, widened.get(), width * 4, width * 4, height, 4);
    }
    return uploadRows(level, glFormat, bytes, rowBytes, stride, converted.height(), channels);
}

bool CTextureProvider_OGL2::setSubImage(int level, const CPixelBuffer& image, int posX, int posY)
{
    if (image.isEmpty())
        return false;
    GLenum glFormat = 0;
    int channels = 0;
    if (image.bpp() == 16 && image.numChannels() == 2) {
        glFormat = GL_LUMINANCE_ALPHA;
        channels = 2;
    } else if (image.bpp() == 24) {
        glFormat = GL_RGB;
        channels = 3;
    } else if (image.bpp() == 32) {
        glFormat = GL_RGBA;
        channels = 4;
    } else {
        return false;
    }
    // The rectangle must lie inside the storage GL holds; GL would refuse it only in its log.
    if (posX < 0 || posY < 0)
        return false;
    if (level == 0
        && (m_storageWidth < 1 || int64_t(posX) + image.width() > m_storageWidth
            || int64_t(posY) + image.height() > m_storageHeight))
        return false;
    const int rowBytes = image.width() * channels;
    const int stride = checkedStride(image, rowBytes);
    if (stride == 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(image.data().getData());
    // Padded rows are packed tightly first: GL is told an alignment of 1.
    std::vector<uint8_t> packed;
    if (stride != rowBytes) {
        packed.resize(size_t(rowBytes) * size_t(image.height()));
        for (int row = 0; row < image.height(); ++row)
            std::memcpy(packed.data() + size_t(row) * rowBytes, bytes + size_t(row) * stride, rowBytes);
        bytes = packed.data();
    }
    CTextureStateTrackerOGL2 tracker(m_textureType, m_texture);
    ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    bool failed = false;
    ZQ_GL_CHECKED_FAILED(failed, glTexSubImage2D(m_textureType, level, posX, posY, image.width(), image.height(),
                                                 glFormat, GL_UNSIGNED_BYTE, bytes));
    return !failed;
}

bool CTextureProvider_OGL2::setImage2D(int level, const CSizex<int>& size, CTexture::TextureFormat format,
                                       const char* data, int bytesPerLine)
{
    if (!calckTextureSize(size))
        return false;
    CTextureStateTrackerOGL2 tracker(m_textureType, m_texture);
    const GLenum glFormat = glEnumFromType(format);
    ZQ_GL_CHECKED(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    if (m_isPowerOfTwo) {
        bool failed = false;
        ZQ_GL_CHECKED_FAILED(failed, glTexImage2D(m_textureType, level, glFormat, m_potWidth, m_potHeight, 0, glFormat,
                                                  GL_UNSIGNED_BYTE, data));
        if (level == 0) {
            m_storageFormat = failed ? 0 : glFormat;
            m_storageWidth = failed ? 0 : m_potWidth;
            m_storageHeight = failed ? 0 : m_potHeight;
        }
        return !failed;
    }
    if (!data)
        return true;
    const int channels = CTexture::bytesPerPixel(format);
    const int rowBytes = size.width() * channels;
    return uploadRows(level, glFormat, reinterpret_cast<const uint8_t*>(data), rowBytes,
                      bytesPerLine > 0 ? bytesPerLine : rowBytes, size.height(), channels);
}
