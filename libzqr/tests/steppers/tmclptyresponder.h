#pragma once
// Test helpers: a Trinamic module that answers 9-byte TMCL commands as a module does
// (relative moves with a motor that turns for a while and stops at a limit switch short of
// its target, or turning until let go; the actual speed, the target and actual positions,
// axis parameters with limit switches, the firmware version), and the same module behind a
// pseudo-terminal: the port under test opens the slave side, a thread of the responder
// answers on the master side, at once or late and in pieces as a slow line delivers them. Faults are
// switched on per test: silence, a wrong checksum, another module's address, a refused
// move, or the cable pulled (the master side closed).

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ptypair.h"
#include "support/tickuntil.h"

namespace qrtest {

class TmclModule
{
public:
    using Frame = std::vector<uint8_t>;
    enum class Mode { Normal, Silent, WrongChecksum, WrongAddress, RefuseMoves };

    static constexpr uint8_t kStatusOk = 100;
    static constexpr uint8_t kStatusWrongChecksum = 1;
    static constexpr uint8_t kStatusInvalidValue = 4;

    TmclModule() = default;
    TmclModule(const TmclModule&) = delete;
    TmclModule& operator=(const TmclModule&) = delete;

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mode = mode;
    }
    // Each move keeps the motor turning for this many speed queries and this long.
    void setMotion(int polls, std::chrono::milliseconds duration = std::chrono::milliseconds(0))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pollsPerMove = polls;
        m_moveDuration = duration;
    }
    // While held, the motor keeps turning however long ago the move was.
    void holdMotion(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
    }
    // Whether each speed query found the motor turning, in order.
    std::vector<bool> speedAnswers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_speedAnswers;
    }
    // Limit switches at these positions; the motor stops there while they are enabled.
    void setLimits(int64_t left, int64_t right)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leftLimit = left;
        m_rightLimit = right;
    }
    // Where the motor is, or stops once it has stopped turning.
    int64_t position() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return moving() ? m_position : m_stopAt;
    }
    uint32_t axisParameter(uint8_t number) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_axis.find(number);
        return it == m_axis.end() ? 0 : it->second;
    }
    std::vector<Frame> frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    // The commands from the `first`-th on (a long session's observer copies only the new ones).
    std::vector<Frame> framesSince(size_t first) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<Frame>(m_frames.begin() + std::ptrdiff_t(std::min(first, m_frames.size())), m_frames.end());
    }
    // When each command from the `first`-th on arrived, in the order of frames().
    std::vector<std::chrono::steady_clock::time_point> frameTimesSince(size_t first) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_frameTimes.begin() + std::ptrdiff_t(std::min(first, m_frameTimes.size())), m_frameTimes.end()};
    }
    std::vector<Frame> framesOf(uint8_t instruction, int type = -1) const
    {
        std::vector<Frame> out;
        for (const Frame& f : frames()) {
            if (f[1] == instruction && (type < 0 || f[2] == type)) {
                out.push_back(f);
            }
        }
        return out;
    }
    void clearFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
        m_frameTimes.clear();
        m_speedAnswers.clear();
    }
    // Waits until the responder has seen `count` commands of `instruction`; false on a hang.
    bool waitFor(uint8_t instruction, size_t count, int seconds = 20) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (framesOf(instruction).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static int32_t valueOf(const Frame& f)
    {
        return int32_t((uint32_t(f[4]) << 24) | (uint32_t(f[5]) << 16) | (uint32_t(f[6]) << 8) | uint32_t(f[7]));
    }

private:
    bool moving() const
    {
        return m_hold || m_pollsLeft > 0 || std::chrono::steady_clock::now() < m_movingUntil;
    }
    void settle()
    {
        if (!moving()) {
            m_position = m_stopAt;
        }
    }
    bool limitsOn() const { return m_axis.count(12) == 0 || m_axis.at(12) == 0; }

public:
    // The reply to one command; empty when the module stays silent.
    std::vector<uint8_t> answer(const Frame& command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(command);
        notePeerSteps();
        m_frameTimes.push_back(std::chrono::steady_clock::now());
        if (m_mode == Mode::Silent) {
            return {};
        }
        uint8_t sum = 0;
        for (size_t i = 0; i < 8; ++i) {
            sum = uint8_t(sum + command[i]);
        }
        uint8_t status = kStatusOk;
        int32_t value = 0;
        const int32_t argument = valueOf(command);
        settle();
        if (sum != command[8]) {
            status = kStatusWrongChecksum;
        } else {
            switch (command[1]) {
            case 4: // relative move
                if (m_mode == Mode::RefuseMoves || command[2] != 1) {
                    status = kStatusInvalidValue;
                    break;
                }
                // The target stays what was asked; a switch stops the motor short of it.
                m_target = m_position + argument;
                m_stopAt = limitsOn() ? std::max(m_leftLimit, std::min(m_rightLimit, m_target)) : m_target;
                m_pollsLeft = m_pollsPerMove;
                m_movingUntil = std::chrono::steady_clock::now() + m_moveDuration;
                break;
            case 5: // set axis parameter
                m_axis[command[2]] = uint32_t(argument);
                break;
            case 6: // get axis parameter
                if (command[2] == 3) {
                    value = moving() ? 1000 : 0;
                    m_speedAnswers.push_back(value != 0);
                    if (m_pollsLeft > 0) {
                        --m_pollsLeft;
                    }
                } else if (command[2] == 1) {
                    value = int32_t(m_position);
                } else if (command[2] == 0) {
                    value = int32_t(m_target);
                } else {
                    value = int32_t(m_axis[command[2]]);
                }
                break;
            case 8: // restore axis parameter
                break;
            case 136: // firmware version
                value = 0x0A0B0C0D;
                break;
            default:
                status = kStatusInvalidValue;
            }
        }
        std::vector<uint8_t> reply = {2,
                                      uint8_t(m_mode == Mode::WrongAddress ? 3 : command[0]),
                                      status,
                                      command[1],
                                      uint8_t(uint32_t(value) >> 24),
                                      uint8_t(uint32_t(value) >> 16),
                                      uint8_t(uint32_t(value) >> 8),
                                      uint8_t(value),
                                      0};
        for (size_t i = 0; i < 8; ++i) {
            reply[8] = uint8_t(reply[8] + reply[i]);
        }
        if (m_mode == Mode::WrongChecksum) {
            reply[8] ^= 0x5A;
        }
        return reply;
    }

private:
    mutable std::mutex m_mutex;
    Mode m_mode = Mode::Normal;
    std::vector<Frame> m_frames;
    std::vector<std::chrono::steady_clock::time_point> m_frameTimes;
    std::vector<bool> m_speedAnswers;
    bool m_hold = false;
    std::map<uint8_t, uint32_t> m_axis;
    int64_t m_position = 0;
    int64_t m_target = 0;
    int64_t m_stopAt = 0;
    int64_t m_leftLimit = -(int64_t(1) << 40);
    int64_t m_rightLimit = int64_t(1) << 40;
    int m_pollsPerMove = 2;
    int m_pollsLeft = 0;
    std::chrono::milliseconds m_moveDuration{0};
    std::chrono::steady_clock::time_point m_movingUntil;
};

