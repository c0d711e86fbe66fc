// Text drawing on the display's GL (run under Xvfb, or any X display), against QPainter's
// drawText on a QOpenGLWidget. Each drawer has a widget and GL context of its own, so that
// neither changes GL state the other believes it knows:
// - cached (argument 1): the glyphs already sit in the atlases;
// - first time (argument 0): each iteration starts with an empty glyph cache and a new font
//   engine, so every glyph is rasterised and uploaded again.
// Each iteration draws the same lines with QPainter too, timed apart; "glyphs_per_s" is ours,
// "qpainter_glyphs_per_s" QPainter's, and "vs_qpainter" the ratio of our glyph rate to
// QPainter's (above 1: faster). Both pictures are read back and must hold ink.
#include <benchmark/benchmark.h>

#include "font/cache/cfontcache.h"
#include "font/cfont.h"
#include "font/database/cfontdatabase.h"
#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"

#include <QApplication>
#include <QFont>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QOpenGLWidget>
#include <QPainter>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 480;
constexpr int kLines = 24;
const char* const kLine = "Stack 12 of 240: focus step 0.125 mm, exposure 1/125 s, f/8, ISO 200";

struct FontBench
{
    static FontBench* instance()
    {
        static FontBench* shared = [] {
            auto* b = new FontBench;
            return b->init() ? b : nullptr;
        }();
        return shared;
    }

    bool init()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "font_draw_bench";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        widget = new QOpenGLWidget;
        painterWidget = new QOpenGLWidget;
        for (QOpenGLWidget* w : {widget, painterWidget}) {
            w->resize(kWidth, kHeight);
            w->show();
        }
        QApplication::processEvents();
        if (!widget->isValid() || !painterWidget->isValid())
            return false;
        widget->makeCurrent();
        window = std::make_shared<CDisplayWindow>();
        window->setCallbackSetActive([this] { widget->makeCurrent(); });
        window->setCallbackRestoreMainFBO(
            [this] { widget->context()->functions()->glBindFramebuffer(GL_FRAMEBUFFER, widget->defaultFramebufferObject()); });
        provider = std::make_shared<CDisplayWindowProvider_OGL2>(window);
        if (!provider->init())
            return false;
        window->setDisplayWindowProvider(provider);
        gc = &provider->gc();
        gc->createStandardObjects();
        window->onSurfaceSizeChanged(kWidth, kHeight);
        gc->onSurfaceSizeChanged(kWidth, kHeight);
        CFontDatabase::instance()->initSpecialFonts();
        glyphsPerFrame = kLines * int(CString(kLine).length() - 11); // the line's eleven spaces draw nothing
        return true;
    }

    static void bindWidget(QOpenGLWidget* w)
    {
        w->makeCurrent();
        w->context()->functions()->glBindFramebuffer(GL_FRAMEBUFFER, w->defaultFramebufferObject());
        w->context()->functions()->glViewport(0, 0, kWidth, kHeight);
    }

    // Brightness summed over a widget's framebuffer: zero means nothing was drawn.
    static long long ink(QOpenGLWidget* w)
    {
        bindWidget(w);
        std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
        w->context()->functions()->glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        long long sum = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            sum += pixels[i + 1];
        return sum;
    }

    double drawOurs(const CFont& font)
    {
        bindWidget(widget);
        gc->clear(CColorf(0, 0, 0, 1));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i)
            font.drawText(*gc, kLine, 4.0f, float(i * 19), CColorf(1, 1, 1, 1));
        glFinish();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    double drawQPainter()
    {
        bindWidget(painterWidget);
        QOpenGLPaintDevice device(kWidth, kHeight);
        QPainter painter(&device);
        painter.fillRect(0, 0, kWidth, kHeight, Qt::black);
        painter.setPen(Qt::white);
        QFont qfont("Roboto");
        qfont.setPixelSize(16);
        painter.setFont(qfont);
        const QString line = QString::fromUtf8(kLine);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i)
            painter.drawText(4, i * 19 + 15, line);
        painter.end();
        glFinish();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    QApplication* app = nullptr;
    QOpenGLWidget* widget = nullptr;
    QOpenGLWidget* painterWidget = nullptr;
    std::shared_ptr<CDisplayWindow> window;
    std::shared_ptr<CDisplayWindowProvider_OGL2> provider;
    CGraphicContext* gc = nullptr;
    int glyphsPerFrame = 0;
};

void BM_TextDrawing(benchmark::State& state)
{
    FontBench* bench = FontBench::instance();
    if (!bench) {
        state.SkipWithError("no OpenGL widget (is DISPLAY set?)");
        return;
    }
    const bool cached = state.range(0) != 0;
    auto font = std::make_unique<CFont>("Roboto", "Regular", 12);
    if (!font->isValid()) {
        state.SkipWithError("Roboto is not installed (fonts-roboto)");
        return;
    }
    // Warm-up: both drawers have met every glyph once.
    bench->drawOurs(*font);
    bench->drawQPainter();
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            // The atlases are deleted in our own context.
            FontBench::bindWidget(bench->widget);
            font.reset();
            bench->gc->fontCache().onResetAllObjects();
            state.ResumeTiming();
            font = std::make_unique<CFont>("Roboto", "Regular", 12);
        }
        ours += bench->drawOurs(*font);
        state.PauseTiming();
        theirs += bench->drawQPainter();
        state.ResumeTiming();
    }
    bench->drawOurs(*font);
    const long long oursInk = FontBench::ink(bench->widget);
    bench->drawQPainter();
    const long long theirInk = FontBench::ink(bench->painterWidget);
    if (oursInk == 0 || theirInk == 0) {
        state.SkipWithError("a drawer drew nothing");
        return;
    }
    const double glyphs = double(bench->glyphsPerFrame) * double(state.iterations());
    state.counters["glyphs_per_s"] = glyphs / ours;
    state.counters["qpainter_glyphs_per_s"] = glyphs / theirs;
    state.counters["vs_qpainter"] = theirs / ours;
    state.counters["ink_vs_qpainter"] = double(oursInk) / double(theirInk);
}
BENCHMARK(BM_TextDrawing)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
