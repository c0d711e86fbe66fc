#include "steppers/transport/cwemacroframe.h"

namespace wemacro {

uint16_t crc16Modbus(const uint8_t* bytes, size_t count)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
    }
    return crc;
}

CByteArray composeCommand(uint8_t code, uint8_t byte3, uint8_t byte4, uint8_t byte5, uint32_t distance)
{
    uint8_t frame[kCommandSize] = {0xA5,
                                   0x5A,
                                   code,
                                   byte3,
                                   byte4,
                                   byte5,
                                   uint8_t(distance >> 24),
                                   uint8_t(distance >> 16),
                                   uint8_t(distance >> 8),
                                   uint8_t(distance),
                                   0,
                                   0};
    const uint16_t crc = crc16Modbus(frame, 10);
    frame[10] = uint8_t(crc >> 8);
    frame[11] = uint8_t(crc);
    return CByteArray(frame, sizeof(frame));
}

Notification parseNotification(const uint8_t* bytes, size_t size)
{
    if (!bytes || size != 3 || bytes[0] != 0x5A || bytes[1] != 0xA5) {
        return Notification::None;
    }
    if (bytes[2] == 0xF5) {
        return Notification::ForwardFinished;
    }
    if (bytes[2] == 0xF6) {
        return Notification::BackwardFinished;
    }
    return Notification::None;
}

Notification NotificationScanner::feed(const uint8_t* bytes, size_t size, size_t& used)
{
    used = 0;
    while (bytes && used < size) {
        if (m_filled == sizeof(m_window)) {
            m_window[0] = m_window[1];
            m_window[1] = m_window[2];
            m_filled = 2;
        }
        m_window[m_filled++] = bytes[used++];
        if (m_filled < sizeof(m_window)) {
            continue;
        }
        const Notification seen = parseNotification(m_window, m_filled);
        if (seen != Notification::None) {
            m_filled = 0;
            return seen;
        }
    }
    return Notification::None;
}

} // namespace wemacro