class TmclPtyResponder : public TmclModule
{
public:
    TmclPtyResponder() { m_thread = std::thread([this] { run(); }); }
    ~TmclPtyResponder() { stop(); }

    bool ok() const { return m_pty.ok(); }
    const std::string& path() const { return m_pty.path(); }

    // Each reply goes out `bytes` at a time, with `gap` between the pieces, as a slow line
    // delivers it.
    void setReplyPieces(size_t bytes, std::chrono::milliseconds gap)
    {
        m_pieceBytes = std::max<size_t>(bytes, 1);
        m_pieceGap = gap;
    }
    // Each reply's first byte goes out this long after its command came in (a slow module).
    void setReplyLatency(std::chrono::milliseconds latency) { m_replyLatency = latency; }
    // Bytes that go out once, ahead of the next reply (a reply to another command).
    void sendAheadOfNextReply(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(m_strayMutex);
        m_stray = bytes;
    }
    // Commands that came in while part of the reply before them was still to be sent: the
    // port under test wrote again before it could have read that reply whole.
    int commandsBeforeReplyEnded() const { return m_commandsBeforeReplyEnded.load(); }

    // The next reply goes wrong: never sent, cut to its first half, or sent again ahead of the
    // reply after it (the copy and that reply in one write, as one burst on the line).
    enum class Fault { None, Missing, Short, Doubled };
    void faultNextReply(Fault fault) { m_fault = fault; }

