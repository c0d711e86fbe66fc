#pragma once
// Benchmark helper: a Trinamic module answering on a pseudo-terminal (the tests' emulator),
// its port enabled in the rails' settings and found by the serial transport's probe, as a
// user's module is found. The rail is null when the probe found nothing.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"

struct TrinamicRig
{
    // Each move keeps the motor turning for `motion`; each reply starts `replyLatency` after
    // its command.
    TrinamicRig(std::chrono::milliseconds motion, std::chrono::milliseconds replyLatency)
    {
        const std::string path = module.path();
        CFocusDevice::setSettingsReader([path](const char* key, const ZQVariant& def) {
            return std::string(key) == CTrinamicTransportCom::kEnabledPortsKey ? ZQVariant(CStringList{CString(path.c_str())})
                                                                                : def;
        });
        module.setMotion(0, motion);
        module.setReplyLatency(replyLatency);
        transport = std::make_shared<CTrinamicTransportCom>();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rail = d; });
        CSerialPort::PortInfo info;
        info.port = CString(path.c_str());
        transport->deviceAdded(info);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (transport->probesInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
            transport->update(5.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TrinamicRig()
    {
        if (rail) {
            rail->close();
        }
        rail.reset();
        transport.reset();
        CFocusDevice::setSettingsReader({});
    }
    TrinamicRig(const TrinamicRig&) = delete;
    TrinamicRig& operator=(const TrinamicRig&) = delete;

    qrtest::TmclPtyResponder module;
    std::shared_ptr<CTrinamicTransportCom> transport;
    std::shared_ptr<CFocusDevice> rail;
    CSlot slot;
};
