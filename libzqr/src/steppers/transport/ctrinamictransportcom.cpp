#include "steppers/transport/ctrinamictransportcom.h"

#include <mutex>

#include "ccamskeleton.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "steppers/cserialportswatcher.h"
#include "steppers/ftdi/ctrinamic.h"
#include "steppers/transport/ctmclframe.h"

namespace {
const char* const kFile = "src/steppers/transport/ctrinamictransportcom";
} // namespace

CTrinamicTransportCom::CTrinamicTransportCom() = default;

CTrinamicTransportCom::~CTrinamicTransportCom()
{
    stopWorker();
    m_slotPortRemoved.disconnect();
}

void CTrinamicTransportCom::init()
{
    std::shared_ptr<CCamSkeleton> skeleton = camSkeleton();
    std::shared_ptr<CSerialPortsWatcher> watcher =
        skeleton ? std::dynamic_pointer_cast<CSerialPortsWatcher>(skeleton->serialPortsWatcher()) : nullptr;
    if (!watcher.get()) {
        triggerAssertion("watcher.get()", QR_ASSERT_FUNCTION, kFile, 40);
        return;
    }
    watch(*watcher);
}

void CTrinamicTransportCom::watch(CSerialPortsWatcher& watcher)
{
    const std::weak_ptr<void> owner = std::shared_ptr<void>(shared_from_this_nothrow());
    watcher.addProber(owner, [this](const CSerialPort::PortInfo& p, CSerialPortsWatcher::Answer answer) {
        offerPort(p, std::move(answer));
    });
    m_slotPortRemoved = watcher.signalDeviceRemoved.connect([this](CSerialPort::PortInfo p) { deviceRemoved(p); });
}

std::shared_ptr<CTransportDeviceCom> CTrinamicTransportCom::makeLink(const CString& path)
{
    return std::make_shared<CTransportDeviceCom>(path, kBaudRate, uint32_t(kTransferTimeoutMs), uint8_t(8),
                                                 CSerialPort::pNone, CSerialPort::sbOne, CSerialPort::fcNone);
}

CTrinamicTransport::Response CTrinamicTransportCom::performTransaction(const std::shared_ptr<CTransportDevice>& device,
                                                                       const CByteArray& command)
{
    auto* com = dynamic_cast<CTransportDeviceCom*>(device.get());
    if (!com) {
        triggerAssertion("comDevice", QR_ASSERT_FUNCTION, kFile, 60);
        return Response();
    }
    if (command.getSize() == 0) {
        return Response();
    }
    std::lock_guard<CMutex> io(m_ioMutex);
    return exchangeOver(*com, command, QR_LOG_FUNCTION);
}

const std::vector<std::pair<uint16_t, uint16_t>>& CTrinamicTransportCom::knownAdapters()
{
    // Trinamic's own USB modules (virtual COM port).
    static const std::vector<std::pair<uint16_t, uint16_t>> ids = {{0x2A3C, 0x0100}};
    return ids;
}

bool CTrinamicTransportCom::mayProbe(const CSerialPort::PortInfo& port)
{
    const CString description = port.description.toLower();
    const bool namesTrinamic = description.contains(CString("trinamic"));
    if (!namesTrinamic && description.contains(CString("ch340"))) {
        return false;
    }
    std::vector<CString> enabled;
    for (const CString& path : CFocusDevice::settingList(kEnabledPortsKey)) {
        enabled.push_back(path);
    }
    return mayProbeSerialPort(port, knownAdapters(), enabled);
}

bool CTrinamicTransportCom::probeLink(const std::shared_ptr<CTransportDeviceCom>& link)
{
    return performTransaction(link, composeCommand(tcGetAxisParameter, 3, ZQVariant(0), kMotor, kModuleAddress)).ok;
}

bool CTrinamicTransportCom::isTrinamic(const CSerialPort::PortInfo& port)
{
    return mayProbe(port) && probeLink(makeLink(port.port));
}

void CTrinamicTransportCom::deviceAdded(const CSerialPort::PortInfo& port)
{
    offerPort(port, CSerialPortsWatcher::Answer());
}

void CTrinamicTransportCom::offerPort(const CSerialPort::PortInfo& port, CSerialPortsWatcher::Answer answer)
{
    auto reply = [&answer](bool taken) {
        if (answer) {
            answer(taken);
        }
    };
    Logger() << QR_LOG_FUNCTION
             << "Checking COM device" << port.description;
    if (!mayProbe(port)) {
        reply(false);
        return;
    }
    // A port being probed or carrying a module stays this transport's: no other probe
    // may talk to it meanwhile.
    if (m_probing.count(port.port) != 0) {
        reply(true);
        return;
    }
    for (const auto& entry : m_devices) {
        const auto* com = dynamic_cast<const CTransportDeviceCom*>(entry.second.get());
        if (com && com->m_port.port() == port.port) {
            reply(true);
            return;
        }
    }
    m_probing.insert(port.port);
    const CString path = port.port;
    probeOffTick([this, path, answer]() -> std::function<void()> {
        // The probe's port becomes the rail's link and stays open for it. It travels in a
        // holder that the result empties on the core tick, so a port that is not taken is
        // closed there and then.
        auto held = std::make_shared<std::shared_ptr<CTransportDeviceCom>>(makeLink(path));
        const bool found = probeLink(*held);
        return [this, path, held, found, answer] {
            std::shared_ptr<CTransportDeviceCom> link = std::move(*held);
            // A port that went away meanwhile is no longer in the probing set.
            const bool current = m_probing.erase(path) != 0;
            if (!current || !found) {
                // Closed before the next transport is offered the port.
                link.reset();
                if (answer) {
                    answer(false);
                }
                return;
            }
            auto self = std::static_pointer_cast<CStepperTransport>(shared_from_this_nothrow());
            attachRail(std::make_shared<CTrinamic>(self, path, CTrinamic::ttCom), link);
            if (answer) {
                answer(true);
            }
        };
    });
}

void CTrinamicTransportCom::deviceRemoved(const CSerialPort::PortInfo& port)
{
    m_probing.erase(port.port);
    detachRail([&port](const std::shared_ptr<CTransportDevice>& link) {
        const auto* com = dynamic_cast<const CTransportDeviceCom*>(link.get());
        return com && com->m_port.port() == port.port;
    });
}
