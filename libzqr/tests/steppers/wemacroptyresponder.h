#pragma once
// A WeMacro rail controller on the master side of a pseudo-terminal, for the tests of the
// rail and of what drives it: it takes 12-byte commands with a valid CRC, keeps the rail's
// place in device units, and answers each move with its finished notification the way its
// mode says; one notification can be made to come late, ahead of those after it.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tickuntil.h"

namespace qrtest {

using WeMacroBytes = std::vector<uint8_t>;

// CRC-16/MODBUS from a lookup table, written apart from the rail's own bitwise version.
inline uint16_t weMacroPtyCrc(const uint8_t* bytes, size_t count)
{
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(256);
        for (unsigned n = 0; n < 256; ++n) {
            uint16_t c = uint16_t(n);
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
            }
            t[n] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc = uint16_t((crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF]);
    }
    return crc;
}

// A WeMacro rail controller on the master side of a pseudo-terminal. It takes 12-byte
// commands with a valid CRC, keeps the rail's place in device units, and answers each move
// with its finished notification the way the mode says.
class WeMacroPtyResponder
{
public:
    enum class Mode
    {
        Normal,      // the notification at once
        Hold,        // the notification only on release()
        Silent,      // never a byte
        Split,       // the notification in two pieces
        Noise,       // stray bytes, then the notification
        OtherMarker, // the notification of the other direction
        Garbled,     // every command arrives with one bit flipped
        Probe,       // the notification followed by more bytes
        Half,        // only the first two bytes of the notification
    };

    explicit WeMacroPtyResponder(Mode mode = Mode::Normal) : m_mode(mode)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
            ptsname_r(m_master, name, sizeof(name)) != 0) {
            return;
        }
        m_path = name;
        // Held open so that the line keeps its raw settings between the ports that open it.
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        termios raw{};
        if (m_slave >= 0 && tcgetattr(m_slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(m_slave, TCSANOW, &raw);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~WeMacroPtyResponder() { unplug(); }
    WeMacroPtyResponder(const WeMacroPtyResponder&) = delete;
    WeMacroPtyResponder& operator=(const WeMacroPtyResponder&) = delete;

    bool ok() const { return !m_path.empty() && m_slave >= 0; }
    const std::string& path() const { return m_path; }

    // The rail goes away: the controller stops and the line hangs up.
    void unplug()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (int* fd : {&m_master, &m_slave}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mode = mode;
    }
    // The next move's notification goes out this long after its command came in; the
    // notifications after it wait behind it, as the controller sends them in order.
    void delayNextNotification(std::chrono::milliseconds late)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nextDelay = late;
    }
    // Notifications sent whole so far.
    int notificationsSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notificationsSent;
    }
    // Sends the notifications held back in Hold mode.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        send(m_held);
        m_held.clear();
    }

    // Waits until `count` valid commands have arrived (generous bound: only catches hangs).
    bool waitCommands(size_t count, int limitMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_commands.size() >= count; });
    }
    std::vector<WeMacroBytes> commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    std::vector<WeMacroBytes> commandsWithCode(uint8_t code)
    {
        std::vector<WeMacroBytes> out;
        for (const WeMacroBytes& c : commands()) {
            if (c[2] == code) {
                out.push_back(c);
            }
        }
        return out;
    }
    int64_t place()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_place;
    }
    int rejected()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rejected;
    }

private:
    void run()
    {
        WeMacroBytes pending;
        while (!m_stop) {
            int wait = 20;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_delayed.empty()) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_delayedAt - Clock::now());
                    if (left.count() <= 0) {
                        sendNotification(m_delayed);
                        m_delayed.clear();
                        m_changed.notify_all();
                    } else {
                        wait = int(std::min<int64_t>(left.count(), wait));
                    }
                }
            }
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) {
                continue;
            }
            uint8_t buffer[64];
            const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
            if (n <= 0) {
                continue;
            }
            pending.insert(pending.end(), buffer, buffer + n);
            std::lock_guard<std::mutex> lock(m_mutex);
            while (pending.size() >= 2 && !(pending[0] == 0xA5 && pending[1] == 0x5A)) {
                pending.erase(pending.begin());
            }
            while (pending.size() >= 12) {
                WeMacroBytes frame(pending.begin(), pending.begin() + 12);
                if (m_mode == Mode::Garbled) {
                    frame[7] ^= 0x10;
                }
                const uint16_t crc = weMacroPtyCrc(frame.data(), 10);
                if (frame[10] != uint8_t(crc >> 8) || frame[11] != uint8_t(crc)) {
                    ++m_rejected;
                    pending.erase(pending.begin());
                } else {
                    pending.erase(pending.begin(), pending.begin() + 12);
                    handle(frame);
                }
                while (pending.size() >= 2 && !(pending[0] == 0xA5 && pending[1] == 0x5A)) {
                    pending.erase(pending.begin());
                }
            }
            m_changed.notify_all();
        }
    }

    void handle(const WeMacroBytes& frame)
    {
        m_commands.push_back(frame);
        qrtest::notePeerSteps();
        const uint8_t code = frame[2];
        if (code != 0x40 && code != 0x41) {
            return;
        }
        const int64_t units = (int64_t(frame[6]) << 24) | (frame[7] << 16) | (frame[8] << 8) | frame[9];
        m_place += code == 0x40 ? units : -units;
        uint8_t marker = code == 0x40 ? 0xF5 : 0xF6;
        switch (m_mode) {
        case Mode::Normal:
        case Mode::Garbled:
            if (m_nextDelay.count() > 0) {
                m_delayed = {0x5A, 0xA5, marker};
                m_delayedAt = Clock::now() + m_nextDelay;
                m_nextDelay = std::chrono::milliseconds(0);
            } else if (!m_delayed.empty()) {
                m_delayed.insert(m_delayed.end(), {0x5A, 0xA5, marker});
            } else {
                sendNotification({0x5A, 0xA5, marker});
            }
            break;
        case Mode::Hold:
            m_held.insert(m_held.end(), {0x5A, 0xA5, marker});
            break;
        case Mode::Silent:
            break;
        case Mode::Split:
            send({0x5A, 0xA5});
            tcdrain(m_master);
            send({marker});
            break;
        case Mode::Noise:
            send({0x00, 0x5A, 0x5A, 0xA5, 0x13, 0x5A, 0xA5, marker});
            break;
        case Mode::OtherMarker:
            marker = marker == 0xF5 ? 0xF6 : 0xF5;
            send({0x5A, 0xA5, marker});
            break;
        case Mode::Probe:
            send({0x5A, 0xA5, marker, 0x5A, 0xA5});
            break;
        case Mode::Half:
            send({0x5A, 0xA5});
            break;
        }
    }

    // Whole notifications only (3 bytes each), counted as they go out.
    void sendNotification(const WeMacroBytes& bytes)
    {
        send(bytes);
        m_notificationsSent += int(bytes.size() / 3);
    }

    void send(const WeMacroBytes& bytes) const
    {
        if (m_master >= 0 && !bytes.empty()) {
            (void)!::write(m_master, bytes.data(), bytes.size());
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Mode m_mode;
    std::vector<WeMacroBytes> m_commands;
    WeMacroBytes m_held;
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds m_nextDelay{0};
    WeMacroBytes m_delayed;
    Clock::time_point m_delayedAt;
    int m_notificationsSent = 0;
    int64_t m_place = 0;
    int m_rejected = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace qrtest
