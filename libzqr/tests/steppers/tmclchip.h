#pragma once
// Test helper: a Trinamic module behind the FTDI backend, shared by the tests of the FTDI
// transport and of the rail links' exchanges.

#include <ftdi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "steppers/ftdi/cftdi.h"
#include "steppers/tmclptyresponder.h"

namespace qrtest {

// The module behind the chip: each write is a command, each read takes from its reply. A
// reply can be cut short to show that a short read is never taken for a whole reply, or
// come late and in pieces as over a slow line (one even after the reader's time-out, ahead
// of the replies after it).
class TmclChip : public CFtdi::Backend
{
public:
    int writeData(ftdi_context*, const unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pending.empty()) {
            ++commandsBeforeReplyRead;
        }
        pending.clear();
        emptyReadsLeft = emptyReadsBeforeReply;
        if (size == 9) {
            pending = module.answer(TmclModule::Frame(data, data + size));
            if (cutReplyTo >= 0 && size_t(cutReplyTo) < pending.size()) {
                pending.resize(size_t(cutReplyTo));
            }
        }
        pending.insert(pending.begin(), strayAhead.begin(), strayAhead.end());
        strayAhead.clear();
        if (nextReplyLateBy.count() > 0) {
            late = pending;
            lateAt = std::chrono::steady_clock::now() + nextReplyLateBy;
            nextReplyLateBy = std::chrono::milliseconds(0);
            pending.clear();
        }
        return size;
    }
    int readData(ftdi_context*, unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The late reply goes out before any reply after it, as a module answers in order.
        if (!late.empty()) {
            if (std::chrono::steady_clock::now() < lateAt) {
                return 0;
            }
            return take(late, data, size);
        }
        if (emptyReadsLeft > 0 && !pending.empty()) {
            --emptyReadsLeft;
            return 0;
        }
        return take(pending, data, size);
    }
    // Hands over the first bytes of `from`, at most `size` and bytesPerRead of them.
    int take(std::vector<uint8_t>& from, unsigned char* data, int size) const
    {
        const int n = std::min({size, int(from.size()), bytesPerRead});
        if (n > 0) {
            std::memcpy(data, from.data(), size_t(n));
        }
        from.erase(from.begin(), from.begin() + n);
        return n;
    }
    int purgeBuffers(ftdi_context*) override
    {
        // Drops a late reply only once it has come in; one still on its way arrives after.
        std::lock_guard<std::mutex> lock(mutex);
        if (!late.empty() && std::chrono::steady_clock::now() >= lateAt) {
            late.clear();
        }
        return 0;
    }
    int usbReset(ftdi_context*) override
    {
        ++resets;
        return 0;
    }
    int setBaudrate(ftdi_context*, int b) override
    {
        baud = b;
        return 0;
    }
    int setLine8N1(ftdi_context*) override { return 0; }
    int disableFlowControl(ftdi_context*) override { return 0; }
    void freeContext(ftdi_context* ftdi) override
    {
        ++freed;
        ftdi_free(ftdi);
    }
    ftdi_context* newContext() override
    {
        ++opened;
        return ftdi_new();
    }
    int getStrings(ftdi_context*, libusb_device*, char*, int, char* description, int descLen, char*, int) override
    {
        std::snprintf(description, size_t(descLen), "%s", chipDescription.c_str());
        return 0;
    }
    int openDev(ftdi_context* ftdi, libusb_device*) override
    {
        ++openDevs;
        // The system's serial driver must come back when a probed chip is let go.
        if (ftdi->module_detach_mode != AUTO_DETACH_REATACH_SIO_MODULE) {
            ++opensWithoutReattach;
        }
        return openResult;
    }
    int nodeAccessError(libusb_device*) override { return 0; }

    std::mutex mutex;
    TmclModule module;
    std::vector<uint8_t> pending;
    int cutReplyTo = -1;
    // A reply comes after this many reads that find nothing, at most this many bytes a read.
    int emptyReadsBeforeReply = 0;
    int emptyReadsLeft = 0;
    int bytesPerRead = 1 << 20;
    // The next reply comes this long after its command, whatever the reader's time-out, and
    // stays on the line ahead of the replies after it until it is read or purged.
    std::chrono::milliseconds nextReplyLateBy{0};
    std::vector<uint8_t> late;
    std::chrono::steady_clock::time_point lateAt;
    // Bytes that go out once, ahead of the next reply (a reply to another command).
    std::vector<uint8_t> strayAhead;
    // Commands written while the reply before them was not yet read whole.
    int commandsBeforeReplyRead = 0;
    std::atomic<int> freed{0};
    std::atomic<int> opened{0};
    std::atomic<int> openDevs{0};
    std::atomic<int> opensWithoutReattach{0};
    std::atomic<int> resets{0};
    std::atomic<int> baud{0};
    std::string chipDescription = "TMCM-1160";
    int openResult = 0;
};

} // namespace qrtest
