#include "steppers/ftdi/cstackshottransport.h"

#include <mutex>

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cusb.h"
#include "steppers/ftdi/cstackshot.h"

namespace {
const char* const kFile = "src/steppers/transport/cstackshottransportftdi";
} // namespace

CStackShotTransportFtdi::CStackShotTransportFtdi() = default;

CStackShotTransportFtdi::~CStackShotTransportFtdi()
{
    m_chips.disconnect();
    releaseCallbacks();
}

std::shared_ptr<CFtdiLink> CStackShotTransportFtdi::linkFor(const CFocusDevice* rail) const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    const auto it = m_links.find(rail);
    return it == m_links.end() ? nullptr : it->second;
}

FT_HANDLE CStackShotTransportFtdi::handleForFocusDevice(const std::shared_ptr<CFocusDevice>& rail) const
{
    const auto link = linkFor(rail.get());
    return link ? link->m_handle : nullptr;
}

void CStackShotTransportFtdi::close(const std::shared_ptr<CFocusDevice>& rail)
{
    const auto link = linkFor(rail.get());
    if (!link || !link->m_handle) {
        triggerAssertion("handle", QR_ASSERT_FUNCTION, kFile, 54);
        return;
    }
    std::lock_guard<CMutex> io(m_ioMutex);
    if (CFtdi::FT_SetBitMode(link->m_handle, 0xF0, 0x20) != 0) {
        Logger() << QR_LOG_FUNCTION << "Error restoring Stackshot state upon connection close";
    }
}

void CStackShotTransportFtdi::resetLink(const std::shared_ptr<CFocusDevice>& rail)
{
    if (const auto link = linkFor(rail.get())) {
        std::lock_guard<CMutex> io(m_ioMutex);
        link->m_sync.reset();
    }
}

CStackShotTransportFtdi::Response CStackShotTransportFtdi::sendCommand(const std::shared_ptr<CFocusDevice>& rail,
                                                                       unsigned int command, unsigned int argument,
                                                                       const CByteArray& data,
                                                                       unsigned int replyLength)
{
    // The link is held for the whole exchange: a removal meanwhile frees the chip after it.
    const auto link = linkFor(rail.get());
    if (!link || !link->m_handle) {
        triggerAssertion("handle", QR_ASSERT_FUNCTION, kFile, 65);
        return Response();
    }
    CByteArray frame = stackshot::buildRequest(command, argument, data);
    if (frame.getSize() == 0 || replyLength > stackshot::kMaxFrameData) {
        Logger() << QR_LOG_FUNCTION << ": frame too long";
        return Response();
    }
    railexchange::Request request;
    request.bytes = static_cast<const uint8_t*>(frame.getData());
    request.size = frame.getSize();
    request.frameSize = &stackshot::frameSize;
    request.answersAnother = [command](const uint8_t* bytes, size_t size) {
        return stackshot::answersAnother(bytes, size, command);
    };
    std::lock_guard<CMutex> io(m_ioMutex);
    // The whole reply, read by its own length byte however it arrives in pieces, and only the
    // reply to this command: a late one to an earlier command (a refused speed, a stale
    // status word) is never taken for it.
    const railexchange::Result r = link->exchange(request, stackshot::resyncRequest(), QR_LOG_FUNCTION);
    if (!r.answered()) {
        Response failed;
        failed.outcome = r.outcome;
        return failed;
    }
    return stackshot::parseReply(r.reply.data(), r.reply.size(), command, replyLength);
}

void CStackShotTransportFtdi::init()
{
    m_chips.connect([this](const std::shared_ptr<CUsbDevice>& d) { usbDeviceAdded(d); },
                    [this](const std::shared_ptr<CUsbDevice>& d) { usbDeviceRemoved(d); }, QR_ASSERT_FUNCTION);
}

