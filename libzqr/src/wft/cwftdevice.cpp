#include "wft/cwftdevice.h"

#include <cerrno>
#include <chrono>

#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "ping/cping.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "wft/cwft.h"
#include "wft/cwfttransaction.h"

namespace {
constexpr int kConnectTimeoutMs = 1000;
constexpr int kGracefulCloseMs = 500;
constexpr size_t kEventChunk = 8192;
constexpr int kRecvPerPass = 16;

bool wouldBlock(int sysError)
{
    return sysError == EAGAIN || sysError == EWOULDBLOCK || sysError == EINTR || sysError == EINPROGRESS;
}
} // namespace

CWftDevice::CWftDevice()
    : m_transaction(std::make_shared<CWftTransaction>())
{
}

CWftDevice::~CWftDevice()
{
    m_slotRecvPtp2.disconnect();
    m_slotSendPtp2.disconnect();
}

CString CWftDevice::errorString() const
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_errorString;
}

int CWftDevice::fail(const CString& function, const char* message)
{
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_errorString = CApplication::translate(initFailureKey());
    }
    Logger() << function << message;
    stop();
    return -1;
}

bool CWftDevice::stoppedSince(uint64_t generation) const
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_stopCount != generation;
}

int CWftDevice::failStopped()
{
    // stop() has already closed what this start opened; a second stop would announce the
    // device stopped twice.
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_errorString = CApplication::translate(initFailureKey());
    }
    Logger() << QR_LOG_FUNCTION << ": stopped while connecting";
    return -1;
}

int CWftDevice::start()
{
    m_transaction->setDevice(weak_from_this());
    uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> serial(m_stopMutex);
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // A success clears what an earlier failed start left.
        m_errorString = CString();
        generation = m_stopCount;
        m_stopRequested = false;
        m_started = false;
    }
    Logger() << QR_LOG_FUNCTION << "start initializing sockets";
    const int result = initSocketPtp(generation);
    Logger() << QR_LOG_FUNCTION << "finished initializing sockets";
    if (result == kStoppedWhileConnecting) {
        return failStopped();
    }
    if (result != 0) {
        Logger() << QR_LOG_FUNCTION << CString("error: %1", -1).arg(CString(result));
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_errorString = CApplication::translate("CC_ErrorConnectToSocket");
        return -1;
    }

    const std::shared_ptr<CWft> wft = m_wft.lock();
    CByteArray guid = m_guid;
    if (guid.getSize() != 16) {
        guid = wft ? wft->initiatorGuid() : CWft::randomGuid();
    }
    if (wft) {
        m_transaction->setMaxDataPhaseSize(wft->maxDataPhaseSize());
    }
    const int limit = m_handshakeTimeoutMs < 0 ? kDefaultHandshakeTimeoutMs : m_handshakeTimeoutMs;
    if (!m_transaction->sendInitCommandRequest(guid, CSocketName::hostName(), limit)) {
        if (stoppedSince(generation)) {
            return failStopped();
        }
        if (m_transaction->failReason() != 0) {
            Logger() << QR_LOG_FUNCTION << ": camera refused the connection, reason =" << m_transaction->failReason();
        }
        return fail(QR_LOG_FUNCTION, ": error sending init transaction");
    }
    const int eventResult = socketInitPtp2(generation);
    if (eventResult == kStoppedWhileConnecting) {
        return failStopped();
    }
    if (eventResult != 0) {
        return fail(QR_LOG_FUNCTION, ": error initializing ptp2 socket");
    }

    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_waitInitEvent = true;
        m_initEventAnswer = 0;
        m_initEventAnswerLength = 0;
        CWftPacketWriter request(wptInitEventRequest);
        request.u32(m_transaction->ipSesId());
        m_eventSend = request.take();
    }
    flushEvents();

    bool answered = false;
    bool dropped = false;
    bool stopped = false;
    uint32_t answer = 0;
    uint32_t answerLength = 0;
    {
        std::unique_lock<std::mutex> lock(m_socketMutex);
        answered = m_eventAnswered.wait_for(lock, std::chrono::milliseconds(limit), [this, generation] {
            return !m_waitInitEvent || !m_socketPtp2 || m_stopRequested || m_stopCount != generation;
        });
        stopped = m_stopCount != generation;
        dropped = !m_socketPtp2 || m_stopRequested;
        answer = m_initEventAnswer;
        answerLength = m_initEventAnswerLength;
        answered = answered && !m_waitInitEvent && !stopped;
    }
    if (stopped) {
        return failStopped();
    }
    if (dropped && !answered) {
        return fail(QR_LOG_FUNCTION, ": error sending ptp2 initialize packet");
    }
    if (!answered) {
        return fail(QR_LOG_FUNCTION, ": no answer to the event channel initialization in time");
    }
    if (answer == wptInitFail) {
        return fail(QR_LOG_FUNCTION, ": received error from ptp2 initialization transaction");
    }
    // Only the ack itself (a bare header) opens the event channel: any other packet in its
    // place is a camera out of step with the handshake, not a connected one.
    if (answer != wptInitEventAck || answerLength != kWftHeaderSize) {
        Logger() << QR_LOG_FUNCTION << ": the event channel answered its initialization with a packet of type" << answer
                 << "and length" << answerLength;
        return fail(QR_LOG_FUNCTION, ": no Init Event Ack on the event channel");
    }
    // Checked, set and announced under the stop lock: a stop either came before (and this
    // start fails) or comes after the device has been announced started, so listeners
    // never hear "stopped" before "started" and keep no device whose connection is gone.
    std::lock_guard<std::recursive_mutex> serial(m_stopMutex);
    if (stoppedSince(generation)) {
        return failStopped();
    }
    m_started = true;
    if (m_raceHook) {
        m_raceHook(RacePoint::StartedNotYetAnnounced);
    }
    Logger() << QR_LOG_FUNCTION << ": device successfully initialized";
    m_signalStarted.invoke(shared_from_this_nothrow());
    return 0;
}

