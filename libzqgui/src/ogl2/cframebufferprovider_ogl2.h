#pragma once
// CFrameBufferProvider_OGL2: a GL frame-buffer object drawing into one colour texture, with
// the viewport and matrices fitted to that texture while it is active.

#include "render/cgraphiccontextprovider.h"

#include <qopengl.h>

class CFrameBufferProvider_OGL2 : public CFrameBufferProvider
{
public:
    explicit CFrameBufferProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider);
    ~CFrameBufferProvider_OGL2() override;

    void setColorBuffer(const std::shared_ptr<CTextureProvider>& texture) override;
    // Draws into the texture from now on. Activating another frame buffer inside saves the
    // outer one, and its reset returns to it.
    void setActive() override;
    void reset() override;
    CSizex<int> sizeOfColorBuffer() override;

    static bool isSupported();
    // The completeness status of the bound frame buffer (GL_FRAMEBUFFER_COMPLETE when it can
    // be drawn into), or 0 when the context cannot tell.
    static GLenum checkStatus();

    GLuint bufferName() const { return m_buffer; }
    bool isActive() const { return m_active; }

private:
    std::weak_ptr<CGraphicContextProvider> m_gcProvider;
    std::weak_ptr<CTextureProvider> m_colorBuffer;
    GLuint m_buffer = 0;
    CMatrix4f m_savedModelView;
    CMatrix4f m_savedProjection;
    std::weak_ptr<CFrameBufferProvider> m_outer;
    bool m_active = false;
};
