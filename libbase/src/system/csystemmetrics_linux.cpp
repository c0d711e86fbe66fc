#include "system/csystemmetrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

// The screen that shows the native window, or null without a GUI application or such a window.
QScreen* screenForWindow(void* window)
{
    if (!window || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    const WId id = reinterpret_cast<WId>(window);
    for (QWindow* w : QGuiApplication::allWindows()) {
        if (w->handle() && w->winId() == id)
            return w->screen();
    }
    return nullptr;
}

} // namespace

// Logical pixels per physical inch of the screen: its size in device-independent pixels over its
// physical size, which is what the notification balloon scales by.
float CSystemMetrics::logicalMonitorDpiForWindow(void* window)
{
    QScreen* screen = screenForWindow(window);
    if (!screen)
        return 0.0f;
    const double mm = screen->physicalSize().width();
    if (mm > 0.0)
        return static_cast<float>(screen->geometry().width() / mm * static_cast<double>(25.4f));
    return static_cast<float>(screen->logicalDotsPerInchX());
}

// Device pixels per physical inch.
float CSystemMetrics::physicalMonitorDpiForWindow(void* window)
{
    QScreen* screen = screenForWindow(window);
    if (!screen)
        return 0.0f;
    return static_cast<float>(screen->physicalDotsPerInchX() * screen->devicePixelRatio());
}

uint32_t CSystemMetrics::currentMonitorIdForWindow(void* window)
{
    QScreen* screen = screenForWindow(window);
    if (!screen)
        return 0xFFFFFFFFu;
    const int index = QGuiApplication::screens().indexOf(screen);
    return index < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(index);
}