std::shared_ptr<CSocket> CWftDevice::connectSocket(const CString& function, const char* createError,
                                                   const char* connectError)
{
    auto socket = std::make_shared<CSocket>();
    if (socket->createTcp() != 0) {
        Logger() << function << createError << socket->lastSysError() << ")";
        return std::shared_ptr<CSocket>();
    }
    Logger() << function << "start connecting to address";
    const int r = socket->connect(CSocketName(m_address, m_port), kConnectTimeoutMs);
    Logger() << function << "finished connecting to address";
    if (r == 0 && socket->isConnected() && socket->setNonBlocking(true) == 0) {
        return socket;
    }
    socket->disconnectAbortive();
    Logger() << function << connectError << m_address << ":" << m_port << ", sysError = " << socket->lastSysError()
             << ", err = " << r << ")";
    return std::shared_ptr<CSocket>();
}

int CWftDevice::initSocketPtp(uint64_t generation)
{
    std::shared_ptr<CSocket> socket = connectSocket(QR_LOG_FUNCTION, ": error creating socket(ptp)( sysError = ",
                                                    ": error connecting with remote socket( address = ");
    if (!socket) {
        return -1;
    }
    const std::shared_ptr<CWft> wft = m_wft.lock();
    if (!wft) {
        socket->disconnectAbortive();
        return -1;
    }
    std::lock_guard<std::recursive_mutex> serial(m_stopMutex);
    if (stoppedSince(generation)) {
        socket->disconnectAbortive();
        return kStoppedWhileConnecting;
    }
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socketPtp = socket;
    }
    m_transaction->setSocket(socket);
    wft->addSocket(socket);
    return 0;
}

