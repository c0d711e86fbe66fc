#pragma once
// The density of the monitor that shows a window, from the GUI's screens.

#include <cstdint>

class CSystemMetrics
{
public:
    // `window` is a native view handle as QWidget::winId gives it. Results are 0 (density) or
    // 4294967295 (monitor id) when there is no such window or no GUI application.
    static float logicalMonitorDpiForWindow(void* window);
    static float physicalMonitorDpiForWindow(void* window);
    static float baseMonitorDpi() { return 96.0f; }
    static uint32_t currentMonitorIdForWindow(void* window);
};
