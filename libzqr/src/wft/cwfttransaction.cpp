#include "wft/cwfttransaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/tickpace.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptptransaction.h"
#include "ping/cping.h"
#include "socket/csocket.h"
#include "text/textutils.h"
#include "wft/cwftdevice.h"

namespace {
const char* const kFile = "src/wft/cwfttransaction";
// Bytes taken from the socket in one receive, and receives per select pass, so that one
// busy camera leaves the shared select thread to the others in turn.
constexpr size_t kRecvChunk = 64 * 1024;
constexpr int kRecvPerPass = 16;
// The most a data phase's payload takes in one receive straight into its storage.
constexpr size_t kDirectChunk = 256 * 1024;
// What a data phase allocates up front at most; beyond it the bytes grow as they arrive,
// so an announced size alone never allocates more than this.
constexpr uint64_t kInitialReserve = 64 * 1024 * 1024;

bool wouldBlock(int sysError)
{
    return sysError == EAGAIN || sysError == EWOULDBLOCK || sysError == EINTR || sysError == EINPROGRESS;
}
} // namespace

CWftTransaction::CWftTransaction()
    : m_lastActivity(Clock::now())
{
}

CWftTransaction::~CWftTransaction()
{
    m_slotSend.disconnect();
    m_slotRecv.disconnect();
}

CByteArray CWftTransaction::makeString(const CString& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * size_t(text.length()) + 2);
    for (CUtf8Reader reader(text); !reader.isEnd(); reader.next()) {
        uint32_t cp = reader.character();
        auto unit = [&](uint32_t u) {
            bytes.push_back(uint8_t(u));
            bytes.push_back(uint8_t(u >> 8));
        };
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return CByteArray(bytes.data(), bytes.size());
}

void CWftTransaction::setDevice(const std::weak_ptr<CWftDevice>& device)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_device = device;
}

void CWftTransaction::setSocket(const std::shared_ptr<CSocket>& socket)
{
    m_slotSend.disconnect();
    m_slotRecv.disconnect();
    {
        std::lock_guard<std::mutex> sendLock(m_sendMutex);
        m_sendQueue.clear();
        m_sendPos = 0;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_socket = socket;
    if (socket) {
        // A fresh connection starts a fresh byte stream.
        m_parser.reset();
        m_dataPhase = DataPhase::None;
        m_lost = false;
        m_slotSend = socket->signal_needSendData().connect(this, &CWftTransaction::needSendData);
        m_slotRecv = socket->signal_needRecvData().connect(this, &CWftTransaction::needRecvData);
    }
    m_answered.notify_all();
}

std::shared_ptr<CSocket> CWftTransaction::socket() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_socket;
}

void CWftTransaction::needSendData(std::shared_ptr<CSocket> socket)
{
    if (socket && socket == this->socket()) {
        flush();
    }
}

void CWftTransaction::flush()
{
    const std::shared_ptr<CSocket> sock = socket();
    if (!sock) {
        return;
    }
    int failedWith = 0;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        while (m_sendPos < m_sendQueue.size()) {
            const int r = sock->send(m_sendQueue.data() + m_sendPos, m_sendQueue.size() - m_sendPos);
            if (r > 0) {
                m_sendPos += size_t(r);
                continue;
            }
            if (r < 0 && wouldBlock(sock->lastSysError())) {
                // The select thread calls again once the socket can take more.
                return;
            }
            failedWith = sock->lastSysError() ? sock->lastSysError() : -1;
            break;
        }
        m_sendQueue.clear();
        m_sendPos = 0;
    }
    if (failedWith) {
        // Reported outside the send lock: the device takes the select set's lock, which the
        // select thread holds while it flushes.
        failConnection(": error sending data to socket. err = ", std::to_string(failedWith));
        reportLost();
    }
}

