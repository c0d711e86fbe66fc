#pragma once
// Test helper: the line between a rail controller behind an FTDI chip and its reader, shared
// by the emulated controllers. A reply can come after reads that find nothing, a few bytes a
// read, late (even after the reader's time-out, then ahead of the replies after it until it
// is read or purged), and behind another command's reply sent ahead of it. One chosen reply
// can go wrong as on a real line: missing, cut short, sent twice, late, or its read failing.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "steppers/ftdi/cftdi.h"

namespace qrtest {

class FtdiReplyLine : public CFtdi::Backend
{
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;

    int purgeBuffers(ftdi_context*) override
    {
        // Drops a late reply only once it has come in; one still on its way arrives after.
        std::lock_guard<std::mutex> lock(mutex);
        if (!late.empty() && Clock::now() >= lateAt) {
            late.clear();
        }
        return 0;
    }

    enum class Fault
    {
        None,
        Missing,    // the controller never sends it
        Short,      // only its first half comes
        Doubled,    // a copy of it comes again ahead of the next reply
        Late,       // it comes `lateBy` after its command, ahead of any reply after it
        FailedRead, // the first read of it fails; the reply stays on the line
    };
    // The reply that goes wrong: the `repliesToFault`-th from when the fault was set.
    void faultReply(Fault f, int nth, std::chrono::milliseconds lateBy = std::chrono::milliseconds(0))
    {
        std::lock_guard<std::mutex> lock(mutex);
        fault = f;
        repliesToFault = nth;
        faultLateBy = lateBy;
    }

    mutable std::mutex mutex;
    Fault fault = Fault::None;
    int repliesToFault = 0;
    std::chrono::milliseconds faultLateBy{0};
    int failingReads = 0;
    Bytes pending;
    // A reply still on the line: it comes after this many reads that find nothing, and at
    // most this many bytes a read.
    int emptyReadsBeforeReply = 0;
    int emptyReadsLeft = 0;
    int bytesPerRead = 1 << 20;
    // The next reply comes this long after its command, whatever the reader's time-out, and
    // stays on the line ahead of the replies after it until it is read or purged.
    std::chrono::milliseconds nextReplyLateBy{0};
    Bytes late;
    Clock::time_point lateAt;
    // Bytes that go out once, ahead of the next reply (a reply to another command).
    Bytes strayAhead;

protected:
    // A command was written (the lock held): the reply before it, read or not, is gone.
    // Returns whether some of that reply was still unread.
    bool commandWritten()
    {
        const bool unread = !pending.empty();
        pending.clear();
        emptyReadsLeft = emptyReadsBeforeReply;
        return unread;
    }

    // Puts the command's reply on the line (the lock held), behind the bytes sent ahead of
    // it, now or late.
    void reply(const Bytes& sent)
    {
        Bytes bytes = sent;
        Bytes copy;
        if (fault != Fault::None && --repliesToFault == 0) {
            switch (fault) {
            case Fault::Missing: bytes.clear(); break;
            case Fault::Short: bytes.resize(bytes.size() / 2); break;
            case Fault::Doubled: copy = bytes; break;
            case Fault::Late: nextReplyLateBy = faultLateBy; break;
            case Fault::FailedRead: failingReads = 1; break;
            case Fault::None: break;
            }
            fault = Fault::None;
        }
        pending = strayAhead;
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        strayAhead = copy;
        if (nextReplyLateBy.count() > 0) {
            late = pending;
            lateAt = Clock::now() + nextReplyLateBy;
            nextReplyLateBy = std::chrono::milliseconds(0);
            pending.clear();
        }
    }

    // A read of the line (the lock held): the late reply goes out before any reply after
    // it, as a controller answers in order; the current reply waits while `held` and for
    // its empty reads.
    int readLine(unsigned char* data, int size, bool held = false)
    {
        if (failingReads > 0 && !pending.empty()) {
            --failingReads;
            return -5;
        }
        if (!late.empty()) {
            if (Clock::now() < lateAt) {
                return 0;
            }
            return take(late, data, size);
        }
        if (held && !pending.empty()) {
            return 0;
        }
        if (emptyReadsLeft > 0 && !pending.empty()) {
            --emptyReadsLeft;
            return 0;
        }
        return take(pending, data, size);
    }

private:
    // Hands over the first bytes of `from`, at most `size` and bytesPerRead of them.
    int take(Bytes& from, unsigned char* data, int size) const
    {
        const int n = std::min({size, int(from.size()), bytesPerRead});
        if (n > 0) {
            std::memcpy(data, from.data(), size_t(n));
        }
        from.erase(from.begin(), from.begin() + n);
        return n;
    }
};

} // namespace qrtest
