#pragma once
// A scripted PTP camera behind the USB pipe seam: it reads the command and data containers
// the initiator writes, answers them through a handler, and frames the answer the way a
// device does (one transfer per container, whole packets, a zero-length packet after a
// container that ends on a packet boundary). Interrupt events are queued by the test.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "cptptransaction.h"
#include "transports/cptptransportusbio.h"

class FakePtpUsbIo : public IPtpUsbIo
{
public:
    struct Request
    {
        uint16_t code = 0;
        uint32_t transactionId = 0;
        std::vector<uint32_t> params;
        std::vector<uint8_t> outData;
        bool hasData = false;
    };

    struct Reply
    {
        uint16_t retCode = PTP_RC_OK;
        bool hasData = false;
        std::vector<uint8_t> data;
        bool silent = false;          // nothing comes back: the read times out
        bool lose = false;            // the device leaves the bus
        size_t cutDataAt = SIZE_MAX;  // the data phase ends after this many payload bytes
        // Containers of another transaction that are still on the pipe before the answer.
        std::vector<std::vector<uint8_t>> stale;
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit FakePtpUsbIo(Handler handler, size_t packet = 512) : m_handler(std::move(handler)), m_packet(packet) {}

    static std::vector<uint8_t> container(uint16_t type, uint16_t code, uint32_t id, const std::vector<uint8_t>& payload)
    {
        // Built field by field in little-endian order, then the payload appended.
        std::vector<uint8_t> c;
        c.reserve(12 + payload.size());
        const auto put = [&c](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                c.push_back(uint8_t(value >> (8 * i)));
            }
        };
        put(uint32_t(12 + payload.size()), 4);
        put(type, 2);
        put(code, 2);
        put(id, 4);
        c.insert(c.end(), payload.begin(), payload.end());
        return c;
    }

    PtpUsbStatus bulkOut(const uint8_t* data, size_t size, size_t& transferred, unsigned) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        transferred = size;
        if (m_lost) {
            return PtpUsbStatus::noDevice;
        }
        m_writes.push_back(std::vector<uint8_t>(data, data + size));
        if (size == 0) {
            ++m_zeroLengthWrites;
            return PtpUsbStatus::ok;
        }
        if (m_dataLeft > 0) {
            const size_t take = std::min(size, m_dataLeft);
            m_pending.outData.insert(m_pending.outData.end(), data, data + take);
            m_dataLeft -= take;
            return PtpUsbStatus::ok;
        }
        uint32_t length = 0;
        uint16_t type = 0;
        std::memcpy(&length, data, 4);
        std::memcpy(&type, data + 4, 2);
        if (type == PTP_USB_CONTAINER_COMMAND) {
            Request r;
            std::memcpy(&r.code, data + 6, 2);
            std::memcpy(&r.transactionId, data + 8, 4);
            for (size_t p = 12; p + 4 <= size; p += 4) {
                uint32_t v = 0;
                std::memcpy(&v, data + p, 4);
                r.params.push_back(v);
            }
            m_pending = r;
            m_hasPending = true;
        } else if (type == PTP_USB_CONTAINER_DATA) {
            m_pending.hasData = true;
            m_pending.outData.assign(data + 12, data + size);
            m_dataLeft = length - size;
        }
        return PtpUsbStatus::ok;
    }

    PtpUsbStatus bulkIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        transferred = 0;
        if (m_hasPending) {
            answer(lock);
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return m_cancelled || m_lost || (!m_in.empty() && !held()); });
        if (m_cancelled) {
            return PtpUsbStatus::cancelled;
        }
        if (m_lost) {
            return PtpUsbStatus::noDevice;
        }
        if (m_in.empty() || held()) {
            return PtpUsbStatus::timeout;
        }
        std::vector<uint8_t>& front = m_in.front();
        const size_t n = std::min(size, front.size() - m_inOffset);
        if (n > 0) {
            std::memcpy(data, front.data() + m_inOffset, n);
        }
        m_inOffset += n;
        transferred = n;
        if (m_inOffset >= front.size()) {
            m_in.pop_front();
            m_inOffset = 0;
        }
        return PtpUsbStatus::ok;
    }

    PtpUsbStatus interruptIn(uint8_t* data, size_t size, size_t& transferred, unsigned timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        transferred = 0;
        const auto ready = [this] { return m_cancelled || m_lost || !m_events.empty(); };
        if (timeoutMs == 0) {
            m_wake.wait(lock, ready);
        } else {
            m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        if (m_cancelled) {
            return PtpUsbStatus::cancelled;
        }
        if (m_lost) {
            return PtpUsbStatus::noDevice;
        }
        if (m_events.empty()) {
            return PtpUsbStatus::timeout;
        }
        const std::vector<uint8_t> e = m_events.front();
        m_events.pop_front();
        transferred = std::min(size, e.size());
        std::memcpy(data, e.data(), transferred);
        return PtpUsbStatus::ok;
    }

    size_t bulkPacketSize() const override { return m_packet; }
    size_t interruptPacketSize() const override { return 64; }
    bool hasInterruptEndpoint() const override { return true; }

    void cancelAll() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
        m_wake.notify_all();
    }

    // One class request on the default pipe, as the camera saw it.
    struct ClassRequest
    {
        uint8_t request = 0;
        std::vector<uint8_t> data;
    };

    PtpUsbStatus classRequest(uint8_t request, bool in, uint8_t* data, size_t size, size_t& transferred,
                              unsigned) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        transferred = 0;
        ClassRequest seen;
        seen.request = request;
        if (!in && size) {
            seen.data.assign(data, data + size);
        }
        m_classRequests.push_back(seen);
        if (!in) {
            transferred = size;
            return PtpUsbStatus::ok;
        }
        // Get Device Status: the next scripted code, 0 for a stall; once none is left, the
        // lasting one (OK unless the test set another).
        uint16_t code = m_lastingStatus;
        if (!m_statuses.empty()) {
            code = m_statuses.front();
            m_statuses.pop_front();
        }
        if (code == 0) {
            return PtpUsbStatus::stall;
        }
        const uint8_t answer[4] = {4, 0, uint8_t(code), uint8_t(code >> 8)};
        transferred = std::min<size_t>(size, sizeof(answer));
        std::memcpy(data, answer, transferred);
        return PtpUsbStatus::ok;
    }

    // What Get Device Status answers, one code per request (0 stalls it).
    void setDeviceStatuses(std::deque<uint16_t> codes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses = std::move(codes);
    }
    // What it answers once those have been used (0: a device that never gets back).
    void setLastingDeviceStatus(uint16_t code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastingStatus = code;
    }

    std::vector<ClassRequest> classRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_classRequests;
    }

    void pushEvent(const std::vector<uint8_t>& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_wake.notify_all();
    }

    // While held, answers are made but not handed out.
    void hold(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = on;
        m_wake.notify_all();
    }

    // While set, answers to requests of this operation code are held back (0: none).
    void holdCode(uint16_t code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heldCode = code;
        m_wake.notify_all();
    }

    // Waits until the camera has seen `n` commands.
    bool waitForRequests(size_t n, unsigned timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
    }

    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    std::vector<std::vector<uint8_t>> writes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }

    int zeroLengthWrites()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_zeroLengthWrites;
    }

