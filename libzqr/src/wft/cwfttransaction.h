#pragma once
// The command channel of one PTP/IP connection: builds the packets the host sends, parses
// what the camera answers as it arrives, carries one PTP transaction at a time through its
// phases and reports its end, and notices a silent or lost camera.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "text/cstring.h"
#include "wft/cwftpacket.h"

class CPtpTransaction;
class CSocket;
class CWftDevice;

// Default upper bound of one data phase from the camera, in bytes.
constexpr uint64_t kWftDefaultMaxDataPhase = uint64_t(1024) * 1024 * 1024;

class CWftTransaction : public enable_shared_from_this_nothrow<CWftTransaction>
{
public:
    using CompleteSignal = CSignal<std::shared_ptr<CWftDevice>, std::shared_ptr<CPtpTransaction>>;

    CWftTransaction();
    ~CWftTransaction();
    CWftTransaction(const CWftTransaction&) = delete;
    CWftTransaction& operator=(const CWftTransaction&) = delete;

    // The text as UTF-16LE code units and a 16-bit zero.
    static CByteArray makeString(const CString& text);

    void setDevice(const std::weak_ptr<CWftDevice>& device);
    // An empty pointer detaches; a request still outstanding then fails on the next check.
    void setSocket(const std::shared_ptr<CSocket>& socket);
    std::shared_ptr<CSocket> socket() const;

    // Select-thread slots of the command socket.
    void needSendData(std::shared_ptr<CSocket> socket);
    void needRecvData(std::shared_ptr<CSocket> socket);

    uint32_t ipSesId() const;
    CByteArray responderGuid() const;
    CByteArray responderName() const;
    uint32_t failReason() const;
    uint32_t nextTransactionId() const;

    // With the ping watch on, a camera the ping service does not see fails the outstanding
    // request at once; the silence time-out still applies to one that answers pings.
    void setDetectTimeoutThroughPing(bool on);
    bool detectTimeoutThroughtPing() const;

    void setMaxDataPhaseSize(uint64_t bytes);
    uint64_t maxDataPhaseSize() const;

    // Sends the Init Command Request and waits up to timeoutMs (-1: no limit) for the
    // answer. False for a GUID of other than 16 bytes, no socket, an Init Fail (its reason
    // is kept), a lost connection or the time limit.
    bool sendInitCommandRequest(const CByteArray& guid, const CString& name, int timeoutMs);
    // Sends prepared packet bytes as the outstanding request. Without wait the answer is
    // completed by onUpdate(); the request fails once `timeoutMs` ms pass without any byte
    // from the camera (-1: never).
    bool sendRequest(const CByteArray& data, bool wait, int timeoutMs);
    bool sendTransaction(const std::shared_ptr<CPtpTransaction>& transaction, bool wait, int timeoutMs);

    // Core tick: download progress, completion, time-out and loss of the connection.
    void onUpdate(float ms);
    // Parses bytes received on the command channel. Called by the select thread.
    void unpackData(const void* data, size_t size);
    bool checkEndOfTransaction();
    bool waitAnswer(int timeoutMs);

    bool isWaiting() const;
    bool connectionFailed() const { return m_lost.load(); }

    CompleteSignal& signal_transactionComplete() { return m_signalTransactionComplete; }

private:
    using Clock = std::chrono::steady_clock;

    void flush();
    // Ends the connection after a packet that breaks the protocol or a socket failure: the
    // outstanding request fails at the next check and the device is told to stop.
    void failConnection(const char* why, const std::string& detail);
    // Tells the device, outside every lock of this object, that the connection is gone.
    void reportLost();
    void handlePacketLocked(const WftPacket& packet);
    void handlePayloadLocked(const uint8_t* data, size_t size, bool endOfPacket);
    // Counts `size` payload bytes that are in place in the data phase's storage, and ends
    // the data phase after the last piece of End Data.
    void payloadArrivedLocked(size_t size, bool endOfPacket);
    // How many bytes may be received straight into the data phase's storage now (its room
    // made): the payload under way when none of it is buffered, within the announced
    // total; 0 when the bytes must go through the parser.
    size_t directRoomLocked();
    // Bytes to ask of the socket when they go through the parser.
    size_t parsedReadSizeLocked() const;
    // False for a packet of another transaction: one of a given-up transaction is dropped,
    // any other ends the connection.
    bool checkTransactionIdLocked(uint32_t transactionId, uint32_t type);
    // Marks the outstanding transaction as given up before the next one is sent.
    void abandonOutstandingLocked();
    void finishDataPhaseLocked();
    // Makes room for `capacity` bytes of the data phase; false (connection failed) when
    // the memory cannot be had.
    bool growInBytesLocked(uint64_t capacity);
    void completeLocked(std::unique_lock<std::recursive_mutex>& lock, bool failed);