    // Pulls the cable: the port under test sees a hang-up.
    void unplug()
    {
        stop();
        m_pty.closeMaster();
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        std::vector<uint8_t> buffer;
        // The rest of the reply being sent, and when its next piece goes out.
        std::vector<uint8_t> outgoing;
        // Bytes that go out in one write, whatever the piece size.
        size_t burst = 0;
        Clock::time_point nextPiece;
        while (!m_stop) {
            int wait = 10;
            if (!outgoing.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPiece - Clock::now());
                wait = int(std::clamp<int64_t>(left.count(), 0, 10));
            }
            pollfd p{m_pty.master(), POLLIN, 0};
            if (poll(&p, 1, wait) > 0) {
                uint8_t chunk[64];
                const ssize_t n = ::read(m_pty.master(), chunk, sizeof(chunk));
                if (n > 0) {
                    buffer.insert(buffer.end(), chunk, chunk + n);
                }
            }
            while (buffer.size() >= 9) {
                const Frame command(buffer.begin(), buffer.begin() + 9);
                buffer.erase(buffer.begin(), buffer.begin() + 9);
                // A module answers its commands in order: a reply not yet sent goes out first.
                std::vector<uint8_t> reply = answer(command);
                const Fault fault = m_fault.exchange(Fault::None);
                {
                    std::lock_guard<std::mutex> lock(m_strayMutex);
                    if (!m_stray.empty()) {
                        burst = m_stray.size() + reply.size();
                    }
                    std::vector<uint8_t> copy;
                    if (fault == Fault::Missing) {
                        reply.clear();
                    } else if (fault == Fault::Short) {
                        reply.resize(reply.size() / 2);
                    } else if (fault == Fault::Doubled) {
                        copy = reply;
                    }
                    reply.insert(reply.begin(), m_stray.begin(), m_stray.end());
                    m_stray = copy;
                }
                if (!outgoing.empty()) {
                    ++m_commandsBeforeReplyEnded;
                } else {
                    nextPiece = Clock::now() + m_replyLatency.load();
                }
                outgoing.insert(outgoing.end(), reply.begin(), reply.end());
            }
            if (!outgoing.empty() && Clock::now() >= nextPiece) {
                const size_t n = std::min(outgoing.size(), std::max(burst, m_pieceBytes.load()));
                burst = 0;
                (void)!::write(m_pty.master(), outgoing.data(), n);
                outgoing.erase(outgoing.begin(), outgoing.begin() + std::ptrdiff_t(n));
                nextPiece = Clock::now() + m_pieceGap.load();
            }
        }
    }

    std::atomic<size_t> m_pieceBytes{9};
    std::atomic<std::chrono::milliseconds> m_pieceGap{std::chrono::milliseconds(0)};
    std::atomic<std::chrono::milliseconds> m_replyLatency{std::chrono::milliseconds(0)};
    std::atomic<int> m_commandsBeforeReplyEnded{0};
    std::atomic<Fault> m_fault{Fault::None};
    std::mutex m_strayMutex;
    std::vector<uint8_t> m_stray;
    PtyPair m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace qrtest
