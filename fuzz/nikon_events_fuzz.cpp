// Feeds arbitrary bytes to the Nikon event-list reader, both directly and as the answer
// of an event-list request delivered to a Nikon device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cptpnikon.h"
#include "cptptransaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<CPtpNikon::EventRecord> records;
    CPtpNikon::parseEventList(data, size, records);
    if (records.size() > size / 6) {
        __builtin_trap();
    }

    auto nikon = std::make_shared<CPtpNikon>();
    auto transaction = std::make_shared<CPtpTransaction>(0x90C7, 0);
    transaction->m_retCode = PTP_RC_OK;
    transaction->m_inData = size ? CByteArray(data, size) : CByteArray();
    nikon->notifyTransactionComplete(transaction);
    nikon->removeAllQueue();
    return 0;
}
