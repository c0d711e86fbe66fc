#pragma once
// Test helper: a backend that draws nothing and records what the front objects ask of it,
// so the graphic context and the GPU handles are tested without a GPU.

#include "common/cpixelbuffer.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontextprovider.h"

#include <string>
#include <vector>

struct FakeCalls
{
    std::vector<std::string> log;
    void add(const std::string& s) { log.push_back(s); }
    int count(const std::string& s) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l == s ? 1 : 0;
        return n;
    }
};

class FakeTextureProvider : public CTextureProvider
{
public:
    FakeTextureProvider(const std::shared_ptr<CGraphicContextProvider>& gc, FakeCalls* calls)
        : CTextureProvider(gc), m_calls(calls)
    {
    }
    bool create(const CSizex<int>& size, CTexture::TextureFormat, bool powerOfTwo) override
    {
        if (powerOfTwo) {
            if (!calckTextureSize(size))
                return false;
            m_enlarged = true;
            return true;
        }
        m_size = size;
        return true;
    }
    bool resize(const CSizex<int>&) override { return true; }
    bool setImage(int level, const CPixelBuffer&) override
    {
        m_calls->add("setImage " + std::to_string(level));
        return true;
    }
    bool setSubImage(int, const CPixelBuffer&, int, int) override { return true; }
    void forgetObject() override { m_calls->add("forgetObject"); }

private:
    FakeCalls* m_calls;
};

class FakeProgramProvider : public CGlProgramProvider
{
public:
    void forget() override {}
    bool loadShader(CGlProgram::ShaderType type, const CString& text) override
    {
        loaded.push_back(std::to_string(type) + ":" + std::string(text.data() ? text.data() : "", text.dataSize()));
        return true;
    }
    bool link() override { return true; }
    bool validateProgram() override { return true; }
    void use() override {}
    void unuse() override {}
    void addAttribute(const CString&) override {}
    int attributeLocation(const CString&) override { return 7; }
    void addUniform(const CString&) override {}
    int uniformLocation(const CString&) override { return 9; }
    void setUniform(const CString&, const CMatrix4f&, bool) override {}
    void setUniform(const CString&, int) override {}
    void setUniform(const CString&, const CVector4<float>&) override {}
    void setUniform(const CString&, const CVector2<float>&) override {}

    std::vector<std::string> loaded;
};

class FakeFrameBufferProvider : public CFrameBufferProvider
{
public:
    void setColorBuffer(const std::shared_ptr<CTextureProvider>& texture) override { m_texture = texture; }
    void setActive() override {}
    void reset() override {}
    CSizex<int> sizeOfColorBuffer() override { return m_texture ? m_texture->size() : CSizex<int>(); }

private:
    std::shared_ptr<CTextureProvider> m_texture;
};

class FakeGcProvider : public CGraphicContextProvider
{
public:
    explicit FakeGcProvider(FakeCalls* calls) : CGraphicContextProvider({}), m_calls(calls) {}

    std::shared_ptr<CFrameBufferProvider> createFrameBufferProvider() override
    {
        return std::make_shared<FakeFrameBufferProvider>();
    }
    bool isSupportedFramebuffer() override { return true; }
    std::shared_ptr<CGlProgramProvider> createProgramProvider() override
    {
        return std::make_shared<FakeProgramProvider>();
    }
    std::shared_ptr<CVertexBufferProvider> createVertexBufferProvider(CVertexBuffer::BufferType) override
    {
        return nullptr;
    }
    std::shared_ptr<CVertexArrayProvider> createVertexArrayProvider() override { return nullptr; }
    void destroyTextureProvider(const std::shared_ptr<CTextureProvider>&) override { m_calls->add("destroyTexture"); }
    void setBlendMode(const CBlendMode&) override { m_calls->add("setBlendMode"); }
    int maxTextureSize() override { return maxTexture; }
    int maxAttributes() override { return 16; }
    int maxTextures() override { return 8; }
    void setClipRect(const CRectx<int>&) override {}
    void resetClipRect() override {}
    void setGlProgram(const std::shared_ptr<CGlProgramProvider>&) override { m_calls->add("setGlProgram"); }
    void setStandatdProgram(CGraphicContext::StandardProgram) override {}
    void resetGlProgram() override { m_calls->add("resetGlProgram"); }
    void setMatrixProjection(const CMatrix4f& m) override { m_projection = m; }
    void setMatrixModelView(const CMatrix4f& m) override
    {
        m_modelView = m;
        m_calls->add("setMatrixModelView");
    }
    void clear(const CColorf&) override { m_calls->add("clear"); }
    void setPrimitivesArray(const std::shared_ptr<CPrimitivesArrayData>&) override { m_calls->add("setPrimitivesArray"); }
    void resetPrimitivesArray() override { m_calls->add("resetPrimitivesArray"); }
    void setCurrentVertexBuffer(const std::shared_ptr<CVertexBufferProvider>&) override {}
    void resetVertexBuffer(const std::shared_ptr<CVertexBufferProvider>&) override {}
    void drawPrimitives(CGraphicContext::PrimitiveType type, int first, int count) override
    {
        m_calls->add("draw " + std::to_string(type) + " " + std::to_string(first) + " " + std::to_string(count));
    }
    void setTexture(int unit, const std::shared_ptr<CTextureProvider>&) override
    {
        m_calls->add("setTexture " + std::to_string(unit));
    }
    void resetTexture(int unit) override { m_calls->add("resetTexture " + std::to_string(unit)); }
    void onWindowSizeChanged(const CSizex<int>& size) override
    {
        m_calls->add("onWindowSizeChanged " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    }
    std::shared_ptr<CTextureProvider> realCreateTextureProvider() override
    {
        return std::make_shared<FakeTextureProvider>(shared_from_this_nothrow(), m_calls);
    }

    int maxTexture = 4096;

private:
    FakeCalls* m_calls;
};
