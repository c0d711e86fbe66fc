// Feeds arbitrary bytes to the Canon device as the answer to an event-list request:
// the record split and ordering and every record handler run on them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cptpcanon.h"
#include "cptptransaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto canon = std::make_shared<CPtpCanon>();
    auto transaction = std::make_shared<CPtpTransaction>(0x9116, 0);
    transaction->m_retCode = PTP_RC_OK;
    if (size) {
        transaction->m_inData = CByteArray(data, size);
    }
    canon->receivedEventList(transaction);
    (void)CPtpCanon::sortEventList(data, size);
    (void)canon->getProperty(0xD120).describe();
    canon->removeAllQueue();
    return 0;
}
