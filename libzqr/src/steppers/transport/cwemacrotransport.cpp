#include "steppers/transport/cwemacrotransport.h"

#include <exception>
#include <mutex>

#include "ccamskeleton.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "steppers/cserialportswatcher.h"
#include "steppers/transport/cwemacroframe.h"
#include "steppers/wemacro/cwemacrostepper.h"

namespace {
const char* const kFile = "src/steppers/transport/cwemacrotransport";

uint8_t commandCode(CWemacroTransport::WemacroCommand command)
{
    switch (command) {
    case CWemacroTransport::MoveForward:
        return wemacro::cdMoveForward;
    case CWemacroTransport::MoveBackward:
        return wemacro::cdMoveBackward;
    case CWemacroTransport::WriteConfiguration:
        return wemacro::cdWriteConfiguration;
    case CWemacroTransport::Shutter:
        return wemacro::cdShutter;
    }
    triggerAssertion_u("Unsupported command", QR_ASSERT_FUNCTION, kFile,
                       __LINE__);
    return 0;
}

CSerialPort::PortInfo copyOf(const CSerialPort::PortInfo& port)
{
    return port;
}
} // namespace

CWemacroLink::CWemacroLink(const CString& path)
    : CTransportDeviceCom(path, CWemacroTransport::kBaudRate, CWemacroTransport::kPortTimeoutMs, uint8_t(8),
                          CSerialPort::pNone, CSerialPort::sbOne, CSerialPort::fcNone),
      m_path(path)
{
}

CWemacroTransport::CWemacroTransport() : m_probeWorker(std::make_unique<CWorkerThreadPool>(1, "WeMacro probe")) {}

CWemacroTransport::~CWemacroTransport()
{
    // A probe still running ends before the queue it reports to goes away.
    m_probeWorker.reset();
    releaseCallbacks();
}