void CStackShotTransportFtdi::usbDeviceAdded(const std::shared_ptr<CUsbDevice>& device)
{
    if (!device || device->vendor() != CFtdiChipWatch::kFtdiVendor) {
        return;
    }
    if (isAttached(device)) {
        m_chips.forget(device);
        return;
    }
    FT_HANDLE handle = nullptr;
    CString description;
    // Only a chip that names itself a StackShot is opened; any other stays the system's.
    const int rc = CFtdi::openFtdiDevice(device, handle, description,
                                         [](const CString& chip, const CString&) { return isStackShot(nullptr, chip); });
    m_chips.opened(device, rc);
    if (rc != 0 || !handle) {
        return;
    }
    if (!isStackShot(handle, description)) {
        CFtdi::close(handle);
        return;
    }
    tuneDevice(handle);
    attachRail(device, handle, description);
}

void CStackShotTransportFtdi::usbDeviceRemoved(const std::shared_ptr<CUsbDevice>& device)
{
    m_chips.forget(device);
    const std::shared_ptr<CFocusDevice> rail = detachDevice([&device](const std::shared_ptr<CTransportDevice>& link) {
        const auto* ftdi = dynamic_cast<const CTransportDeviceFtdi*>(link.get());
        const std::shared_ptr<CUsbDevice> usb = ftdi ? ftdi->m_usbDevice.lock() : nullptr;
        return usb && usb == device;
    });
    if (rail) {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_links.erase(rail.get());
    }
}

void CStackShotTransportFtdi::update(float)
{
    m_chips.retry([this](const std::shared_ptr<CUsbDevice>& d) { usbDeviceAdded(d); });
}

void CStackShotTransportFtdi::ftdiDeviceAdded(FT_HANDLE handle, CString description, bool& taken)
{
    taken = handle && isStackShot(handle, description);
    if (!taken) {
        return;
    }
    tuneDevice(handle);
    attachRail(nullptr, handle, description);
}

void CStackShotTransportFtdi::attachRail(const std::shared_ptr<CUsbDevice>& device, FT_HANDLE handle,
                                         const CString& description)
{
    auto self = std::static_pointer_cast<CStepperTransport>(shared_from_this_nothrow());
    auto rail = std::make_shared<CStackShot>(self, description);
    auto link = std::make_shared<CFtdiLink>(device, handle);
    {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_links[rail.get()] = link;
    }
    attachDevice(rail, link);
}

void CStackShotTransportFtdi::ftdiDeviceRemoved(FT_HANDLE handle)
{
    const std::shared_ptr<CFocusDevice> rail = detachDevice([handle](const std::shared_ptr<CTransportDevice>& link) {
        const auto* ftdi = dynamic_cast<const CTransportDeviceFtdi*>(link.get());
        return ftdi && ftdi->m_handle == handle;
    });
    if (rail) {
        // Dropping the last link frees the chip (after an exchange still running).
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_links.erase(rail.get());
    }
}

int CStackShotTransportFtdi::tuneDevice(FT_HANDLE handle)
{
    int rc = CFtdi::FT_ResetDevice(handle);
    if (rc != 0) {
        return rc;
    }
    rc = CFtdi::FT_SetBitMode(handle, 0xFF, 0x20);
    if (rc != 0) {
        Logger() << QR_LOG_FUNCTION << ": error in FT_SetBitMode. err = " << rc;
        return rc;
    }
    rc = CFtdi::FT_SetBaudRate(handle, 9600);
    if (rc < 0) {
        Logger() << QR_LOG_FUNCTION << ": failed to set baud rate";
        return rc;
    }
    rc = CFtdi::FT_SetLine8N1(handle);
    if (rc < 0) {
        Logger() << QR_LOG_FUNCTION << "failed to set line properties, error: " << rc;
        return rc;
    }
    rc = CFtdi::FT_DisableFlowControl(handle);
    if (rc < 0) {
        Logger() << QR_LOG_FUNCTION << "failed to disable flow control, error: " << rc;
        return rc;
    }
    return 0;
}

bool CStackShotTransportFtdi::isStackShot(FT_HANDLE, const CString& description)
{
    return description.toLower().contains(CString("stackshot"));
}
