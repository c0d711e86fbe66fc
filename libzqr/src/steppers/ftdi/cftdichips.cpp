#include "steppers/ftdi/cftdichips.h"

#include "ccamskeleton.h"
#include "cusb.h"

CFtdiLink::~CFtdiLink()
{
    if (m_handle) {
        CFtdi::close(m_handle);
    }
}

bool CFtdiChipWatch::connect(Handler added, Handler removed, const char* who)
{
    std::shared_ptr<CCamSkeleton> skeleton = camSkeleton();
    std::shared_ptr<CUsb> usb = skeleton ? std::dynamic_pointer_cast<CUsb>(skeleton->usb()) : nullptr;
    if (!usb) {
        triggerAssertion("usb.get()", who, "src/steppers/ftdi/cftdichips", __LINE__);
        return false;
    }
    m_slotAdded = usb->signalDeviceAdded().connect(
        [added = std::move(added)](std::shared_ptr<CUsbDevice> d) { added(d); });
    m_slotRemoved = usb->signalDeviceRemoved().connect(
        [removed = std::move(removed)](std::shared_ptr<CUsbDevice> d) { removed(d); });
    return true;
}

void CFtdiChipWatch::disconnect()
{
    m_slotAdded.disconnect();
    m_slotRemoved.disconnect();
}

void CFtdiChipWatch::opened(const std::shared_ptr<CUsbDevice>& device, int rc)
{
    if (rc == kBusy) {
        m_pending.emplace(device, 0);
    } else {
        m_pending.erase(device);
    }
}

void CFtdiChipWatch::retry(const Handler& added)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second >= kMaxOpenRetries) {
            it = m_pending.erase(it);
            continue;
        }
        ++it->second;
        const std::shared_ptr<CUsbDevice> device = it->first;
        ++it;
        // May erase the device's entry (opened, attached, or finally refused); `it` is
        // already past it.
        added(device);
    }
}
