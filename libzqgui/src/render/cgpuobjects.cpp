#include "render/cgpuobjects.h"

#include "common/cpixelbuffer.h"
#include "io/cfile.h"
#include "render/cgraphiccontext.h"
#include "render/cgraphiccontextprovider.h"
#include "texturesystem/ctexturesystem.h"

struct CTexturePrivate
{
    std::shared_ptr<CTextureProvider> provider;

    CTexturePrivate() = default;
    CTexturePrivate(const CTexturePrivate&) = delete;
    CTexturePrivate& operator=(const CTexturePrivate&) = delete;
    ~CTexturePrivate()
    {
        // The last handle offers its provider back to the context provider, if it lives.
        if (provider) {
            if (auto gc = provider->gcProvider())
                gc->destroyTextureProvider(provider);
        }
    }
};

struct CFrameBufferPrivate
{
    std::shared_ptr<CFrameBufferProvider> provider;
};

struct CGlProgramImpl
{
    std::shared_ptr<CGlProgramProvider> provider;
};

struct CVertexBufferPrivate
{
    std::shared_ptr<CVertexBufferProvider> provider;
};

struct CVertexArrayPrivate
{
    std::shared_ptr<CVertexArrayProvider> provider;
};

// ---- CTexture

CTexture::CTexture() = default;

int CTexture::bytesPerPixel(TextureFormat format)
{
    switch (format) {
    case tfRGB:
        return 3;
    case tfLuminanceAlpha:
        return 2;
    case tfRGBA:
        break;
    }
    return 4;
}

CTexture::CTexture(CGraphicContext& gc) : d(std::make_shared<CTexturePrivate>())
{
    if (gc.isValid())
        d->provider = gc.provider()->createTextureProvider();
}

bool CTexture::create(const CSizex<int>& size, TextureFormat format, bool powerOfTwo)
{
    return isValid() && d->provider->create(size, format, powerOfTwo);
}

int CTexture::width() const { return isValid() ? d->provider->width() : 0; }
int CTexture::height() const { return isValid() ? d->provider->height() : 0; }

void CTexture::prepareTexCoord(CVector2<float>& coord) const
{
    if (isValid())
        d->provider->prepareTexCoord(coord);
}

bool CTexture::setImage(const CPixelBuffer& buffer)
{
    return isValid() && !buffer.isEmpty() && d->provider->setImage(0, buffer);
}

bool CTexture::setSubImage(int level, const CPixelBuffer& buffer, int x, int y)
{
    return isValid() && !buffer.isEmpty() && d->provider->setSubImage(level, buffer, x, y);
}

void CTexture::forgetTexture()
{
    if (isValid())
        d->provider->forgetObject();
}

std::shared_ptr<CTextureProvider> CTexture::provider() const { return d ? d->provider : nullptr; }
bool CTexture::isValid() const { return d && d->provider; }

// ---- CFrameBuffer

CFrameBuffer::CFrameBuffer() = default;

CFrameBuffer::CFrameBuffer(CGraphicContext& gc)
{
    if (!gc.isValid())
        return;
    d = std::make_shared<CFrameBufferPrivate>();
    d->provider = gc.provider()->createFrameBufferProvider();
}

void CFrameBuffer::setColorBuffer(CTexture& texture)
{
    if (isValid())
        d->provider->setColorBuffer(texture.provider());
}

void CFrameBuffer::setColorBuffer(CGraphicContext& gc, const CString& name)
{
    if (!isValid() || !gc.isValid())
        return;
    CTexture texture = gc.textureSystem().textureByName(gc, name);
    setColorBuffer(texture);
}

void CFrameBuffer::setActive()
{
    if (isValid())
        d->provider->setActive();
}

void CFrameBuffer::reset()
{
    if (isValid())
        d->provider->reset();
}

std::shared_ptr<CFrameBufferProvider> CFrameBuffer::provider() const { return d ? d->provider : nullptr; }
bool CFrameBuffer::isValid() const { return d && d->provider; }

