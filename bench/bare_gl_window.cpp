// The start-up benchmark's baseline: a bare Qt program with one QMainWindow holding one
// QOpenGLWidget, which clears to the grey the program's live view shows without a camera.
// Usage: bare_gl_window [WIDTHxHEIGHT]; the window takes that size (or Qt's default).
#include <QApplication>
#include <QMainWindow>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <cstdio>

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
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
        window.resize(width, height);
    window.show();
    return app.exec();
}
