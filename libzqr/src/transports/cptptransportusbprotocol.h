#pragma once
// PTP over the USB still-image class: command, data and response containers on the bulk
// pipes, events on the interrupt pipe, with the session and transaction ids kept here.
// Runs on a device's I/O thread; it never touches objects of the core tick.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/cbytearray.h"
#include "cptptransaction.h"
#include "text/cstring.h"
#include "transports/cptptransportusbio.h"

struct PTPDeviceInfo;

// Leaves the bytes a vector grows by unwritten: the read buffer is filled by the device,
// and zero-filling a megabyte before every container would cost more than its transfer.
template <class T>
struct PtpUsbUninitAllocator : std::allocator<T>
{
    using value_type = T;
    template <class U>
    struct rebind
    {
        using other = PtpUsbUninitAllocator<U>;
    };
    PtpUsbUninitAllocator() = default;
    template <class U>
    PtpUsbUninitAllocator(const PtpUsbUninitAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The outcome of one transaction on the wire.
struct PtpUsbAnswer
{
    PtpUsbStatus status = PtpUsbStatus::ok;
    // The response code; PTP_RC_IO_ERROR whenever the transaction could not be carried.
    uint16_t retCode = PTP_RC_IO_ERROR;
    bool hasData = false;
    CByteArray inData;
    uint32_t params[5] = {};
    int numParams = 0;
};

// One event container from the interrupt endpoint.
struct PtpUsbEvent
{
    uint16_t code = 0;
    uint32_t transactionId = 0;
    uint32_t params[3] = {};
    int numParams = 0;
};

class CPtpUsbProtocol
{
public:
    static constexpr uint16_t kOpOpenSession = 0x1002;
    static constexpr uint16_t kOpCloseSession = 0x1003;
    static constexpr uint16_t kOpGetDeviceInfo = 0x1001;
    static constexpr uint16_t kRcSessionNotOpen = PTP_RC_SESSION_NOT_OPEN;
    static constexpr uint16_t kRcSessionAlreadyOpen = 0x201E;
    // Bulk-in reads of a data phase: large reads keep the number of transfers low.
    static constexpr size_t kReadChunk = 1u << 20;
    static constexpr unsigned kDefaultTimeoutMs = 30000;
    // Class requests of the still-image interface and what Get Device Status may answer.
    static constexpr uint8_t kRequestCancel = 0x64;
    static constexpr uint8_t kRequestDeviceReset = 0x66;
    static constexpr uint8_t kRequestGetDeviceStatus = 0x67;
    static constexpr uint16_t kCancellationCode = 0x4001;
    static constexpr uint16_t kRcDeviceBusy = 0x2019;
    static constexpr uint16_t kRcTransactionCancelled = 0x201F;
    // Get Device Status is asked this many times at most while the device is still busy
    // with the cancelled transaction, this long apart.
    static constexpr int kMaxStatusPolls = 10;
    static constexpr unsigned kStatusPollPauseMs = 100;
    // Bound of each class request.
    static constexpr unsigned kClassRequestTimeoutMs = 5000;
    // Transactions in a row that may time out before the device counts as stuck.
    static constexpr int kMaxConsecutiveTimeouts = 3;

    explicit CPtpUsbProtocol(IPtpUsbIo& io);

    // Bound of every single transfer.
    void setTimeoutMs(unsigned ms) { m_timeoutMs = ms; }
    unsigned timeoutMs() const { return m_timeoutMs; }

    // Sends the request (its code, parameters and data out) with the next transaction id
    // of the session and reads the answer. When a transfer times out, the transaction is
    // cancelled with the class requests (Cancel, then Get Device Status until the device is
    // ready, Device Reset when it does not get there), so that both sides agree it is over.
    // Containers of other transactions still on the pipe are read past and dropped.
    PtpUsbAnswer transact(const CPtpTransaction& request);
    // OpenSession with a new session id and transaction id 0; an answer of
    // SessionAlreadyOpen counts as success.
    PtpUsbAnswer openSession();
    PtpUsbAnswer closeSession();
    // DeviceInfo, read outside a session when the device allows it, otherwise inside a
    // short session of its own. False when it could not be read.
    bool readDeviceInfo(PTPDeviceInfo& info);

    bool isSessionOpen() const { return m_sessionOpen; }
    // True once the device no longer answers: a time-out after which even Device Reset did
    // not bring it back to a ready status, or kMaxConsecutiveTimeouts time-outs in a row.
    // Every later command would only time out again; the device is to be given up.
    bool deviceStuck() const { return m_stuck; }
    uint32_t sessionId() const { return m_sessionId; }
    uint32_t lastTransactionId() const { return m_lastTransactionId; }
    // Bytes read from bulk-in so far; readable from any thread (progress of a data phase).
    uint64_t bytesReceived() const { return m_received.load(std::memory_order_relaxed); }

    // Reads one event container. False when it is not a well-formed event container.
    static bool parseEvent(const uint8_t* data, size_t size, PtpUsbEvent& event);

    // The display name of a camera: its product string, led by the maker's name (from the
    // manufacturer string, or from the vendor id when that string is missing) when the
    // product string does not carry it already.
    static CString deviceName(uint16_t vendorId, const CString& manufacturer, const CString& product);

private:
    uint32_t takeTransactionId();
    PtpUsbAnswer run(const CPtpTransaction& request, uint32_t transactionId);
    PtpUsbStatus write(const uint8_t* data, size_t size);
    PtpUsbStatus readAnswer(uint32_t transactionId, PtpUsbAnswer& answer);
    // After a time-out: the class requests that end the transaction on the device too.
    // False when the device did not get back to a ready status, reset included.
    bool cancelTransaction(uint32_t transactionId);
    // Get Device Status: the response code, or 0 when the request failed.
    uint16_t deviceStatus();

    IPtpUsbIo& m_io;
    unsigned m_timeoutMs = kDefaultTimeoutMs;
    uint32_t m_sessionId = 0;
    uint32_t m_nextTransactionId = 1;
    uint32_t m_lastTransactionId = 0;
    bool m_sessionOpen = false;
    int m_consecutiveTimeouts = 0;
    bool m_stuck = false;
    // Only the bytes a transfer reported are read from it.
    std::vector<uint8_t, PtpUsbUninitAllocator<uint8_t>> m_buffer;
    std::atomic<uint64_t> m_received{0};
};
