// Reads arbitrary bytes as a StackShot controller's reply to each command the rail sends,
// with the reply lengths those commands expect and a few the frame allows; a reply taken for
// one command is never one to another.
#include "steppers/ftdi/cstackshotframe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (unsigned int command : {0x1000u, 0x1004u, 0x1005u, 0x108Bu, 0x108Cu, 0x110Eu}) {
        for (unsigned int replyLength : {0u, 4u, 40u, 74u, 75u}) {
            const auto r = stackshot::parseReply(data, size, command, replyLength);
            if (r.data.getSize() > stackshot::kMaxReplyData ||
                (r.ok && stackshot::answersAnother(data, size, command))) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
