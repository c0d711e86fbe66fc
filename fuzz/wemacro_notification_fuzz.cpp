// Reads arbitrary bytes as what a WeMacro rail sent, and checks the CRC over them.
#include "steppers/transport/cwemacroframe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wemacro::Notification n = wemacro::parseNotification(data, size);
    if (n != wemacro::Notification::None && size != 3) {
        __builtin_trap();
    }
    (void)wemacro::crc16Modbus(data, size);
    return 0;
}