// ---- CGlProgram

CGlProgram::CGlProgram() = default;

CGlProgram::CGlProgram(CGraphicContext& gc) : d(std::make_shared<CGlProgramImpl>())
{
    if (auto provider = gc.provider())
        d->provider = provider->createProgramProvider();
}

bool CGlProgram::loadShaderFromFile(ShaderType type, const CString& path)
{
    if (!isValid())
        return false;
    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return false;
    CByteArray bytes;
    const uint64_t size = file.size();
    if (size > 0 && size < (1u << 30) && bytes.setSize(size_t(size))) {
        const int got = file.read(bytes.data(), int(size));
        bytes.setSize(got > 0 ? size_t(got) : 0);
    }
    file.close();
    return d->provider->loadShader(type, CString::fromUtf8(bytes));
}

bool CGlProgram::loadShaderFromString(ShaderType type, const CString& text)
{
    return isValid() && d->provider->loadShader(type, text);
}

bool CGlProgram::link() { return isValid() && d->provider->link(); }
bool CGlProgram::validateProgram() { return isValid() && d->provider->validateProgram(); }

void CGlProgram::useProgram()
{
    if (isValid())
        d->provider->use();
}

void CGlProgram::addAttribute(const CString& name)
{
    if (isValid())
        d->provider->addAttribute(name);
}

int CGlProgram::attributeLocation(const CString& name) const
{
    return isValid() ? d->provider->attributeLocation(name) : -1;
}

void CGlProgram::addUniform(const CString& name)
{
    if (isValid())
        d->provider->addUniform(name);
}

int CGlProgram::uniformLocation(const CString& name) const
{
    return isValid() ? d->provider->uniformLocation(name) : -1;
}

void CGlProgram::setUniform(const CString& name, const CMatrix4f& matrix, bool transpose)
{
    if (isValid())
        d->provider->setUniform(name, matrix, transpose);
}

void CGlProgram::setUniform(const CString& name, int value)
{
    if (isValid())
        d->provider->setUniform(name, value);
}

void CGlProgram::setUniform(const CString& name, const CVector4<float>& value)
{
    if (isValid())
        d->provider->setUniform(name, value);
}

void CGlProgram::setUniform(const CString& name, const CVector2<float>& value)
{
    if (isValid())
        d->provider->setUniform(name, value);
}

void CGlProgram::forget()
{
    if (isValid())
        d->provider->forget();
}

std::shared_ptr<CGlProgramProvider> CGlProgram::provider() const { return d ? d->provider : nullptr; }
bool CGlProgram::isValid() const { return d && d->provider; }

// ---- CVertexBuffer

CVertexBuffer::CVertexBuffer() = default;

CVertexBuffer::CVertexBuffer(CGraphicContext& gc, BufferType type) : d(std::make_shared<CVertexBufferPrivate>())
{
    if (!gc.isValid())
        return;
    d->provider = gc.provider()->createVertexBufferProvider(type);
    if (d->provider)
        d->provider->setBufferType(type);
}

void CVertexBuffer::setBufferType(BufferType type)
{
    if (isValid())
        d->provider->setBufferType(type);
}

CVertexBuffer::BufferType CVertexBuffer::bufferType() const { return isValid() ? d->provider->bufferType() : btNone; }

void CVertexBuffer::setIndexDataType(VertexAttributeDataType type)
{
    if (isValid())
        d->provider->setIndexDataType(type);
}

VertexAttributeDataType CVertexBuffer::indexDataType() const
{
    return isValid() ? d->provider->indexDataType() : vdtUnsignedShort;
}

void CVertexBuffer::bind()
{
    if (isValid())
        d->provider->bind();
}

void CVertexBuffer::unbind()
{
    if (isValid())
        d->provider->unbind();
}

