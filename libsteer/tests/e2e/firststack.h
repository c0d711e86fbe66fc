#pragma once
// The first focus stack from camera to named files, over the two roads a camera takes: the
// fixture and its tests (firststack.cpp) are built into two programs, each instantiating the
// cases of its road. Over Wi-Fi (libsteer_tests) the camera core, the camera and the rail
// share one process. Over USB (libsteer_usbmock_tests) the camera sits behind the mocked USB
// bus: the run CTest starts serves the camera and starts the mock, which runs the program
// again inside its test bed with only the current test selected (QR_USBMOCK_CHILD set); that
// inner run holds the camera core, the rail and the image saver and shoots the stack, and the
// outer run then checks what the camera served, kept and deleted against the saved files.

#include "support/camerabench.h"

#include <gtest/gtest.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

class PrivateSettings;
class PtpIpResponder;

namespace firststack {

enum class Road { WiFi, Usb };

struct Case
{
    Road road;
    qrtest::Rail rail;
};

// The case's rail, for the test's name (the road is in the instantiation's prefix).
std::string railName(const ::testing::TestParamInfo<Case>& info);
void PrintTo(const Case& c, std::ostream* out);

} // namespace firststack

class FirstStack : public ::testing::TestWithParam<firststack::Case>
{
public:
    struct Core;

protected:
    FirstStack();
    ~FirstStack() override;
    void SetUp() override;
    void TearDown() override;

    // Runs `drive` where the camera core runs: in this process over Wi-Fi, in the run inside
    // the mock over USB (the outer run starts it and fails when it fails).
    void onTheCore(const std::function<void(Core&)>& drive);
    // The camera, or null in the run inside the mock, which reaches it only over the bus.
    PtpIpResponder* camera() const { return m_camera.get(); }
    // Where the stack folders go; the outer run over USB makes it, the inner run fills it.
    const std::string& pictures() const { return m_pictures; }

private:
    bool insideTheMock() const;

    std::unique_ptr<PrivateSettings> m_settings;
    std::unique_ptr<PtpIpResponder> m_camera;
    std::unique_ptr<Core> m_core;
    std::string m_pictures;
};