private:
    bool held() const { return m_hold || (m_heldCode && !m_requests.empty() && m_requests.back().code == m_heldCode); }

    void answer(std::unique_lock<std::mutex>&)
    {
        m_hasPending = false;
        m_requests.push_back(m_pending);
        m_wake.notify_all();
        const Reply reply = m_handler ? m_handler(m_pending) : Reply();
        if (reply.lose) {
            m_lost = true;
            return;
        }
        for (const auto& s : reply.stale) {
            queueTransfer(s);
        }
        if (reply.silent) {
            return;
        }
        if (reply.hasData) {
            std::vector<uint8_t> c = container(PTP_USB_CONTAINER_DATA, m_pending.code, m_pending.transactionId, reply.data);
            if (reply.cutDataAt < reply.data.size()) {
                c.resize(12 + reply.cutDataAt);
                m_in.push_back(c);
                return;
            }
            queueTransfer(c);
        }
        queueTransfer(container(PTP_USB_CONTAINER_RESPONSE, reply.retCode, m_pending.transactionId, {}));
    }

    void queueTransfer(const std::vector<uint8_t>& c)
    {
        m_in.push_back(c);
        if (c.size() % m_packet == 0) {
            m_in.push_back({});
        }
    }

    Handler m_handler;
    size_t m_packet;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    Request m_pending;
    bool m_hasPending = false;
    size_t m_dataLeft = 0;
    std::deque<std::vector<uint8_t>> m_in;
    size_t m_inOffset = 0;
    std::deque<std::vector<uint8_t>> m_events;
    std::vector<Request> m_requests;
    std::vector<std::vector<uint8_t>> m_writes;
    int m_zeroLengthWrites = 0;
    bool m_cancelled = false;
    bool m_lost = false;
    bool m_hold = false;
    uint16_t m_heldCode = 0;
    std::deque<uint16_t> m_statuses;
    uint16_t m_lastingStatus = PTP_RC_OK;
    std::vector<ClassRequest> m_classRequests;
};
