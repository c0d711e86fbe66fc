#include "support/cardcamera.h"

#include "ccamskeleton.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelisthooks.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"
#include "ptp/ccameraptp.h"
#include "steppers/csteppers.h"
#include "transports/cptpiptransport.h"
#include "transports/cptptransportusb.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

#include "support/tickuntil.h"

#include <thread>

namespace gallerytest {

namespace {

class NoServer : public ICamServer
{
public:
    int start(bool) override { return ZQ_OK; }
    void stopListening() override {}
    int stop() override { return ZQ_OK; }
};

class NoBurstHelper : public ICamBurstStackingHelper
{
};

// Discovery stays off: nothing but loopback is touched.
class QuietServerList : public CServerList
{
public:
    int start() override { return ZQ_OK; }
};

class CardCoreFactory : public ICamCoreFactory
{
public:
    std::shared_ptr<ICamUsb> createUsb(CCamSkeleton&) override { return nullptr; }
    std::shared_ptr<ICamFtdi> createFtdi(CCamSkeleton&) override { return nullptr; }
    std::shared_ptr<ICamSerialPortsWatcher> createSerialPortsWatcher(CCamSkeleton&) override { return nullptr; }
    std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton&) override
    {
        list = std::make_shared<CDeviceList>(false);
        return list;
    }
    std::shared_ptr<ICamSteppers> createSteppers(CCamSkeleton&) override
    {
        return std::make_shared<CSteppers>(std::vector<CSteppers::TransportMaker>());
    }
    std::unique_ptr<ICamServer> createServer(CCamSkeleton&) override { return std::make_unique<NoServer>(); }
    std::shared_ptr<ICamServerList> createServerList(CCamSkeleton&) override
    {
        return std::make_shared<QuietServerList>();
    }
    std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton&) override
    {
        return std::make_shared<NoBurstHelper>();
    }
    ZQVariant setting(const char*, const ZQVariant& defaultValue) override { return defaultValue; }

    std::shared_ptr<CDeviceList> list;
};

} // namespace

CardCamera::CardCamera()
{
    installDeviceListHooks();
}

CardCamera::~CardCamera()
{
    alsoTick = nullptr; // what it ticked may be gone already
    if (core) {
        for (int i = 0; i < 1000 && core->endWork() != ZQ_OK; ++i)
            tick();
    }
    node.reset();
    cam.reset();
    if (ptp)
        ptp->deinit();
    if (wftDevice)
        wftDevice->stop();
    if (transport) {
        transport->onUpdateCore(1);
        transport->deinit();
    }
    if (usb)
        usb->deinit();
    list.reset();
    core.reset();
    CCamSkeleton::destroy();
    camera.stop();
}

std::string CardCamera::startCore()
{
    auto factory = std::make_shared<CardCoreFactory>();
    core = CCamSkeleton::create(factory);
    if (!core || core->beginWork() != ZQ_OK || !factory->list)
        return "the camera core did not start";
    list = factory->list;
    return std::string();
}

std::string CardCamera::connect()
{
    if (std::string failed = startCore(); !failed.empty())
        return failed;
    if (!camera.start())
        return "the test camera did not start";
    transport = std::make_shared<CPtpIpTransport>();
    transport->init();
    transport->wft()->setSettings(&m_settings);
    wftDevice = transport->wft()->createFakeDevice(CString("127.0.0.1", -1), false);
    wftDevice->setPort(camera.port());
    if (wftDevice->start() != 0)
        return "no PTP/IP connection";
    if (!tickUntil([&] { return !transport->devices().empty(); }))
        return "the transport did not take the device";
    return selectCamera(transport);
}

std::string CardCamera::connectUsb()
{
    if (std::string failed = startCore(); !failed.empty())
        return failed;
    usb = std::make_shared<CPtpTransportUsb>();
    if (!usb->init() || !usb->start())
        return "the USB transport did not start";
    if (!tickUntil([&] { return !usb->devices().empty(); }))
        return "no USB camera was found";
    return selectCamera(usb);
}

std::string CardCamera::selectCamera(const std::shared_ptr<CPtpTransport>& over)
{
    ptp = CPtp::createPtp(pdtGeneric, over->devices().front());
    ptp->open(nullptr);
    cam = CCameraPtp::createCamera(ptp);
    if (!cam)
        return "no camera object";
    // Without its PTP device the node skips the model check, which knows only real bodies.
    node = list->addCameraNode(cam, nullptr);
    if (!node)
        return "no device-list node";
    if (!tickUntil([&] { return list->currentCamera() == cam && cam->isSessionStarted() && ptp->numQueues() == 0; }))
        return "the camera was not selected with its session started (selected " +
               std::to_string(list->currentCamera() == cam) + ", session " + std::to_string(cam->isSessionStarted()) +
               ", queues " + std::to_string(ptp->numQueues()) + ")";
    return std::string();
}

void CardCamera::tick()
{
    const auto now = std::chrono::steady_clock::now();
    const float ms = std::chrono::duration<float, std::milli>(now - m_lastTick).count();
    m_lastTick = now;
    if (core) {
        core->onUpdate(ms);
        core->onUpdateCore(ms);
    }
    if (transport)
        transport->onUpdateCore(ms);
    if (usb) {
        usb->waitForIo(1);
        usb->onUpdateCore(ms);
    }
    if (ptp)
        ptp->onUpdate(ms);
    if (alsoTick)
        alsoTick(ms);
}

bool CardCamera::tickUntil(const std::function<bool()>& done, int stallSeconds)
{
    return qrtest::tickWhileThreadsProgress([this] { tick(); }, done, stallSeconds);
}

} // namespace gallerytest
