// OpenGL 2 drawing on the display's GL (run under Xvfb, or any X display):
// - live-view frames uploaded and drawn 1:1 through CGlImageSet, each paired in the same
//   iteration with a bare glTexSubImage2D + draw of the same frame in a context of its own;
//   the ratio of the two sums is reported as "vs_bare", so every repetition carries its own
//   baseline. Two frames: a synthetic 1024x680 one with tight rows (argument 0) and a
//   1056x704 JPEG decoded by the image layer (argument 1), whose rows are padded to 64 bytes
//   (3168 bytes of pixels in 3200) as the decoder lays them out;
// - 10,000 rectangles through the batch renderer, beside the same rectangles drawn at once
//   (the ratio is reported as "vs_immediate").
// Both frame loops read their picture back afterwards and fail when it is not the frame: a
// loop that draws nothing, or draws without its shader, would otherwise time as very fast.
#include <benchmark/benchmark.h>

#include "2d/cdraw2d.h"
#include "2d/cglimageset.h"
#include "common/cpixelbuffer.h"
#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "render/cdisplaywindow.h"
#include "zqimagefile.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrameW = 1024;
constexpr int kFrameH = 680;
// A Canon body's live-view size: 1056 * 3 = 3168 bytes of pixels, 3200 per decoded row.
constexpr int kJpegW = 1056;
constexpr int kJpegH = 704;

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
        // The X display itself: Qt's offscreen platform resets the viewport on every
        // makeCurrent, and the frame loops switch contexts every iteration.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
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
        if (!bareContext->create() || !context->makeCurrent(surface))
            return false;
        window = std::make_shared<CDisplayWindow>();
        window->setCallbackSetActive([this] { context->makeCurrent(surface); });
        window->setCallbackRestoreMainFBO([this] {
            if (target)
                target->bind();
        });
        provider = std::make_shared<CDisplayWindowProvider_OGL2>(window);
        if (!provider->init())
            return false;
        window->setDisplayWindowProvider(provider);
        gc = &provider->gc();
        gc->createStandardObjects();
        if (!gc->isCreatedStandardObjects())
            return false;
        useSize(kFrameW, kFrameH);
        return true;
    }

    // Both loops draw into targets of the frame's size; the drawing layer's window takes
    // that size too, so a frame is drawn 1:1. Leaves the drawing layer's context current.
    bool useSize(int w, int h)
    {
        if (target && target->width() == w && target->height() == h)
            return context->makeCurrent(surface);
        if (!bareContext->makeCurrent(surface))
            return false;
        delete bareTarget;
        bareTarget = new QOpenGLFramebufferObject(w, h);
        if (!context->makeCurrent(surface))
            return false;
        delete target;
        target = new QOpenGLFramebufferObject(w, h);
        target->bind();
        window->onSurfaceSizeChanged(w, h);
        gc->onSurfaceSizeChanged(w, h);
        return true;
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

CPixelBuffer syntheticFrame(int phase)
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

// A camera-like picture compressed as a camera would, then decoded by the image layer the
// way live view decodes (fast DCT): the rows come padded. Empty when any step fails.
CPixelBuffer decodedJpegFrame(int phase)
{
    std::vector<uint8_t> rgb(size_t(kJpegW) * kJpegH * 3);
    for (int y = 0; y < kJpegH; ++y)
        for (int x = 0; x < kJpegW; ++x) {
            uint8_t* p = &rgb[(size_t(y) * kJpegW + x) * 3];
            const bool block = ((x + phase) / 64 + y / 64) % 2 == 0;
            p[0] = uint8_t((block ? 170 : 60) + (x * 40) / kJpegW);
            p[1] = uint8_t((block ? 140 : 90) + (y * 60) / kJpegH);
            p[2] = uint8_t(((x ^ y) + phase) & 0x3F);
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, rgb.data(), kJpegW, 0, kJpegH, TJPF_RGB, &out, &size, TJSAMP_422, 85, 0);
    CByteArray jpeg = rc == 0 ? CByteArray(out, size) : CByteArray();
    tjFree(out);
    tjDestroy(handle);
    ZQImageFile image;
    if (jpeg.isEmpty() || image.load(jpeg, ZQImageFile::ffJpeg, CImageLoader::lfFast, nullptr) != 0)
        return CPixelBuffer();
    return CPixelBuffer(image);
}

// Whether the bound frame buffer of the current context shows `frame` filling it, top row
// first (GL's rows count from the bottom).
bool showsFrame(QOpenGLFunctions* f, const CPixelBuffer& frame)
{
    const int w = frame.width(), h = frame.height();
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const int points[][2] = {{0, 0}, {w - 1, h - 1}, {w / 2, h / 2}, {100, h - 80}, {w - 124, 50}, {w - 1, 0}};
    for (const auto& p : points) {
        const uint8_t* want = frame.scanline(p[1]) + p[0] * 3;
        const uint8_t* got = pixels.data() + (size_t(h - 1 - p[1]) * w + size_t(p[0])) * 4;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(want[c]) - int(got[c])) > 3)
                return false;
    }
    return true;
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

