// OpenGL 2 drawing on the display's GL (run under Xvfb, or any X display):
// - a 1024x680 live-view frame uploaded and drawn through CGlImageSet, beside a bare
//   glTexSubImage2D + draw loop in the same run (the ratio is reported as "vs_bare");
// - 10,000 rectangles through the batch renderer, beside the same rectangles drawn at once
//   (the ratio is reported as "vs_immediate").
// Both frame loops read the picture back afterwards and fail when it is not the frame: a
// loop that draws nothing, or draws without its shader, would otherwise time as very fast.
#include <benchmark/benchmark.h>

#include "2d/cdraw2d.h"
#include "2d/cglimageset.h"
#include "common/cpixelbuffer.h"
#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "render/cdisplaywindow.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kFrameW = 1024;
constexpr int kFrameH = 680;

struct GlBench
{
    static GlBench* instance()
    {
        static GlBench* shared = [] {
            auto* b = new GlBench;
            return b->init() ? b : nullptr;
        }();
        return shared;
    }

    bool init()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "gl2_render_bench";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        surface = new QOffscreenSurface;
        surface->create();
        context = new QOpenGLContext;
        if (!context->create() || !context->makeCurrent(surface))
            return false;
        // The bare loop has a context of its own, so that nothing it binds or enables is
        // state the drawing layer's cache believes it knows.
        bareContext = new QOpenGLContext;
        bareContext->setFormat(context->format());
        if (!bareContext->create() || !bareContext->makeCurrent(surface))
            return false;
        bareTarget = new QOpenGLFramebufferObject(kFrameW, kFrameH);
        if (!context->makeCurrent(surface))
            return false;
        target = new QOpenGLFramebufferObject(kFrameW, kFrameH);
        target->bind();
        window = std::make_shared<CDisplayWindow>();
        window->setCallbackSetActive([this] { context->makeCurrent(surface); });
        window->setCallbackRestoreMainFBO([this] { target->bind(); });
        provider = std::make_shared<CDisplayWindowProvider_OGL2>(window);
        if (!provider->init())
            return false;
        window->setDisplayWindowProvider(provider);
        window->onSurfaceSizeChanged(kFrameW, kFrameH);
        gc = &provider->gc();
        gc->createStandardObjects();
        gc->onSurfaceSizeChanged(kFrameW, kFrameH);
        return gc->isCreatedStandardObjects();
    }

    QGuiApplication* app = nullptr;
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* context = nullptr;
    QOpenGLFramebufferObject* target = nullptr;
    QOpenGLContext* bareContext = nullptr;
    QOpenGLFramebufferObject* bareTarget = nullptr;
    std::shared_ptr<CDisplayWindow> window;
    std::shared_ptr<CDisplayWindowProvider_OGL2> provider;
    CGraphicContext* gc = nullptr;
};

CPixelBuffer liveViewFrame(int phase)
{
    CPixelBuffer frame;
    frame.create(kFrameW, kFrameH, 24, 3);
    for (int y = 0; y < kFrameH; ++y) {
        uint8_t* row = frame.scanline(y);
        for (int x = 0; x < kFrameW * 3; ++x)
            row[x] = uint8_t(x + y + phase);
    }
    return frame;
}

// Whether the bound frame buffer of the current context shows `frame` filling it, top row
// first (GL's rows count from the bottom).
bool showsFrame(QOpenGLFunctions* f, const CPixelBuffer& frame)
{
    std::vector<uint8_t> pixels(size_t(kFrameW) * kFrameH * 4);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, kFrameW, kFrameH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const int points[][2] = {{0, 0}, {kFrameW - 1, kFrameH - 1}, {kFrameW / 2, kFrameH / 2}, {100, 600}, {900, 50}};
    for (const auto& p : points) {
        const uint8_t* want = frame.scanline(p[1]) + p[0] * 3;
        const uint8_t* got = pixels.data() + (size_t(kFrameH - 1 - p[1]) * kFrameW + size_t(p[0])) * 4;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(want[c]) - int(got[c])) > 3)
                return false;
    }
    return true;
}

// Seconds per frame of the bare loop, measured once and kept for the ratio.
double& bareSecondsPerFrame()
{
    static double seconds = 0.0;
    return seconds;
}

// Seconds per frame of the immediate rectangles, kept for the batched ratio.
double& immediateSecondsPerFrame()
{
    static double seconds = 0.0;
    return seconds;
}

// The same shading as the built-in texture program: the texel times the vertex colour.
const char* const kBareVertexShader = R"(
attribute vec4 position;
attribute vec4 color;
attribute vec4 texCoord;
varying vec4 colorVarying;
varying vec2 coord;
void main()
{
    coord = texCoord.xy;
    colorVarying = color;
    gl_Position = position;
})";
const char* const kBareFragmentShader = R"(
uniform sampler2D tex_sampler;
varying vec4 colorVarying;
varying vec2 coord;
void main()
{
    gl_FragColor = colorVarying * texture2D(tex_sampler, coord);
})";

