#include "steppers/ftdi/cstackshotframe.h"

#include "core/logger.h"

namespace stackshot {

CByteArray buildRequest(unsigned int command, unsigned int argument, const CByteArray& data)
{
    if (data.getSize() > kMaxFrameData) {
        return CByteArray();
    }
    const uint8_t head[5] = {0x55, uint8_t(command >> 8), uint8_t(command), uint8_t(argument),
                             uint8_t(data.getSize())};
    CByteArray frame(head, sizeof(head));
    frame.append(data.getData(), data.getSize());
    const uint8_t tail = 0x69;
    frame.append(&tail, 1);
    return frame;
}

Response parseReply(const uint8_t* bytes, size_t size, unsigned int command, unsigned int replyLength)
{
    Response failed;
    if (replyLength > kMaxFrameData || !bytes || size < 6 || size != size_t(bytes[4]) + 6) {
        Logger() << "stackshot: incomplete reply of" << int(size) << "bytes";
        return failed;
    }
    if (bytes[0] != 0xAA) {
        Logger() << "stackshot: incorrect reply: byte 0 should be 0xAA, received" << int(bytes[0]) << "instead";
        return failed;
    }
    if (bytes[1] != uint8_t(command >> 8) || bytes[2] != uint8_t(command)) {
        Logger() << "stackshot: incorrect reply: wrong 1st and 2nd bytes";
        return failed;
    }
    Response response;
    response.outcome = railexchange::Outcome::Answered;
    response.status = bytes[3];
    if (bytes[4] <= kMaxReplyData && bytes[4] == replyLength) {
        response.data = CByteArray(bytes + 5, replyLength);
    }
    response.ok = (response.status & 0x0F) == 2;
    if (!response.ok) {
        Logger() << "response was not OK: " << int(response.status);
    }
    return response;
}

size_t frameSize(const uint8_t* bytes, size_t have)
{
    constexpr size_t kHead = 5;
    if (have < kHead) {
        return have > 0 && bytes[0] != 0xAA ? 0 : kHead;
    }
    if (bytes[0] != 0xAA || bytes[4] > kMaxFrameData) {
        return 0;
    }
    return kHead + bytes[4] + 1;
}

const railexchange::Request& resyncRequest()
{
    constexpr unsigned int kStatus = 0x1005;
    static const CByteArray query = buildRequest(kStatus, 0, CByteArray());
    // Only the status word's whole reply, accepted, resynchronises.
    static const railexchange::Request request{
        static_cast<const uint8_t*>(query.getData()), query.getSize(), &frameSize,
        [](const uint8_t* bytes, size_t size) {
            return answersAnother(bytes, size, kStatus) || size != 10 || (bytes[3] & 0x0F) != 2;
        }};
    return request;
}

bool answersAnother(const uint8_t* bytes, size_t size, unsigned int command)
{
    return bytes && size >= 3 && bytes[0] == 0xAA && (bytes[1] != uint8_t(command >> 8) || bytes[2] != uint8_t(command));
}

} // namespace stackshot