// The baseline: a texture of the frame's size in the bare context, a frame copied in with
// one glTexSubImage2D and drawn as one quad. Padded rows go up as they are, GL told their
// stride by an unpack row length and an alignment of 8 (3200 = 1066 * 3 rounded up to 8);
// rows no such setting describes are first packed into a buffer kept from frame to frame.
class BareLoop
{
public:
    explicit BareLoop(GlBench* b) : m_b(b) {}
    ~BareLoop()
    {
        if (!m_b->bareContext->makeCurrent(m_b->surface))
            return;
        QOpenGLFunctions* f = m_b->bareContext->functions();
        f->glDisableVertexAttribArray(0);
        f->glDisableVertexAttribArray(1);
        f->glDisableVertexAttribArray(2);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        if (m_texture)
            f->glDeleteTextures(1, &m_texture);
        if (m_program)
            m_program->release();
        m_program.reset(); // deleted while its own context is current
        m_b->context->makeCurrent(m_b->surface);
    }

    std::string setUp(int w, int h)
    {
        if (!m_b->bareContext->makeCurrent(m_b->surface))
            return "the bare loop's context cannot be made current";
        m_b->bareTarget->bind();
        QOpenGLFunctions* f = m_b->bareContext->functions();
        m_program = std::make_unique<QOpenGLShaderProgram>();
        m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kBareVertexShader);
        m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kBareFragmentShader);
        m_program->bindAttributeLocation("position", 0);
        m_program->bindAttributeLocation("color", 1);
        m_program->bindAttributeLocation("texCoord", 2);
        if (!m_program->link() || !m_program->bind())
            return "the bare loop's program does not link";
        m_program->setUniformValue("tex_sampler", 0);
        f->glViewport(0, 0, w, h);
        f->glActiveTexture(GL_TEXTURE0);
        f->glGenTextures(1, &m_texture);
        f->glBindTexture(GL_TEXTURE_2D, m_texture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        m_packed.resize(size_t(w) * h * 3);
        return std::string();
    }

    // One frame, from its upload to the finished draw; the caller made the context current.
    void draw(const CPixelBuffer& frame)
    {
        QOpenGLFunctions* f = m_b->bareContext->functions();
        const int rowBytes = frame.width() * 3;
        const int stride = frame.bytesPerLine();
        const uint8_t* pixels = frame.scanline(0);
        const bool strided = stride != rowBytes && stride % 8 == 0;
        if (stride != rowBytes && !strided) {
            for (int y = 0; y < frame.height(); ++y)
                std::memcpy(m_packed.data() + size_t(y) * rowBytes, frame.scanline(y), size_t(rowBytes));
            pixels = m_packed.data();
        }
        // The whole frame buffer in clip coordinates, the frame's first row at the top.
        static const float positions[] = {-1, 1, 1, 1, -1, -1, 1, -1};
        static const float colors[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        static const float coords[] = {0, 0, 1, 0, 0, 1, 1, 1};
        f->glBindTexture(GL_TEXTURE_2D, m_texture);
        if (strided) {
            f->glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 3);
            f->glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        }
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width(), frame.height(), GL_RGB, GL_UNSIGNED_BYTE, pixels);
        if (strided) {
            f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        }
        f->glEnableVertexAttribArray(0);
        f->glEnableVertexAttribArray(1);
        f->glEnableVertexAttribArray(2);
        f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        f->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, colors);
        f->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, coords);
        f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        f->glFinish();
    }

