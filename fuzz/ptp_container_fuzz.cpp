// Feeds arbitrary bytes to the USB container reader as what a camera sends on its bulk-in
// pipe: a run of data and response containers, walked the way a transport walks them.
#include <cstddef>
#include <cstdint>

#include "cptptransaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtpTransaction transaction(0x1001, 0);
    size_t pos = 0;
    while (pos < size) {
        PtpUsbContainerHeader header;
        if (!readPtpUsbContainerHeader(data + pos, size - pos, header)) {
            break;
        }
        if (header.type == PTP_USB_CONTAINER_DATA) {
            transaction.m_inData = CByteArray(data + pos + 12, header.length - 12);
        } else if (header.type == PTP_USB_CONTAINER_RESPONSE) {
            transaction.readResponseBuffer(data + pos, header.length);
        }
        pos += header.length;
    }
    (void)CPtpTransaction::resultFromResponse(transaction.m_retCode);
    return 0;
}
