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
#include "steppers/ftdireplyline.h"
#include "steppers/tmclptyresponder.h"

namespace qrtest {

// The module behind the chip: each write is a command, each read takes from its reply. A
// reply can be cut short to show that a short read is never taken for a whole reply, or
// come late and in pieces as over a slow line (one even after the reader's time-out, ahead
// of the replies after it).
class TmclChip : public FtdiReplyLine
{
public:
    int writeData(ftdi_context*, const unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (commandWritten()) {
            ++commandsBeforeReplyRead;
        }
        Bytes answer;
        if (size == 9) {
            answer = module.answer(TmclModule::Frame(data, data + size));
            if (cutReplyTo >= 0 && size_t(cutReplyTo) < answer.size()) {
                answer.resize(size_t(cutReplyTo));
            }
        }
        reply(answer);
        return size;
    }
    int readData(ftdi_context*, unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return readLine(data, size);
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

    TmclModule module;
    int cutReplyTo = -1;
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
