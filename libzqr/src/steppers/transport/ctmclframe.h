#pragma once
// TMCL, the binary protocol of Trinamic motion-control modules: the 9-byte command and the
// checks a 9-byte reply must pass before anything in it is used.

#include <cstddef>
#include <cstdint>

#include "core/cbytearray.h"
#include "steppers/crailexchange.h"

namespace tmcl {

constexpr size_t kFrameSize = 9;
constexpr uint8_t kStatusOk = 100;

struct Reply
{
    bool ok = false;      // well formed, right checksum and module address, status 100
    uint8_t status = 0;   // 0 when the reply was not well formed
    int32_t value = 0;
};

uint8_t checksum(const uint8_t* bytes, size_t count);

// Address, instruction, type, motor, value (most significant byte first), checksum.
CByteArray composeCommand(uint8_t instruction, uint8_t type, uint32_t value, uint8_t motor, uint8_t address);

// Accepts exactly 9 bytes whose checksum is right and whose module address is `address`;
// anything else gives the empty reply.
Reply parseReply(const uint8_t* bytes, size_t size, uint8_t address);

// Whether 9 bytes with the right checksum are the reply to another instruction than
// `instruction` (a reply echoes its command's instruction number in byte 3).
bool answersAnother(const uint8_t* bytes, size_t size, uint8_t instruction);

// Every reply is one 9-byte frame.
size_t frameSize(const uint8_t* bytes, size_t have);

// The query a link out of step resynchronises with: the firmware version, asked at no other
// time once a module is attached, so that its reply is told from every other.
const railexchange::Request& resyncRequest();

} // namespace tmcl
