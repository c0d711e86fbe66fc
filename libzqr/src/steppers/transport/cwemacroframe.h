#pragma once
// The WeMacro rail's protocol: 12-byte commands protected by a CRC-16/MODBUS, and the
// 3-byte notifications the rail sends when a move has finished.

#include <cstddef>
#include <cstdint>

#include "core/cbytearray.h"

namespace wemacro {

constexpr size_t kCommandSize = 12;

enum Code : uint8_t
{
    cdMoveForward = 0x40,
    cdMoveBackward = 0x41,
    cdWriteConfiguration = 0x80,
    cdShutter = 0x04,
};

enum class Notification
{
    None,
    ForwardFinished,    // 5A A5 F5
    BackwardFinished,   // 5A A5 F6
};

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
uint16_t crc16Modbus(const uint8_t* bytes, size_t count);

// A5 5A, code, three argument bytes, the distance (most significant byte first), the CRC
// over bytes 0 to 9, high byte first.
CByteArray composeCommand(uint8_t code, uint8_t byte3, uint8_t byte4, uint8_t byte5, uint32_t distance);

// A notification only when the bytes are exactly one of the two markers.
Notification parseNotification(const uint8_t* bytes, size_t size);

// Finds the notifications in what a rail sends, which may arrive in pieces or after stray
// bytes: only the last three bytes received are ever compared with a marker.
class NotificationScanner
{
public:
    // Reads `size` bytes up to and including the first that completes a notification, and
    // answers it (None when the bytes complete none). `used` is the count of bytes read.
    Notification feed(const uint8_t* bytes, size_t size, size_t& used);
    void reset() { m_filled = 0; }

private:
    uint8_t m_window[3] = {};
    size_t m_filled = 0;
};

} // namespace wemacro
