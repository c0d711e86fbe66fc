#pragma once
// The StackShot controller's command frames: building a request and checking a reply.

#include <cstddef>
#include <cstdint>

#include "core/cbytearray.h"
#include "steppers/crailexchange.h"

namespace stackshot {

// The longest data a frame carries: the controller's exchange buffers hold 80 bytes.
constexpr unsigned int kMaxFrameData = 74;
// Reply data longer than this are not handed over.
constexpr unsigned int kMaxReplyData = 40;
// The status a failure of the exchange itself reports.
constexpr uint32_t kTransportFailure = 6;

struct Response
{
    // Whether the exchange brought this command's reply; `ok` says whether the controller
    // accepted the command.
    railexchange::Outcome outcome = railexchange::Outcome::Failed;
    bool ok = false;
    uint32_t status = kTransportFailure;
    CByteArray data;
};

// 0x55, command (high byte first), argument, data length, data, 0x69. Empty when the data
// are longer than a frame holds.
CByteArray buildRequest(unsigned int command, unsigned int argument, const CByteArray& data);

// The reply to `command` in `bytes`, which must be one whole frame (its length byte's data
// and six bytes more), begin with 0xAA and echo the command code. Anything else is the
// failed response. The data are handed over only when the reply's length byte equals
// replyLength (at most 40): a refusal carries none.
Response parseReply(const uint8_t* bytes, size_t size, unsigned int command, unsigned int replyLength);

// The length of a whole reply told by its first `have` bytes: 0xAA, the command code, the
// status, the data length, the data and one closing byte. 0 when they cannot begin a reply.
size_t frameSize(const uint8_t* bytes, size_t have);

// The query a link out of step resynchronises with: the status word, which only reads.
const railexchange::Request& resyncRequest();

// Whether the bytes begin as a reply (0xAA) to another command than `command`.
bool answersAnother(const uint8_t* bytes, size_t size, unsigned int command);

} // namespace stackshot
