// Feeds arbitrary bytes to the device as a GetStorageIDs answer and as a GetObjectInfo
// answer: nothing may be read beyond the bytes, and object names come out plain.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/logger.h"
#include "cptp.h"
#include "cptptransaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto ptp = std::make_shared<CPtp>();
    auto tx = std::make_shared<CPtpTransaction>(0x1004, 0);
    tx->m_retCode = PTP_RC_OK;
    tx->m_inData = size ? CByteArray(data, size) : CByteArray();
    ptp->storageIdsReceived(tx);
    if (size >= 4 && ptp->storageIDs().size() > (size - 4) / 4) {
        __builtin_trap();
    }

    auto info = std::make_shared<CPtpTransaction>(0x1008, 1, 7);
    info->m_retCode = PTP_RC_OK;
    info->m_inData = tx->m_inData;
    const ObjectInfo object = ptp->makeInfo(info);
    if (!object.filename.isEmpty()) {
        const std::string name(object.filename.data(), size_t(object.filename.dataSize()));
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..") {
            __builtin_trap();
        }
    }
    return 0;
}