void CWftTransaction::needRecvData(std::shared_ptr<CSocket> socket)
{
    const std::shared_ptr<CSocket> own = this->socket();
    if (!socket || socket != own || m_lost) {
        return;
    }
    if (m_recvChunk.size() != kRecvChunk) {
        m_recvChunk.resize(kRecvChunk);
    }
    for (int i = 0; i < kRecvPerPass; ++i) {
        int r = 0;
        size_t asked = 0;
        bool direct = false;
        bool lostHere = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            const bool lostBefore = m_lost;
            asked = directRoomLocked();
            if (asked) {
                // A data phase's payload is received where it belongs instead of being
                // copied there from the parser; the lock keeps the storage in place.
                direct = true;
                r = own->recv(m_inBytes.data() + m_dataOffset, asked);
                if (r > 0) {
                    payloadArrivedLocked(size_t(r), m_parser.takePayload(size_t(r)));
                    m_lastActivity = Clock::now();
                    if (!awaitingAnswerLocked() || m_lost) {
                        m_answered.notify_all();
                        // The answer waits for the tick thread: its pass runs now.
                        coretickpace::wake();
                    }
                }
            } else {
                asked = parsedReadSizeLocked();
            }
            lostHere = m_lost && !lostBefore;
        }
        if (lostHere) {
            reportLost();
            return;
        }
        if (!direct) {
            r = own->recv(m_recvChunk.data(), asked);
            if (r > 0) {
                unpackData(m_recvChunk.data(), size_t(r));
            }
        }
        if (r > 0) {
            if (size_t(r) < asked) {
                return;
            }
            continue;
        }
        if (r < 0 && wouldBlock(own->lastSysError())) {
            return;
        }
        const std::string err = r == 0 ? std::string("connection closed by the camera")
                                       : std::to_string(own->lastSysError());
        Logger() << QR_LOG_FUNCTION << ": error receiving data from socket. err = " << CString(err);
        Logger() << QR_LOG_FUNCTION << "device connection lost";
        failConnection(nullptr, std::string());
        reportLost();
        return;
    }
}

size_t CWftTransaction::directRoomLocked()
{
    if (m_lost || m_dataPhase == DataPhase::None || m_dropPayload) {
        return 0;
    }
    // Bytes beyond the announced total go through the parser, which reports the overrun.
    const uint64_t room = std::min<uint64_t>({ uint64_t(m_parser.payloadDue()), m_dataTotal - m_dataOffset,
                                               uint64_t(kDirectChunk) });
    if (room == 0) {
        return 0;
    }
    const uint64_t need = m_dataOffset + room;
    if (need > m_inCapacity) {
        const uint64_t grown = std::max(need, std::min(m_inCapacity * 2, m_dataTotal));
        if (!growInBytesLocked(grown)) {
            return 0;
        }
    }
    return size_t(room);
}

size_t CWftTransaction::parsedReadSizeLocked() const
{
    // Between two large data packets the next packet's head is read alone: its payload is
    // then received in place, not copied through the parser. Small packets are read many
    // at a time.
    if (m_dataPhase != DataPhase::None && !m_dropPayload && m_lastPayloadLength >= kRecvChunk && m_parser.atPacketBoundary()) {
        return kWftDataHeaderSize;
    }
    return kRecvChunk;
}

void CWftTransaction::failConnection(const char* why, const std::string& detail)
{
    if (why) {
        Logger() << QR_LOG_FUNCTION << why << CString(detail);
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lost = true;
    m_answered.notify_all();
    coretickpace::wake();
}

void CWftTransaction::reportLost()
{
    std::shared_ptr<CWftDevice> device;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        device = m_device.lock();
    }
    if (device) {
        device->connectionLost();
    }
}

uint32_t CWftTransaction::ipSesId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_connectionNumber;
}

CByteArray CWftTransaction::responderGuid() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_responderGuid;
}

CByteArray CWftTransaction::responderName() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_responderName;
}

uint32_t CWftTransaction::failReason() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_failReason;
}

uint32_t CWftTransaction::nextTransactionId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_transactionId;
}

void CWftTransaction::setDetectTimeoutThroughPing(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pingWatch = on;
}

bool CWftTransaction::detectTimeoutThroughtPing() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_pingWatch;
}

void CWftTransaction::setMaxDataPhaseSize(uint64_t bytes)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_maxDataPhase = bytes;
}

