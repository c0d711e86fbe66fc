#pragma once
// Shared by the benchmarks that show frames in real windows on the X display: the Qt
// application on the xcb platform, a host widget that counts its frames, a bounded spin of
// the event loop, and the baseline they compare with, a bare QOpenGLWidget.

#include "common/cpixelbuffer.h"
#include "host/csyswidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace benchsupport {

// The application on the X display (DISPLAY must name one, for example an Xvfb); false
// without a display.
inline bool ensureApplication(const char* programName)
{
    if (QApplication::instance())
        return true;
    if (!std::getenv("DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static std::string name;
    name = programName;
    static char* argv[] = {name.data(), nullptr};
    return new QApplication(argc, argv) != nullptr;
}

// A host widget that counts the frames it draws.
class CountingHost : public CSysWidget
{
public:
    void drawGL() override
    {
        CSysWidget::drawGL();
        ++frames;
    }
    int frames = 0;
};

// Runs the event loop until `done` holds; false after a generous bound.
inline bool spinUntil(const std::function<bool()>& done, int boundMs = 20000)
{
    QElapsedTimer bound;
    bound.start();
    while (!done()) {
        if (bound.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

inline const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 coord;
void main()
{
    coord = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
})";
inline const char* const kFragmentShader = R"(
uniform sampler2D tex_sampler;
varying vec2 coord;
void main()
{
    gl_FragColor = texture2D(tex_sampler, coord);
})";

// The baseline: each paint uploads the frame it was given into one QOpenGLTexture and draws
// it over the whole widget.
class BareWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    void setFrame(const CPixelBuffer& frame)
    {
        m_frame = frame;
        update();
    }
    int frames = 0;

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
        m_program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
        m_program.bindAttributeLocation("position", 0);
        m_program.bindAttributeLocation("texCoord", 1);
        m_program.link();
    }

    void paintGL() override
    {
        if (m_frame.isEmpty())
            return;
        const int w = m_frame.width(), h = m_frame.height();
        if (!m_texture || m_texture->width() != w || m_texture->height() != h) {
            m_texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
            m_texture->setSize(w, h);
            m_texture->setFormat(QOpenGLTexture::RGB8_UNorm);
            m_texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
            m_texture->setWrapMode(QOpenGLTexture::ClampToEdge);
            m_texture->allocateStorage(QOpenGLTexture::RGB, QOpenGLTexture::UInt8);
        }
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        m_texture->setData(QOpenGLTexture::RGB, QOpenGLTexture::UInt8, static_cast<const void*>(m_frame.scanline(0)), &options);
        glViewport(0, 0, w, h);
        m_program.bind();
        m_program.setUniformValue("tex_sampler", 0);
        m_texture->bind(0);
        static const float positions[] = {-1, 1, 1, 1, -1, -1, 1, -1};
        static const float coords[] = {0, 0, 1, 0, 0, 1, 1, 1};
        m_program.enableAttributeArray(0);
        m_program.enableAttributeArray(1);
        m_program.setAttributeArray(0, GL_FLOAT, positions, 2);
        m_program.setAttributeArray(1, GL_FLOAT, coords, 2);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        m_program.disableAttributeArray(0);
        m_program.disableAttributeArray(1);
        m_texture->release(0);
        m_program.release();
        ++frames;
    }

private:
    CPixelBuffer m_frame;
    QOpenGLShaderProgram m_program;
    std::unique_ptr<QOpenGLTexture> m_texture;
};

} // namespace benchsupport