int CWftDevice::socketInitPtp2(uint64_t generation)
{
    Logger() << QR_LOG_FUNCTION << ": start initializing";
    std::shared_ptr<CSocket> socket = connectSocket(QR_LOG_FUNCTION, ": error creating socket(ptp2)( sysError = ",
                                                    ": error connecting with remote socket2( address = ");
    if (!socket) {
        return -1;
    }
    const std::shared_ptr<CWft> wft = m_wft.lock();
    if (!wft) {
        socket->disconnectAbortive();
        return -1;
    }
    std::lock_guard<std::recursive_mutex> serial(m_stopMutex);
    if (stoppedSince(generation)) {
        socket->disconnectAbortive();
        return kStoppedWhileConnecting;
    }
    m_slotRecvPtp2 = socket->signal_needRecvData().connect(this, &CWftDevice::needRecvData);
    m_slotSendPtp2 = socket->signal_needSendData().connect(this, &CWftDevice::needSendData);
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_eventParser.reset();
        m_eventSend.clear();
        m_socketPtp2 = socket;
    }
    wft->addSocket(socket);
    return 0;
}

void CWftDevice::stop()
{
    std::unique_lock<std::recursive_mutex> serial(m_stopMutex, std::try_to_lock);
    if (!serial.owns_lock()) {
        if (m_raceHook) {
            m_raceHook(RacePoint::StopWaits);
        }
        serial.lock();
    }
    Logger() << QR_LOG_FUNCTION;
    m_stopRequested = false;
    if (CPing::instance().started() && m_transaction->detectTimeoutThroughtPing()) {
        CPing::instance().removeAddressByAddress(m_address);
        m_transaction->setDetectTimeoutThroughPing(false);
    }
    std::shared_ptr<CSocket> command;
    std::shared_ptr<CSocket> event;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        ++m_stopCount;
        command.swap(m_socketPtp);
        event.swap(m_socketPtp2);
        m_eventSend.clear();
        m_waitInitEvent = false;
    }
    m_eventAnswered.notify_all();
    // Out of the select set first: once removeSocket returns, the select thread is not
    // inside a slot of either socket, so closing them races with nothing.
    if (const std::shared_ptr<CWft> wft = m_wft.lock()) {
        wft->removeSocket(event);
        wft->removeSocket(command);
    }
    m_slotRecvPtp2.disconnect();
    m_slotSendPtp2.disconnect();
    if (event) {
        event->disconnectGraceful(kGracefulCloseMs);
    }
    if (command) {
        command->disconnectGraceful(kGracefulCloseMs);
    }
    m_transaction->setSocket(std::shared_ptr<CSocket>());
    m_started = false;
    m_signalStopped.invoke(shared_from_this_nothrow());
}

void CWftDevice::connectionLost()
{
    m_stopRequested = true;
    std::shared_ptr<CSocket> command;
    std::shared_ptr<CSocket> event;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        command = m_socketPtp;
        event = m_socketPtp2;
    }
    m_eventAnswered.notify_all();
    // A dead socket stays readable; out of the select set it cannot keep the thread busy.
    if (const std::shared_ptr<CWft> wft = m_wft.lock()) {
        wft->removeSocket(event);
        wft->removeSocket(command);
    }
}

void CWftDevice::dropEventSocket(const char* why)
{
    Logger() << QR_LOG_FUNCTION << why;
    connectionLost();
}

void CWftDevice::needSendData(std::shared_ptr<CSocket> socket)
{
    std::shared_ptr<CSocket> own;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        own = m_socketPtp2;
    }
    if (socket && socket == own) {
        flushEvents();
    }
}

void CWftDevice::flushEvents()
{
    std::unique_lock<std::mutex> lock(m_socketMutex);
    const std::shared_ptr<CSocket> socket = m_socketPtp2;
    if (!socket) {
        return;
    }
    size_t sent = 0;
    bool failed = false;
    while (sent < m_eventSend.size()) {
        const int r = socket->send(m_eventSend.data() + sent, m_eventSend.size() - sent);
        if (r > 0) {
            sent += size_t(r);
            continue;
        }
        failed = !(r < 0 && wouldBlock(socket->lastSysError()));
        break;
    }
    m_eventSend.erase(m_eventSend.begin(), m_eventSend.begin() + static_cast<std::ptrdiff_t>(sent));
    lock.unlock();
    if (failed) {
        dropEventSocket(": error sending to the event socket");
    }
}

