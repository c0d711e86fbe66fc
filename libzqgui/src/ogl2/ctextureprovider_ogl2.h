#pragma once
// CTextureProvider_OGL2: one GL 2D texture with linear filtering and edge clamping, its
// storage (optionally enlarged to powers of two) and uploads from pixel buffers.

#include "render/cgraphiccontextprovider.h"

#include <qopengl.h>

// Saves the GL_TEXTURE_2D binding, binds a texture for one operation and puts the saved
// binding back when it goes.
class CTextureStateTrackerOGL2
{
public:
    CTextureStateTrackerOGL2(GLenum target, GLuint handle);
    ~CTextureStateTrackerOGL2();
    CTextureStateTrackerOGL2(const CTextureStateTrackerOGL2&) = delete;
    CTextureStateTrackerOGL2& operator=(const CTextureStateTrackerOGL2&) = delete;

    // Call when the saved name has been deleted: the destructor then binds 0 in its place.
    void forgetSavedIf(GLuint deleted);

private:
    bool m_bound = false;
    GLint m_lastBoundTexture2d = 0;
};

class CTextureProvider_OGL2 : public CTextureProvider
{
public:
    static constexpr GLuint kNoTexture = 0xFFFFFFFFu;

    explicit CTextureProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider);
    ~CTextureProvider_OGL2() override;

    bool create(const CSizex<int>& size, CTexture::TextureFormat format, bool powerOfTwo) override;
    void forgetObject() override { m_texture = kNoTexture; }
    bool resize(const CSizex<int>& size) override;
    bool setImage(int level, const CPixelBuffer& image) override;
    bool setSubImage(int level, const CPixelBuffer& image, int posX, int posY) override;
    bool setImage2D(int level, const CSizex<int>& size, CTexture::TextureFormat format, const char* data,
                    int bytesPerLine);

    static GLenum glEnumFromType(CTexture::TextureFormat format);

    GLuint textureName() const { return m_texture; }
    GLenum textureType() const { return m_textureType; }
    CTexture::TextureFormat format() const { return m_format; }

private:
    // Uploads `height` rows of `rowBytes` each, read `sourceStride` apart, into storage of
    // `destWidth` x `destHeight` texels of `channels` bytes; repacks unless the rows already
    // fill the storage tightly. False when GL refused the upload.
    // The unpack row length (pixels) and alignment under which GL reads rows `stride`
    // bytes apart, when there are such; false when the rows must be packed first.
    static bool unpackLayoutFor(int stride, int rowBytes, int channels, GLint* rowLength, GLint* alignment);
    bool uploadRows(int level, GLenum glFormat, const uint8_t* source, int rowBytes, int sourceStride, int height,
                    int channels);

    // Level-0 storage GL holds (format, width, height): an upload that fits it replaces the
    // pixels in place instead of re-allocating and repacking every frame.
    GLenum m_storageFormat = 0;
    int m_storageWidth = 0;
    int m_storageHeight = 0;
    GLuint m_texture = kNoTexture;
    GLenum m_textureType = GL_TEXTURE_2D;
    CTexture::TextureFormat m_format = CTexture::tfRGB;
};
