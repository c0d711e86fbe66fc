// Reads arbitrary bytes as what a WeMacro rail sent, as one reply and as a stream in pieces,
// and checks the CRC over them.
#include "steppers/transport/cwemacroframe.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wemacro::Notification n = wemacro::parseNotification(data, size);
    if (n != wemacro::Notification::None && size != 3) {
        __builtin_trap();
    }
    (void)wemacro::crc16Modbus(data, size);

    // The same bytes as a rail's stream, fed in pieces whose sizes come from the input.
    wemacro::NotificationScanner scanner;
    size_t offset = 0;
    size_t chunk = size > 0 ? size_t(data[0] % 5) + 1 : 1;
    while (offset < size) {
        const size_t piece = std::min(chunk, size - offset);
        size_t done = 0;
        while (done < piece) {
            size_t used = 0;
            const wemacro::Notification seen = scanner.feed(data + offset + done, piece - done, used);
            if (used == 0 || used > piece - done) {
                __builtin_trap();
            }
            if (seen != wemacro::Notification::None &&
                (offset + done + used < 3 || data[offset + done + used - 3] != 0x5A)) {
                __builtin_trap();
            }
            done += used;
        }
        offset += piece;
        chunk = chunk % 5 + 1;
    }
    return 0;
}
