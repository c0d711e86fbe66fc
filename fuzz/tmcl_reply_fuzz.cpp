// Reads arbitrary bytes as a TMCL module's reply, for the module address the rails use and
// for another, and matches them with each instruction the rails send.
#include "steppers/transport/ctmclframe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (uint8_t address : {uint8_t(1), uint8_t(255)}) {
        const tmcl::Reply r = tmcl::parseReply(data, size, address);
        if (r.ok && (size != tmcl::kFrameSize || r.status != tmcl::kStatusOk)) {
            __builtin_trap();
        }
    }
    for (uint8_t instruction : {uint8_t(4), uint8_t(5), uint8_t(6), uint8_t(8), uint8_t(136)}) {
        // A reply that echoes the instruction is never taken for another's.
        if (tmcl::answersAnother(data, size, instruction) && size > 3 && data[3] == instruction) {
            __builtin_trap();
        }
    }
    return 0;
}