void BM_BareTexSubImageAndDraw(benchmark::State& state)
{
    GlBench* b = GlBench::instance();
    if (!b) {
        state.SkipWithError("no OpenGL context on this display");
        return;
    }
    // Making a context current again may reset its viewport to the 1x1 offscreen surface:
    // the drawing layer's viewport is put back when the bare loop is done.
    GLint viewport[4] = {0, 0, kFrameW, kFrameH};
    b->context->functions()->glGetIntegerv(GL_VIEWPORT, viewport);
    auto backToDrawingLayer = [b, &viewport] {
        b->context->makeCurrent(b->surface);
        b->context->functions()->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    };
    if (!b->bareContext->makeCurrent(b->surface)) {
        state.SkipWithError("the bare loop's context cannot be made current");
        backToDrawingLayer();
        return;
    }
    b->bareTarget->bind();
    QOpenGLFunctions* f = b->bareContext->functions();
    const CPixelBuffer frames[2] = {liveViewFrame(0), liveViewFrame(7)};
    // Deleted while its own context is current.
    auto program = std::make_unique<QOpenGLShaderProgram>();
    program->addShaderFromSourceCode(QOpenGLShader::Vertex, kBareVertexShader);
    program->addShaderFromSourceCode(QOpenGLShader::Fragment, kBareFragmentShader);
    program->bindAttributeLocation("position", 0);
    program->bindAttributeLocation("color", 1);
    program->bindAttributeLocation("texCoord", 2);
    if (!program->link() || !program->bind()) {
        state.SkipWithError("the bare loop's program does not link");
        program.reset();
        backToDrawingLayer();
        return;
    }
    program->setUniformValue("tex_sampler", 0);
    f->glViewport(0, 0, kFrameW, kFrameH);
    f->glActiveTexture(GL_TEXTURE0);
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kFrameW, kFrameH, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    // The whole frame buffer in clip coordinates, the frame's first row at the top.
    const float positions[] = {-1, 1, 1, 1, -1, -1, 1, -1};
    const float colors[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float coords[] = {0, 0, 1, 0, 0, 1, 1, 1};
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const CPixelBuffer& frame = frames[n++ & 1];
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFrameW, kFrameH, GL_RGB, GL_UNSIGNED_BYTE,
                           frame.data().getData());
        f->glEnableVertexAttribArray(0);
        f->glEnableVertexAttribArray(1);
        f->glEnableVertexAttribArray(2);
        f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        f->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, colors);
        f->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, coords);
        f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        f->glFinish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (n > 0 && !showsFrame(f, frames[(n - 1) & 1]))
        state.SkipWithError("the bare loop did not draw the frame");
    else if (state.iterations() > 0)
        bareSecondsPerFrame() = seconds / double(state.iterations());
    f->glDisableVertexAttribArray(0);
    f->glDisableVertexAttribArray(1);
    f->glDisableVertexAttribArray(2);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glDeleteTextures(1, &texture);
    program->release();
    program.reset();
    backToDrawingLayer();
}
BENCHMARK(BM_BareTexSubImageAndDraw)->Unit(benchmark::kMillisecond);

void BM_GlImageSetUploadAndDraw(benchmark::State& state)
{
    GlBench* b = GlBench::instance();
    if (!b) {
        state.SkipWithError("no OpenGL context on this display");
        return;
    }
    const CPixelBuffer frames[2] = {liveViewFrame(0), liveViewFrame(7)};
    CGlImageSet set;
    set.setImage(*b->gc, frames[1]);
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        set.setImage(*b->gc, frames[n++ & 1]);
        b->gc->setStandardProgram(CGraphicContext::spTexture);
        set.draw(*b->gc, CColorf(1, 1, 1, 1));
        b->context->functions()->glFinish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (n > 0 && !showsFrame(b->context->functions(), frames[(n - 1) & 1]))
        state.SkipWithError("the image set did not draw the frame");
    else if (state.iterations() > 0 && bareSecondsPerFrame() > 0.0)
        state.counters["vs_bare"] = (seconds / double(state.iterations())) / bareSecondsPerFrame();
}
BENCHMARK(BM_GlImageSetUploadAndDraw)->Unit(benchmark::kMillisecond);

void addRectangles(CGraphicContext& gc, CBatchRenderer* batch)
{
    for (int i = 0; i < 10000; ++i) {
        const float x = float((i * 37) % (kFrameW - 8));
        const float y = float((i * 53) % (kFrameH - 8));
        CDraw2D::fillRect(gc, x, y, x + 6, y + 6, CColorf(float(i % 7) / 7.0f, 0.5f, 0.2f, 1.0f), batch);
    }
}

void BM_RectanglesImmediate(benchmark::State& state)
{
    GlBench* b = GlBench::instance();
    if (!b) {
        state.SkipWithError("no OpenGL context on this display");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        addRectangles(*b->gc, nullptr);
        b->context->functions()->glFinish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        immediateSecondsPerFrame() = seconds / double(state.iterations());
}
BENCHMARK(BM_RectanglesImmediate)->Unit(benchmark::kMillisecond);

void BM_RectanglesBatched(benchmark::State& state)
{
    GlBench* b = GlBench::instance();
    if (!b) {
        state.SkipWithError("no OpenGL context on this display");
        return;
    }
    CBatchRenderer batch;
    addRectangles(*b->gc, &batch);
    batch.makeBuffers(*b->gc);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        b->gc->setStandardProgram(CGraphicContext::spColor);
        batch.bind(*b->gc);
        batch.renderGeometry(*b->gc, std::vector<CBatchRenderer::SEQUENCE>());
        batch.unbind(*b->gc);
        b->context->functions()->glFinish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0 && immediateSecondsPerFrame() > 0.0)
        state.counters["vs_immediate"] = (seconds / double(state.iterations())) / immediateSecondsPerFrame();
}
BENCHMARK(BM_RectanglesBatched)->Unit(benchmark::kMillisecond);

} // namespace