uint64_t CWftTransaction::maxDataPhaseSize() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_maxDataPhase;
}

bool CWftTransaction::isWaiting() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return outstandingLocked();
}

bool CWftTransaction::sendInitCommandRequest(const CByteArray& guid, const CString& name, int timeoutMs)
{
    if (guid.getSize() != 16) {
        return false;
    }
    CWftPacketWriter packet(wptInitCommandRequest);
    packet.bytes(guid).bytes(makeString(name)).u32(kWftProtocolVersion);
    return sendRequest(packet.takeByteArray(), true, timeoutMs);
}

bool CWftTransaction::sendRequest(const CByteArray& data, bool wait, int timeoutMs)
{
    if (data.isEmpty()) {
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_socket || m_lost) {
            Logger() << QR_LOG_FUNCTION << ": socket == nullptr";
            return false;
        }
        m_lastActivity = Clock::now();
        moveLocked(wait ? RequestEvent::SendHandshake : RequestEvent::SendForTick);
        m_timeout = float(timeoutMs);
    }
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        const auto* p = static_cast<const uint8_t*>(data.getData());
        m_sendQueue.insert(m_sendQueue.end(), p, p + data.getSize());
    }
    flush();
    return wait ? waitAnswer(timeoutMs) : true;
}

bool CWftTransaction::sendTransaction(const std::shared_ptr<CPtpTransaction>& transaction, bool wait, int timeoutMs)
{
    if (!transaction) {
        return false;
    }
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (outstandingLocked()) {
        triggerAssertion("!m_wait", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    if (!m_socket || m_lost) {
        return false;
    }
    if (awaitingAnswerLocked() && m_transaction) {
        abandonOutstandingLocked();
    }
    const size_t outSize = transaction->m_outData.getSize();
    if (outSize > 0xFFFFFFFFu - kWftDataHeaderSize) {
        return false;
    }
    m_transaction = transaction;
    m_transaction->m_inData = CByteArray();
    const int numParams = transaction->m_numParams > 5 ? 5 : transaction->m_numParams;
    CWftPacketWriter request(wptOperationRequest);
    request.u32(outSize ? 2 : 1).u16(transaction->m_code).u32(m_transactionId);
    for (int i = 0; i < numParams; ++i) {
        request.u32(transaction->m_params[i]);
    }
    CByteArray bytes = request.takeByteArray();
    if (outSize) {
        CWftPacketWriter start(wptStartData);
        start.u32(m_transactionId).u64(outSize);
        bytes += start.takeByteArray();
        CWftPacketWriter end(wptEndData);
        end.u32(m_transactionId).bytes(transaction->m_outData);
        bytes += end.takeByteArray();
    }
    ++m_transactionId;
    lock.unlock();
    return sendRequest(bytes, wait, timeoutMs);
}

void CWftTransaction::unpackData(const void* data, size_t size)
{
    bool lostHere = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const bool lostBefore = m_lost;
        m_parser.append(data, size);
        WftPacket packet;
        const uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        bool endOfPacket = false;
        while (!m_lost) {
            const CWftPacketParser::Result r = m_parser.next(packet, payload, payloadSize, endOfPacket);
            if (r == CWftPacketParser::NeedMore) {
                break;
            }
            if (r == CWftPacketParser::Malformed) {
                failConnection(": malformed packet from camera, connection dropped: ", m_parser.error());
                break;
            }
            if (r == CWftPacketParser::Packet) {
                handlePacketLocked(packet);
            } else {
                handlePayloadLocked(payload, payloadSize, endOfPacket);
            }
        }
        m_lastActivity = Clock::now();
        if (!awaitingAnswerLocked() || m_lost) {
            m_answered.notify_all();
            // The answer (or the camera's news) waits for the tick thread: its pass runs now.
            coretickpace::wake();
        }
        lostHere = m_lost && !lostBefore;
    }
    if (lostHere) {
        reportLost();
    }
}

void CWftTransaction::abandonOutstandingLocked()
{
    // The PTP layer gave up on the outstanding transaction and sends the next one. The
    // camera may still answer the old one: its packets are read and dropped by id, so a late
    // answer neither ends the connection nor reaches the next transaction.
    const uint32_t id = m_transactionId - 1;
    Logger() << QR_LOG_FUNCTION << ": transaction" << id << "given up before its answer; a late answer to it is dropped";
    if (m_abandonedIds.size() >= kMaxAbandoned) {
        m_abandonedIds.pop_front();
    }
    m_abandonedIds.push_back(id);
    // A data phase of the old transaction that is under way belongs to it alone.
    if (m_dataPhase != DataPhase::None) {
        m_progressEnd = true;
    }
    m_dataPhase = DataPhase::None;
    m_dropPayload = true;
    m_dataTotal = 0;
    m_dataOffset = 0;
    m_inBytes = CByteArray();
    m_inCapacity = 0;
}

bool CWftTransaction::checkTransactionIdLocked(uint32_t transactionId, uint32_t type)
{
    if (transactionId == m_transactionId - 1) {
        return true;
    }
    for (auto it = m_abandonedIds.begin(); it != m_abandonedIds.end(); ++it) {
        if (*it != transactionId) {
            continue;
        }
        Logger() << QR_LOG_FUNCTION << ": late packet for given-up transaction" << transactionId << "dropped. type ="
                 << type;
        if (type == wptOperationResponse) {
            // Its exchange is over: nothing more comes for that id.
            m_abandonedIds.erase(it);
        }
        return false;
    }
    triggerAssertion("transactionId == m_transactionId - 1", QR_ASSERT_FUNCTION, kFile, __LINE__);
    // An answer that belongs to another transaction cannot be taken for this one: the
    // stream is out of step with the requests, so the connection ends.
    failConnection(": packet for another transaction, connection dropped. type = ",
                   std::to_string(type) + ", id = " + std::to_string(transactionId) + ", expected " +
                       std::to_string(m_transactionId - 1));
    return false;
}

void CWftTransaction::handlePacketLocked(const WftPacket& packet)
{
    switch (packet.type) {
    case wptInitCommandAck:
        m_connectionNumber = packet.connectionNumber;
        m_responderGuid = CByteArray(packet.guid.data(), packet.guid.size());
        m_responderName = packet.name.empty() ? CByteArray() : CByteArray(packet.name.data(), packet.name.size());
        moveLocked(RequestEvent::Answer);
        break;
    case wptInitEventAck:
        // It answers the event channel's init; on this channel it answers nothing, and taking
        // it for the handshake's answer would call a camera out of step connected.
        failConnection(": Init Event Ack on the command channel, connection dropped", std::string());
        break;
    case wptInitFail:
        m_failReason = packet.reason;
        moveLocked(RequestEvent::Refuse);
        break;
    case wptOperationResponse:
        if (!outstandingLocked()) {
            Logger() << QR_LOG_FUNCTION << ": response without a request, ignored. code =" << packet.code;
            break;
        }
        if (handshakeLocked()) {
            // Only an Init Command Ack or Init Fail answers the handshake.
            failConnection(": operation response during the handshake, connection dropped. code = ",
                           std::to_string(packet.code));
            break;
        }
        if (!checkTransactionIdLocked(packet.transactionId, packet.type)) {
            break;
        }
        if (m_dataPhase != DataPhase::None) {
            Logger() << QR_LOG_FUNCTION << ": response before the end of the data phase;" << m_dataOffset << "of"
                     << m_dataTotal << "bytes arrived";
            finishDataPhaseLocked();
        }
        if (m_transaction) {
            m_transaction->m_retCode = packet.code;
        }
        moveLocked(RequestEvent::Answer);
        break;
    case wptStartData:
        if (!checkTransactionIdLocked(packet.transactionId, packet.type)) {
            break;
        }
        if (packet.totalLength > m_maxDataPhase) {
            failConnection(": data phase larger than the limit, connection dropped. size = ",
                           std::to_string(packet.totalLength) + ", limit " + std::to_string(m_maxDataPhase));
            break;
        }
        m_dataPhase = DataPhase::Receiving;
        m_dataTotal = packet.totalLength;
        m_dataOffset = 0;
        m_inBytes = CByteArray();
        m_inCapacity = 0;
        if (!growInBytesLocked(m_dataTotal < kInitialReserve ? m_dataTotal : kInitialReserve)) {
            break;
        }
        m_progressBegin = true;
        m_progressEnd = false;
        m_progressFraction = -1;
        break;
    case wptData:
    case wptEndData:
        m_payloadType = packet.type;
        m_lastPayloadLength = packet.payloadLength;
        m_dropPayload = false;
        if (!checkTransactionIdLocked(packet.transactionId, packet.type)) {
            m_dropPayload = true;
            break;
        }
        if (m_dataPhase == DataPhase::None) {
            triggerAssertion_x("m_dataActive", "data packet without Start Data", QR_ASSERT_FUNCTION, kFile, __LINE__);
            m_dropPayload = true;
        }
        break;
    default:
        triggerAssertion_u(CString("Unknown code %1", -1).arg(CString(packet.type)), QR_ASSERT_FUNCTION, kFile, __LINE__);
        break;
    }
}

void CWftTransaction::handlePayloadLocked(const uint8_t* data, size_t size, bool endOfPacket)
{
    if (m_dropPayload) {
        return;
    }
    const uint64_t room = m_dataTotal - m_dataOffset;
    size_t take = size;
    if (take > room) {
        take = size_t(room);
        if (m_dataPhase == DataPhase::Receiving) {
            m_dataPhase = DataPhase::Overrun;
            triggerAssertion("failed read data from camera", QR_ASSERT_FUNCTION, kFile, __LINE__);
        }
    }
    if (take) {
        const uint64_t need = m_dataOffset + take;
        if (need > m_inCapacity) {
            uint64_t grown = m_inCapacity * 2 > need ? m_inCapacity * 2 : need;
            if (grown > m_dataTotal) {
                grown = m_dataTotal;
            }
            if (!growInBytesLocked(grown)) {
                return;
            }
        }
        std::memcpy(m_inBytes.data() + m_dataOffset, data, take);
    }
    payloadArrivedLocked(take, endOfPacket);
}

void CWftTransaction::payloadArrivedLocked(size_t size, bool endOfPacket)
{
    m_dataOffset += size;
    if (m_dataTotal) {
        m_progressFraction = float(double(m_dataOffset) / double(m_dataTotal));
    }
    if (endOfPacket && m_payloadType == wptEndData) {
        if (m_dataOffset != m_dataTotal) {
            Logger() << QR_LOG_FUNCTION << ": data phase ended after" << m_dataOffset << "of" << m_dataTotal << "bytes";
        }
        finishDataPhaseLocked();
    }
}

bool CWftTransaction::growInBytesLocked(uint64_t capacity)
{
    if (capacity == 0 || capacity <= m_inCapacity) {
        return true;
    }
    // The size is checked as well as the answer: a failed allocation can leave the old block.
    if (capacity > SIZE_MAX || !m_inBytes.setSize(size_t(capacity)) || m_inBytes.getSize() != capacity ||
        !m_inBytes.data()) {
        failConnection(": cannot hold the data phase from the camera. size = ", std::to_string(capacity));
        m_dropPayload = true;
        return false;
    }
    m_inCapacity = capacity;
    return true;
}

void CWftTransaction::finishDataPhaseLocked()
{
    if (m_dataOffset < m_inCapacity) {
        m_inBytes.setSize(size_t(m_dataOffset));
    }
    if (m_transaction) {
        m_transaction->m_inData = m_dataOffset ? m_inBytes : CByteArray();
    }
    m_inBytes = CByteArray();
    m_inCapacity = 0;
    m_dataPhase = DataPhase::None;
    m_progressEnd = true;
}

void CWftTransaction::onUpdate(float)
{
    bool begin = false;
    bool end = false;
    float fraction = -1;
    std::shared_ptr<CWftDevice> device;
    bool check = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        begin = m_progressBegin;
        end = m_progressEnd;
        fraction = m_progressFraction;
        m_progressBegin = m_progressEnd = false;
        m_progressFraction = -1;
        device = m_device.lock();
        check = outstandingLocked() && !handshakeLocked();
    }
    if (device) {
        if (begin) {
            device->beginDownloading();
        }
        if (fraction >= 0) {
            device->downloadPercentChanged(fraction);
        }
        if (end) {
            device->endDownloading();
        }
    }
    if (check) {
        checkEndOfTransaction();
    }
}

