#pragma once
// Test helper: a StackShot controller behind the FTDI backend, shared by the rail's tests,
// the end-to-end stack test and the rail benchmark. It answers each request frame as the
// controller does, keeps the carriage's place (towards infinity is positive), shows motion in
// the status word for a number of queries or a time after each move (or until let go), can
// let its replies come late and in pieces as a serial line does (one even after the reader's
// time-out, ahead of the replies after it), send another command's reply ahead of the next
// one, and can be switched to the faults the tests need: silence, a wrong start byte, a wrong
// code echoed, a refused move or a refused speed.
// Chip strings and open results are scripted for the transport's USB path.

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
#include "support/tickuntil.h"

namespace qrtest {

class StackShotEmulator : public FtdiReplyLine
{
public:
    enum class Mode { Normal, Silent, WrongStart, WrongCode, RefuseMove };

    static constexpr uint8_t kStatusOk = 0x02;
    static constexpr uint8_t kStatusRefused = 0x12;

    int writeData(ftdi_context*, const unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const Bytes frame(data, data + size);
        requests.push_back(frame);
        qrtest::notePeerSteps();
        if (commandWritten()) {
            ++requestsBeforeReplyRead;
        }
        replyAt = Clock::now() + replyLatency;
        if (mode == Mode::Silent || size < 6) {
            return size;
        }
        const unsigned int code = (unsigned(frame[1]) << 8) | frame[2];
        uint8_t status = kStatusOk;
        Bytes payload;
        if (code == 0x1000) {
            ++moves;
            if (mode == Mode::RefuseMove) {
                status = kStatusRefused;
            } else {
                // Direction, unit, 0, then the distance as a little-endian float.
                if (size >= 12) {
                    float distance = 0;
                    std::memcpy(&distance, data + 8, 4);
                    position += frame[5] == 1 ? -double(distance) : double(distance);
                }
                movingPolls = pollsPerMove;
                movingUntil = Clock::now() + moveDuration;
            }
        } else if (code == 0x1005) {
            const bool moving = holdMotion || movingPolls > 0 || Clock::now() < movingUntil;
            statusAnswers.push_back(moving);
            // The third byte numbers the status answers from 1 (a byte the rail does not
            // read), so that a test can tell which query a reply answers.
            payload = {uint8_t(moving ? 0x01 : 0x00), 0, uint8_t(statusAnswers.size()), 0};
            if (movingPolls > 0) {
                --movingPolls;
            }
        } else if (code == 0x108B) {
            if (refuseSpeed) {
                status = kStatusRefused;
            } else if (size >= 11) {
                float mmPerSecond = 0;
                std::memcpy(&mmPerSecond, data + 6, 4);
                speeds.push_back(mmPerSecond);
            }
        }
        Bytes answer = {0xAA, frame[1], frame[2], status, uint8_t(payload.size())};
        answer.insert(answer.end(), payload.begin(), payload.end());
        answer.push_back(0x00);
        if (mode == Mode::WrongStart) {
            answer[0] = 0xAB;
        } else if (mode == Mode::WrongCode) {
            answer[2] ^= 0x01;
        }
        reply(answer);
        return size;
    }
    int readData(ftdi_context*, unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return readLine(data, size, Clock::now() < replyAt);
    }
    int usbReset(ftdi_context*) override { return 0; }
    int setBaudrate(ftdi_context*, int) override { return 0; }
    int setLine8N1(ftdi_context*) override { return 0; }
    int disableFlowControl(ftdi_context*) override { return 0; }
    int setBitmode(ftdi_context*, unsigned char mask, unsigned char) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        bitModes.push_back(mask);
        return 0;
    }
    void freeContext(ftdi_context* ftdi) override
    {
        ++freed;
        CFtdi::Backend::freeContext(ftdi);
    }
    ftdi_context* newContext() override
    {
        ++opened;
        return CFtdi::Backend::newContext();
    }
    int getStrings(ftdi_context*, libusb_device*, char*, int, char* description, int descLen, char* serial,
                   int serialLen) override
    {
        std::snprintf(description, size_t(descLen), "%s", chipDescription.c_str());
        if (serial && serialLen > 0) {
            std::snprintf(serial, size_t(serialLen), "%s", chipSerial.c_str());
        }
        return 0;
    }
    int openDev(ftdi_context* ftdi, libusb_device*) override
    {
        ++openDevs;
        givesDriverBack.push_back(CFtdi::givesDriverBack(ftdi));
        return openResult;
    }
    int nodeAccessError(libusb_device*) override { return 0; }

    std::vector<Bytes> requestsWithCode(unsigned int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Bytes> out;
        for (const Bytes& r : requests) {
            if (r.size() >= 3 && ((unsigned(r[1]) << 8) | r[2]) == code) {
                out.push_back(r);
            }
        }
        return out;
    }
    void setMode(Mode m)
    {
        std::lock_guard<std::mutex> lock(mutex);
        mode = m;
    }
    // Where the carriage is, in the unit of the moves sent.
    double carriage() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return position;
    }
    int moveCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return moves;
    }

    Mode mode = Mode::Normal;
    std::vector<Bytes> requests;
    std::vector<unsigned char> bitModes;
    // Motion after each move: this many status queries, and at least this long; and for as
    // long as holdMotion is set.
    int pollsPerMove = 3;
    std::atomic<bool> holdMotion{false};
    // The motion each status answer reported, in order.
    std::vector<bool> statusAnswers;
    // The controller's time to answer a request (a benchmark's real-line exchange).
    std::chrono::milliseconds replyLatency{0};
    Clock::time_point replyAt;
    // Requests written while the reply to the one before was not yet read whole.
    int requestsBeforeReplyRead = 0;
    std::chrono::milliseconds moveDuration{0};
    int movingPolls = 0;
    Clock::time_point movingUntil;
    int moves = 0;
    double position = 0;
    bool refuseSpeed = false;
    // The speeds taken, in millimetres per second.
    std::vector<float> speeds;
    std::atomic<int> freed{0};
    int opened = 0;
    int openDevs = 0;
    // For each open: whether the chip goes back to the system's serial driver when released.
    std::vector<bool> givesDriverBack;
    std::string chipDescription = "StackShot";
    std::string chipSerial = "SS000001";
    int openResult = 0;
};

} // namespace qrtest
