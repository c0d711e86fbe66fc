// The start-up benchmark's baseline: a bare Qt program with one QMainWindow holding one
// QOpenGLWidget, which clears to the grey the program's live view shows without a camera.
// Usage: bare_gl_window [WIDTHxHEIGHT] [--tick]; the window takes that size (or Qt's
// default). With --tick a 10 ms timer posts one queued call per tick, as the program's main
// window does, so the idle benchmark can show what that heartbeat alone costs.
#include <QApplication>
#include <QMainWindow>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

class GreyView : public QOpenGLWidget, protected QOpenGLFunctions
{
protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        // 117 of 255 in each channel, the 18-percent grey.
        glClearColor(117.0f / 255.0f, 117.0f / 255.0f, 117.0f / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare main window"));
    window.setCentralWidget(new GreyView);
    int width = 0, height = 0;
    bool tick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tick") == 0)
            tick = true;
        else if (std::sscanf(argv[i], "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
            window.resize(width, height);
    }
    QTimer timer;
    unsigned long ticks = 0;
    if (tick) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &window, [&window, &ticks] {
            QMetaObject::invokeMethod(&window, [&ticks] { ++ticks; }, Qt::QueuedConnection);
        });
        timer.start();
    }
    window.show();
    return app.exec();
}