void CWftTransaction::moveLocked(RequestEvent event)
{
    using S = RequestState;
    switch (event) {
    case RequestEvent::SendForTick:
        m_request = S::Sent;
        break;
    case RequestEvent::SendHandshake:
        m_request = S::Handshake;
        break;
    case RequestEvent::Answer:
        // An answer with nothing awaiting it changes nothing.
        if (m_request == S::Sent) {
            m_request = S::Answered;
        } else if (m_request == S::Handshake) {
            m_request = S::HandshakeAnswered;
        }
        break;
    case RequestEvent::Refuse:
        // Init Fail refuses the handshake, also after its ack; a request of the tick is
        // answered by it; with nothing outstanding the last handshake counts as refused.
        if (handshakeLocked()) {
            m_request = S::HandshakeRefused;
        } else if (m_request == S::Sent) {
            m_request = S::Answered;
        } else if (m_request == S::Idle) {
            m_request = S::Refused;
        }
        break;
    case RequestEvent::Finish:
        // A refused handshake stays known as refused until the next request.
        m_request = refusedLocked() ? S::Refused : S::Idle;
        break;
    }
}

void CWftTransaction::completeLocked(std::unique_lock<std::recursive_mutex>& lock, bool failed)
{
    std::shared_ptr<CPtpTransaction> transaction = m_transaction;
    if (failed && transaction) {
        Logger() << QR_LOG_FUNCTION << ": PTP_ERROR_IO";
        transaction->m_retCode = PTP_RC_IO_ERROR;
        m_transaction.reset();
    }
    moveLocked(RequestEvent::Finish);
    std::shared_ptr<CWftDevice> device = m_device.lock();
    lock.unlock();
    // Emitted outside the lock: a slot may send the next transaction at once.
    m_signalTransactionComplete.invoke(device, transaction);
}

