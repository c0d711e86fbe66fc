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
    if (replyLength > kMaxFrameData || !bytes || size != size_t(replyLength) + 6) {
        Logger() << "stackshot: incomplete read: expected" << int(replyLength + 6) << ", got" << int(size);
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

bool answersAnother(const uint8_t* bytes, size_t size, unsigned int command)
{
    return bytes && size >= 3 && bytes[0] == 0xAA && (bytes[1] != uint8_t(command >> 8) || bytes[2] != uint8_t(command));
}

} // namespace stackshot