void CWftDevice::needRecvData(std::shared_ptr<CSocket> socket)
{
    std::unique_lock<std::mutex> lock(m_socketMutex);
    if (!socket || socket != m_socketPtp2) {
        return;
    }
    if (m_eventChunk.size() != kEventChunk) {
        m_eventChunk.resize(kEventChunk);
    }
    // Everything the camera sent is read and parsed now, so a camera whose events nobody
    // reads never fills a buffer that would hold up the select thread.
    const char* failure = nullptr;
    for (int i = 0; i < kRecvPerPass && !failure; ++i) {
        const int r = socket->recv(m_eventChunk.data(), m_eventChunk.size());
        if (r < 0 && wouldBlock(socket->lastSysError())) {
            break;
        }
        if (r <= 0) {
            failure = ": error connecting to socket";
            break;
        }
        m_eventParser.append(m_eventChunk.data(), size_t(r));
        WftPacket packet;
        const uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        bool endOfPacket = false;
        for (;;) {
            const CWftPacketParser::Result res = m_eventParser.next(packet, payload, payloadSize, endOfPacket);
            if (res == CWftPacketParser::NeedMore) {
                break;
            }
            if (res == CWftPacketParser::Malformed) {
                Logger() << QR_LOG_FUNCTION << ": malformed packet on the event channel:" << CString(m_eventParser.error());
                failure = ": event channel dropped";
                break;
            }
            if (res != CWftPacketParser::Packet) {
                continue;
            }
            if (m_waitInitEvent) {
                m_initEventAnswer = packet.type;
                m_initEventAnswerLength = packet.length;
                m_waitInitEvent = false;
                m_eventAnswered.notify_all();
            } else if (packet.type == wptEvent) {
                if (m_events.size() >= kMaxQueuedEvents) {
                    Logger() << QR_LOG_FUNCTION << ": event queue full, oldest event dropped";
                    m_events.pop_front();
                }
                PtpIpEvent event;
                event.code = packet.code;
                event.transactionId = packet.transactionId;
                event.numParams = packet.numParams > 3 ? 3 : packet.numParams;
                for (uint8_t k = 0; k < event.numParams; ++k) {
                    event.params[k] = packet.params[k];
                }
                m_events.push_back(event);
            }
        }
        if (size_t(r) < m_eventChunk.size()) {
            break;
        }
    }
    lock.unlock();
    if (failure) {
        dropEventSocket(failure);
    }
}

void CWftDevice::onUpdate(float ms)
{
    m_transaction->onUpdate(ms);
    std::deque<PtpIpEvent> events;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        events.swap(m_events);
    }
    const std::shared_ptr<CWftDevice> self = shared_from_this_nothrow();
    for (const PtpIpEvent& event : events) {
        m_signalEvent.invoke(self, event);
    }
    if (m_stopRequested) {
        // The transaction above has already failed what was outstanding.
        stop();
    }
    std::lock_guard<CMutex> lock(m_downloadMutex);
    if (m_downloading && !m_downloadAnnounced) {
        m_downloadElapsed += ms;
        if (m_downloadElapsed >= 1000.0f) {
            m_downloadAnnounced = true;
            m_signalBeginDownloading.invoke(self);
            m_signalDownloadPercent.invoke(self, m_downloadFraction);
        }
    }
}

void CWftDevice::beginDownloading()
{
    std::lock_guard<CMutex> lock(m_downloadMutex);
    m_downloading = true;
    m_downloadAnnounced = false;
    m_downloadElapsed = 0;
    m_downloadFraction = 0;
}

void CWftDevice::downloadPercentChanged(float fraction)
{
    std::lock_guard<CMutex> lock(m_downloadMutex);
    m_downloadFraction = fraction;
    if (m_downloadAnnounced) {
        m_signalDownloadPercent.invoke(shared_from_this_nothrow(), fraction);
    }
}

void CWftDevice::endDownloading()
{
    std::lock_guard<CMutex> lock(m_downloadMutex);
    m_downloading = false;
    m_downloadAnnounced = false;
    m_downloadElapsed = 0;
    m_signalEndDownloading.invoke(shared_from_this_nothrow());
}