bool CWftTransaction::checkEndOfTransaction()
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (!outstandingLocked()) {
        return true;
    }
    if (!awaitingAnswerLocked()) {
        completeLocked(lock, false);
        return true;
    }
    if (m_lost || !m_socket) {
        // The connection is gone: nothing can answer any more, so the request fails now.
        completeLocked(lock, true);
        return true;
    }
    std::shared_ptr<CWftDevice> watched = m_pingWatch ? m_device.lock() : std::shared_ptr<CWftDevice>();
    const bool pingLost =
        m_pingWatch && (!watched || !CPing::instance().isAvailableAddress(watched->address()));
    if (!pingLost) {
        if (m_timeout < 0) {
            return false;
        }
        const auto silent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastActivity).count();
        if (m_timeout > float(silent)) {
            return false;
        }
    }
    std::shared_ptr<CWftDevice> device = m_device.lock();
    m_lost = true;
    completeLocked(lock, true);
    if (device) {
        Logger() << QR_LOG_FUNCTION << ": connection lost!";
        device->connectionLost();
    }
    return true;
}

bool CWftTransaction::waitAnswer(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    for (;;) {
        if (!outstandingLocked()) {
            return !refusedLocked();
        }
        if (!awaitingAnswerLocked()) {
            const bool ok = !refusedLocked();
            moveLocked(RequestEvent::Finish);
            return ok;
        }
        if (m_lost || !m_socket) {
            Logger() << QR_LOG_FUNCTION << ": socket == nullptr";
            moveLocked(RequestEvent::Finish);
            return false;
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            Logger() << QR_LOG_FUNCTION << "time out of connection";
            moveLocked(RequestEvent::Finish);
            return false;
        }
        m_answered.wait_for(lock, std::chrono::milliseconds(10));
    }
}
