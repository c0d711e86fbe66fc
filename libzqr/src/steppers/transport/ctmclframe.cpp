#include "steppers/transport/ctmclframe.h"

#include "core/logger.h"

namespace tmcl {

uint8_t checksum(const uint8_t* bytes, size_t count)
{
    unsigned int sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return uint8_t(sum);
}

CByteArray composeCommand(uint8_t instruction, uint8_t type, uint32_t value, uint8_t motor, uint8_t address)
{
    uint8_t frame[kFrameSize] = {address,
                                 instruction,
                                 type,
                                 motor,
                                 uint8_t(value >> 24),
                                 uint8_t(value >> 16),
                                 uint8_t(value >> 8),
                                 uint8_t(value),
                                 0};
    frame[8] = checksum(frame, 8);
    return CByteArray(frame, sizeof(frame));
}

Reply parseReply(const uint8_t* bytes, size_t size, uint8_t address)
{
    if (!bytes || size != kFrameSize) {
        Logger() << "tmcl: reply of" << int(size) << "bytes dropped";
        return Reply();
    }
    if (checksum(bytes, 8) != bytes[8]) {
        Logger() << "tmcl: reply with a wrong checksum dropped";
        return Reply();
    }
    if (bytes[1] != address) {
        Logger() << "tmcl: reply from module" << int(bytes[1]) << "dropped, expected" << int(address);
        return Reply();
    }
    Reply reply;
    reply.status = bytes[2];
    reply.ok = reply.status == kStatusOk;
    reply.value = int32_t((uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) |
                          uint32_t(bytes[7]));
    return reply;
}

bool answersAnother(const uint8_t* bytes, size_t size, uint8_t instruction)
{
    return bytes && size == kFrameSize && checksum(bytes, 8) == bytes[8] && bytes[3] != instruction;
}

size_t frameSize(const uint8_t*, size_t)
{
    return kFrameSize;
}

const railexchange::Request& resyncRequest()
{
    constexpr uint8_t kFirmwareVersion = 136;
    static const CByteArray query = composeCommand(kFirmwareVersion, 1, 0, 0, 1);
    static const railexchange::Request request{
        static_cast<const uint8_t*>(query.getData()), query.getSize(), &frameSize,
        [](const uint8_t* bytes, size_t size) {
            return !parseReply(bytes, size, 1).ok || answersAnother(bytes, size, kFirmwareVersion);
        }};
    return request;
}

} // namespace tmcl
