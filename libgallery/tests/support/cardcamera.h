#pragma once
// The camera core as the photo browser meets it, for the camera-card source's tests: a
// core root with the real device list (without USB transports), our PTP/IP test camera on
// 127.0.0.1 reached through the real PTP/IP transport, and its camera selected in the
// device list, whose node starts the camera's session.

#include "support/ptpipresponder.h"

#include "core/csettings.h"

#include <functional>
#include <memory>
#include <string>

class CCamSkeleton;
class CCameraPtp;
class CDeviceList;
class CDeviceListInfo;
class CPtp;
class CPtpIpTransport;
class CPtpTransport;
class CPtpTransportUsb;
class CWftDevice;

namespace gallerytest {

class CardCamera
{
public:
    CardCamera();
    ~CardCamera();
    CardCamera(const CardCamera&) = delete;
    CardCamera& operator=(const CardCamera&) = delete;

    // Starts the core and the camera (fill `camera`'s card first) and selects the camera;
    // empty, or what failed.
    std::string connect();
    // The same over USB: the first PTP camera libusb finds (the responder on the mocked bus
    // when run inside its test bed).
    std::string connectUsb();
    // One tick of the core, the transport and `alsoTick`, with the time that really passed.
    void tick();
    // Ticks until `done` holds, for as long as the camera answers or the core's threads
    // work: false once both have stood still for `stallSeconds`, or after a few minutes.
    bool tickUntil(const std::function<bool()>& done, int stallSeconds = 30);

    PtpIpResponder camera;
    std::shared_ptr<CCamSkeleton> core;
    std::shared_ptr<CDeviceList> list;
    std::shared_ptr<CPtpIpTransport> transport;
    std::shared_ptr<CPtpTransportUsb> usb;
    std::shared_ptr<CWftDevice> wftDevice;
    std::shared_ptr<CPtp> ptp;
    std::shared_ptr<CCameraPtp> cam;
    std::shared_ptr<CDeviceListInfo> node;
    std::function<void(float)> alsoTick;

private:
    std::string startCore();
    std::string selectCamera(const std::shared_ptr<CPtpTransport>& over);

    CSettings m_settings{true};
    std::chrono::steady_clock::time_point m_lastTick = std::chrono::steady_clock::now();
};

} // namespace gallerytest