void CWemacroTransport::init()
{
    std::shared_ptr<CCamSkeleton> skeleton = camSkeleton();
    auto watcher =
        skeleton ? std::dynamic_pointer_cast<CSerialPortsWatcher>(skeleton->serialPortsWatcher()) : nullptr;
    if (!watcher) {
        triggerAssertion("watcher", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    watch(*watcher);
}

void CWemacroTransport::watch(CSerialPortsWatcher& watcher)
{
    const std::weak_ptr<void> owner = std::shared_ptr<void>(shared_from_this_nothrow());
    watcher.addProber(owner, [this](const CSerialPort::PortInfo& port, CSerialPortsWatcher::Answer answer) {
        offerPort(port, std::move(answer));
    });
    m_slots += watcher.signalDeviceRemoved.connect([this](CSerialPort::PortInfo port) { deviceRemoved(port); });
}

void CWemacroTransport::update(float)
{
    m_results.processQueue();
}

bool CWemacroTransport::mayProbe(const CSerialPort::PortInfo& port)
{
    std::vector<CString> enabled;
    for (const CString& path : CFocusDevice::settingList(kEnabledPortsKey)) {
        enabled.push_back(path);
    }
    return mayProbeSerialPort(port, {}, enabled) && port.description.toLower().contains(CString("usb"));
}

void CWemacroTransport::deviceAdded(const CSerialPort::PortInfo& port)
{
    offerPort(port, CSerialPortsWatcher::Answer());
}

void CWemacroTransport::offerPort(const CSerialPort::PortInfo& port, CSerialPortsWatcher::Answer answer)
{
    auto reply = [&answer](bool taken) {
        if (answer) {
            answer(taken);
        }
    };
    Logger() << QR_LOG_FUNCTION
             << "Checking the serial device" << port.port << lmNoSpace << " (" << port.description << ")";
    // A port that carries a rail, or is being probed, is this transport's.
    if (hasRailOn(port.port) || m_probing.count(port.port) != 0) {
        reply(true);
        return;
    }
    if (port.description.toLower().contains(CString("wemacro"))) {
        attachRail(port);
        reply(true);
        return;
    }
    if (!mayProbe(port)) {
        reply(false);
        return;
    }
    // The probe waits up to a second for the rail's answer: never on the core tick.
    m_probing.insert(port.port);
    m_probeWorker->enqueue([this, port = copyOf(port), answer] {
        const bool isRail = deviceIsWemacro(port);
        m_results.invokeQueued([this, port, isRail, answer] { probed(port, isRail, answer); });
    });
}

void CWemacroTransport::probed(const CSerialPort::PortInfo& port, bool isRail, const CSerialPortsWatcher::Answer& answer)
{
    // A port removed while it was probed is no longer in the set: its answer is stale.
    const bool taken = m_probing.erase(port.port) != 0 && isRail;
    if (taken) {
        attachRail(port);
    }
    if (answer) {
        answer(taken);
    }
}

bool CWemacroTransport::hasRailOn(const CString& path) const
{
    for (const auto& entry : m_devices) {
        const auto* link = dynamic_cast<const CWemacroLink*>(entry.second.get());
        if (link && link->m_path == path) {
            return true;
        }
    }
    return false;
}

void CWemacroTransport::attachRail(const CSerialPort::PortInfo& port)
{
    if (hasRailOn(port.port)) {
        return;
    }
    auto self = std::static_pointer_cast<CWemacroTransport>(shared_from_this_nothrow());
    auto rail = std::make_shared<CWemacroStepper>(self, port.port);
    auto link = std::make_shared<CWemacroLink>(port.port);
    {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_links[rail.get()] = link;
    }
    attachDevice(rail, link);
}

void CWemacroTransport::deviceRemoved(const CSerialPort::PortInfo& port)
{
    m_probing.erase(port.port);
    const std::shared_ptr<CFocusDevice> rail = detachDevice([&port](const std::shared_ptr<CTransportDevice>& link) {
        const auto* com = dynamic_cast<const CWemacroLink*>(link.get());
        return com && com->m_path == port.port;
    });
    if (rail) {
        // The port closes when the rail's worker lets go of its last exchange.
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_links.erase(rail.get());
    }
}

bool CWemacroTransport::deviceIsWemacro(const CSerialPort::PortInfo& port)
{
    Logger() << QR_LOG_FUNCTION << lmNoSpace << "Checking device " << port.description << "("
             << "Address: " << port.port << ")";
    try {
        CSerialPort serial(port.port, kBaudRate, kProbeTimeoutMs, 8, CSerialPort::pNone, CSerialPort::sbOne,
                           CSerialPort::fcNone);
        serial.open();
        // A move of no distance: the rail answers as for any move, and nothing moves.
        const CByteArray probe = wemacro::composeCommand(wemacro::cdMoveForward, 0, 0, 0, 0);
        if (serial.write(probe) < wemacro::kCommandSize) {
            Logger() << QR_LOG_FUNCTION << "Failed to write 12 bytes into the port. The device is not Wemacro.";
            return false;
        }
        const CByteArray answer = serial.read(3);
        Logger() << QR_LOG_FUNCTION << "Device response:" << answer;
        return wemacro::parseNotification(static_cast<const uint8_t*>(answer.getData()), answer.getSize()) ==
               wemacro::Notification::ForwardFinished;
    } catch (const std::exception& e) {
        Logger() << QR_LOG_FUNCTION << "Exception occurred:" << e.what();
        return false;
    }
}

std::shared_ptr<CWemacroLink> CWemacroTransport::linkFor(const CFocusDevice* device) const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    const auto it = m_links.find(device);
    return it == m_links.end() ? nullptr : it->second;
}

bool CWemacroTransport::sendCommand(const std::shared_ptr<CFocusDevice>& device, WemacroCommand command,
                                    uint32_t value, uint8_t byte3, uint8_t byte4, uint8_t byte5)
{
    // The link is held for the whole exchange: a removal meanwhile closes the port after it.
    const std::shared_ptr<CWemacroLink> link = linkFor(device.get());
    if (!link) {
        triggerAssertion("comDevice.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    const uint8_t code = commandCode(command);
    if (code == 0) {
        triggerAssertion_u("Unknown command", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    const bool isMove = command == MoveForward || command == MoveBackward;
    const CByteArray frame = wemacro::composeCommand(code, byte3, byte4, byte5, isMove ? value : 0);
    if (!link->m_port.isOpen()) {
        link->m_port.open();
    }
    if (link->m_port.write(frame) != wemacro::kCommandSize) {
        triggerAssertion("bytesWritten == 12", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    return true;
}

CByteArray CWemacroTransport::readData(const std::shared_ptr<CFocusDevice>& device, size_t n, bool* failed)
{
    const std::shared_ptr<CWemacroLink> link = linkFor(device.get());
    if (!link) {
        triggerAssertion("comDevice.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        if (failed) {
            *failed = true;
        }
        return CByteArray();
    }
    if (!link->m_port.isOpen()) {
        link->m_port.open();
    }
    CByteArray bytes = link->m_port.read(n);
    if (failed) {
        *failed = link->m_port.lastTransferFailed();
    }
    return bytes;
}