void CVertexBuffer::setBufferData(void* data, size_t bytes, bool staticDraw)
{
    if (isValid())
        d->provider->setBufferData(data, bytes, staticDraw);
}

void CVertexBuffer::enableVertexAttribute(uint32_t location)
{
    if (isValid())
        d->provider->enableVertexAttribute(location);
}

void CVertexBuffer::disableVertexAttribute(uint32_t location)
{
    if (isValid())
        d->provider->disableVertexAttribute(location);
}

void CVertexBuffer::setVertexAttributeData(uint32_t location, size_t size, VertexAttributeDataType type,
                                           bool normalized, uint32_t stride, uint32_t offset)
{
    if (isValid())
        d->provider->setVertexAttributeData(location, size, type, normalized, stride, offset);
}

std::shared_ptr<CVertexBufferProvider> CVertexBuffer::provider() const { return d ? d->provider : nullptr; }
bool CVertexBuffer::isValid() const { return d && d->provider; }

// ---- CVertexArray

CVertexArray::CVertexArray() = default;

CVertexArray::CVertexArray(CGraphicContext& gc) : d(std::make_shared<CVertexArrayPrivate>())
{
    if (gc.isValid())
        d->provider = gc.provider()->createVertexArrayProvider();
}

void CVertexArray::bind()
{
    if (isValid())
        d->provider->bind();
}

void CVertexArray::unbind()
{
    if (isValid())
        d->provider->unbind();
}

bool CVertexArray::isValid() const { return d && d->provider; }

// ---- CPrimitivesArray

CPrimitivesArray::CPrimitivesArray() : d(std::make_shared<CPrimitivesArrayData>()) {}

void CPrimitivesArray::clear() { d = std::make_shared<CPrimitivesArrayData>(); }

CPrimitivesArrayData::Entry* CPrimitivesArray::entryFor(AttributeIndex index)
{
    if (index < 0 || index >= CPrimitivesArrayData::kAttributeCount)
        return nullptr;
    int entry = d->entryOfAttribute[size_t(index)];
    if (entry < 0) {
        if (d->count >= uint64_t(CPrimitivesArrayData::kMaxEntries))
            return nullptr;
        entry = int(d->count++);
        d->attributeOfEntry[size_t(entry)] = index;
        d->entryOfAttribute[size_t(index)] = entry;
    }
    return &d->entries[size_t(entry)];
}

void CPrimitivesArray::setAttribute(AttributeIndex index, int size, VertexAttributeDataType type, int stride,
                                    const void* data)
{
    if (auto* entry = entryFor(index)) {
        entry->size = size;
        entry->dataType = type;
        entry->stride = stride;
        entry->isConstant = false;
        entry->pointer = data;
    }
}

void CPrimitivesArray::setAttribute(AttributeIndex index, const CVector4<float>& value)
{
    if (auto* entry = entryFor(index)) {
        entry->size = 4;
        entry->dataType = vdtFloat;
        entry->stride = 0;
        entry->isConstant = true;
        entry->pointer = nullptr;
        entry->constant = value;
    }
}

void CPrimitivesArray::setAttributes(AttributeIndex index, const CVector2<float>* data, int stride)
{
    setAttribute(index, 2, vdtFloat, stride, data);
}

void CPrimitivesArray::setAttributes(AttributeIndex index, const CVector4<float>* data, int stride)
{
    setAttribute(index, 4, vdtFloat, stride, data);
}

void CPrimitivesArray::setAttributes(AttributeIndex index, const unsigned short* data, int stride)
{
    setAttribute(index, 1, vdtUnsignedShort, stride, data);
}

void CPrimitivesArray::setAttributes(AttributeIndex index, const unsigned int* data, int stride)
{
    setAttribute(index, 1, vdtUnsignedInt, stride, data);
}

void CPrimitivesArray::setAttributes(AttributeIndex index, const float* data, int size, int stride)
{
    setAttribute(index, size, vdtFloat, stride, data);
}
