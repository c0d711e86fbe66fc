// Reads arbitrary bytes as a TMCL module's reply, for the module address the rails use and
// for another.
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
    return 0;
}