private:
    GlBench* m_b;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    GLuint m_texture = 0;
    std::vector<uint8_t> m_packed;
};

enum LiveViewFrame : int64_t
{
    lfSynthetic = 0,
    lfDecodedJpeg = 1,
};

void BM_LiveViewUpload(benchmark::State& state)
{
    GlBench* b = GlBench::instance();
    if (!b) {
        state.SkipWithError("no OpenGL context on this display");
        return;
    }
    CPixelBuffer frames[2];
    for (int i = 0; i < 2; ++i)
        frames[i] = state.range(0) == lfDecodedJpeg ? decodedJpegFrame(i * 16) : syntheticFrame(i * 7);
    if (frames[0].isEmpty() || frames[1].isEmpty()) {
        state.SkipWithError("the JPEG frame could not be made and decoded");
        return;
    }
    if (state.range(0) == lfDecodedJpeg && frames[0].bytesPerLine() == frames[0].width() * 3) {
        state.SkipWithError("the decoded frame's rows are not padded: this case would measure nothing new");
        return;
    }
    const int w = frames[0].width(), h = frames[0].height();
    if (!b->useSize(w, h)) {
        state.SkipWithError("the targets cannot be made");
        return;
    }
    BareLoop bare(b);
    const std::string failure = bare.setUp(w, h);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    CGlImageSet set;
    auto drawSet = [&](const CPixelBuffer& frame) {
        set.setImage(*b->gc, frame);
        b->gc->setStandardProgram(CGraphicContext::spTexture);
        set.draw(*b->gc, CColorf(1, 1, 1, 1));
        b->context->functions()->glFinish();
    };
    // Warm-up: storage made on both sides before anything is timed.
    bare.draw(frames[1]);
    b->context->makeCurrent(b->surface);
    drawSet(frames[1]);

    using Clock = std::chrono::steady_clock;
    double bareSeconds = 0.0, setSeconds = 0.0;
    int n = 0;
    for (auto _ : state) {
        const CPixelBuffer& frame = frames[n++ & 1];
        b->bareContext->makeCurrent(b->surface);
        const auto bareStart = Clock::now();
        bare.draw(frame);
        const auto bareEnd = Clock::now();
        b->context->makeCurrent(b->surface);
        const auto setStart = Clock::now();
        drawSet(frame);
        const auto setEnd = Clock::now();
        const double seconds = std::chrono::duration<double>(setEnd - setStart).count();
        state.SetIterationTime(seconds);
        setSeconds += seconds;
        bareSeconds += std::chrono::duration<double>(bareEnd - bareStart).count();
    }
    const CPixelBuffer& last = frames[(n - 1) & 1];
    const bool setShows = showsFrame(b->context->functions(), last);
    b->bareContext->makeCurrent(b->surface);
    const bool bareShows = showsFrame(b->bareContext->functions(), last);
    b->context->makeCurrent(b->surface);
    if (!setShows)
        state.SkipWithError("the image set did not draw the frame");
    else if (!bareShows)
        state.SkipWithError("the bare loop did not draw the frame");
    else if (bareSeconds > 0.0) {
        state.counters["vs_bare"] = setSeconds / bareSeconds;
        state.counters["bare_ms"] = 1e3 * bareSeconds / double(state.iterations());
        state.counters["row_bytes"] = double(last.bytesPerLine());
    }
}
BENCHMARK(BM_LiveViewUpload)
    ->Arg(lfSynthetic)
    ->Arg(lfDecodedJpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
    if (!b->useSize(kFrameW, kFrameH)) {
        state.SkipWithError("the targets cannot be made");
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
    if (!b->useSize(kFrameW, kFrameH)) {
        state.SkipWithError("the targets cannot be made");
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
