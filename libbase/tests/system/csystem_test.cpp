#include "system/csystem.h"
#include "system/csystemmetrics.h"
#include "system/cdynamiclibrary.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

TEST(System, AlignedAllocationTable)
{
    struct Case {
        size_t size, alignment, multipleOf;
        bool ok;
    };
    const Case cases[] = {
        {64, 16, 16, true}, {64, 4, 8, true}, {64, 1, 8, true}, {100, 64, 64, true}, {16, 4096, 4096, true},
        {64, 24, 0, false}, {64, 0, 8, true}, {0, 16, 16, true},
    };
    for (const Case& c : cases) {
        void* p = CSystem::alignedAlloc(c.size, c.alignment);
        EXPECT_EQ(p != nullptr, c.ok) << c.size << "/" << c.alignment;
        if (p) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.multipleOf, 0u) << c.alignment;
        }
        CSystem::alignedFree(p);
    }
    CSystem::alignedFree(nullptr);
}

TEST(System, CoresDeviceIdAndWifi)
{
    EXPECT_EQ(CSystem::numCores(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_TRUE(CSystem::deviceId().isEmpty());
    // Without NetworkManager (as on build machines) the answer is empty; never more than one name.
    EXPECT_LE(CSystem::currentWiFiNetworkSsid().size(), 1u);
}

TEST(System, DynamicLibraryLoadsProcedures)
{
    CDynamicLibrary libm(CString("libm.so.6"));
    ASSERT_TRUE(libm.isLoaded());
    auto* cosine = reinterpret_cast<double (*)(double)>(libm.loadProcedureAddress(CString("cos")));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(libm.loadProcedureAddress(CString("cos")), reinterpret_cast<void*>(cosine));
    EXPECT_EQ(libm.loadProcedureAddress(CString("no_such_symbol_qr")), nullptr);

    CDynamicLibrary missing(CString("libqr-does-not-exist.so"));
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.loadProcedureAddress(CString("cos")), nullptr);
}

TEST(SystemMetrics, DensityOfAWindowsScreen)
{
    EXPECT_EQ(CSystemMetrics::logicalMonitorDpiForWindow(nullptr), 0.0f);
    EXPECT_EQ(CSystemMetrics::physicalMonitorDpiForWindow(nullptr), 0.0f);
    EXPECT_EQ(CSystemMetrics::currentMonitorIdForWindow(nullptr), 4294967295u);
    EXPECT_EQ(CSystemMetrics::baseMonitorDpi(), 96.0f);
    // A handle while no GUI application exists gives the defaults.
    EXPECT_EQ(CSystemMetrics::logicalMonitorDpiForWindow(reinterpret_cast<void*>(1)), 0.0f);

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "libbase_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QWindow window;
    window.create();
    void* handle = reinterpret_cast<void*>(window.winId());
    QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);

    const float dpi = CSystemMetrics::logicalMonitorDpiForWindow(handle);
    const double mm = screen->physicalSize().width();
    const float expected = mm > 0 ? static_cast<float>(screen->geometry().width() / mm * static_cast<double>(25.4f))
                                  : static_cast<float>(screen->logicalDotsPerInchX());
    EXPECT_GT(dpi, 0.0f);
    EXPECT_FLOAT_EQ(dpi, expected);
    EXPECT_GT(CSystemMetrics::physicalMonitorDpiForWindow(handle), 0.0f);
    EXPECT_EQ(CSystemMetrics::currentMonitorIdForWindow(handle), 0u);
    EXPECT_EQ(CSystemMetrics::logicalMonitorDpiForWindow(reinterpret_cast<void*>(window.winId() + 12345)), 0.0f);
}