    // Where the outstanding request stands. It changes only through moveLocked(), which holds
    // every transition. A request sent for the tick is completed by onUpdate(); the
    // handshake's sender takes the handshake's answer itself, in waitAnswer().
    enum class RequestState : uint8_t {
        Idle,              // nothing outstanding
        Refused,           // nothing outstanding; the last handshake was answered with Init Fail
        Sent,              // sent for the tick; no answer yet
        Answered,          // sent for the tick; its answer is in
        Handshake,         // the Init Command Request is out; its sender waits
        HandshakeAnswered, // the handshake's Init Command Ack is in
        HandshakeRefused,  // the handshake's Init Fail is in
    };
    enum class RequestEvent : uint8_t {
        SendForTick,   // a request goes out for the tick to complete
        SendHandshake, // the Init Command Request goes out
        Answer,        // its answer came
        Refuse,        // Init Fail came
        Finish,        // completed, taken by the sender, or given up
    };
    void moveLocked(RequestEvent event);
    // A request is out and not yet completed or taken.
    bool outstandingLocked() const { return m_request != RequestState::Idle && m_request != RequestState::Refused; }
    bool awaitingAnswerLocked() const
    {
        return m_request == RequestState::Sent || m_request == RequestState::Handshake;
    }
    bool handshakeLocked() const
    {
        return m_request == RequestState::Handshake || m_request == RequestState::HandshakeAnswered ||
               m_request == RequestState::HandshakeRefused;
    }
    bool refusedLocked() const
    {
        return m_request == RequestState::Refused || m_request == RequestState::HandshakeRefused;
    }

    // The data phase from the camera: none, under way, or under way with more payload than
    // it announced (reported once).
    enum class DataPhase : uint8_t { None, Receiving, Overrun };

    std::weak_ptr<CWftDevice> m_device;
    std::shared_ptr<CSocket> m_socket;
    CSlot m_slotSend;
    CSlot m_slotRecv;

    // Bytes queued for the socket and how many of them went out; one flush at a time.
    std::mutex m_sendMutex;
    std::vector<uint8_t> m_sendQueue;
    size_t m_sendPos = 0;
    std::vector<uint8_t> m_recvChunk;

    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_answered;
    CWftPacketParser m_parser;
    RequestState m_request = RequestState::Idle;
    float m_timeout = -1;
    bool m_pingWatch = false;
    std::atomic<bool> m_lost { false };
    uint32_t m_connectionNumber = 0;
    CByteArray m_responderGuid;
    CByteArray m_responderName;
    uint32_t m_failReason = 0;
    Clock::time_point m_lastActivity;
    std::shared_ptr<CPtpTransaction> m_transaction;
    uint32_t m_transactionId = 0;
    // Ids of transactions sent on but never answered, whose late packets are dropped; the
    // oldest is forgotten beyond the limit, so a camera that answers none of them cannot
    // grow the list.
    static constexpr size_t kMaxAbandoned = 8;
    std::deque<uint32_t> m_abandonedIds;

    // The data phase from the camera: announced total, bytes taken so far, and the bytes
    // themselves, which grow as they arrive up to the announced total.
    uint64_t m_maxDataPhase = kWftDefaultMaxDataPhase;
    DataPhase m_dataPhase = DataPhase::None;
    // The payload of the Data or End Data packet under way is not kept (another
    // transaction's, or one without a data phase).
    bool m_dropPayload = false;
    uint32_t m_payloadType = 0;
    uint64_t m_dataTotal = 0;
    uint64_t m_dataOffset = 0;
    // Payload length of the last Data or End Data packet.
    uint32_t m_lastPayloadLength = 0;
    CByteArray m_inBytes;
    uint64_t m_inCapacity = 0;

    // Progress to hand to the device on the next tick.
    bool m_progressBegin = false;
    bool m_progressEnd = false;
    float m_progressFraction = -1;

    CompleteSignal m_signalTransactionComplete;
};
