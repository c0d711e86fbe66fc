#include "http/chttprequest.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/zqvariant.h"
#include "core/logfunction.h"
#include "http/chttprequest_p.h"
#include "socket/csocketname.h"

#include <chrono>

namespace {

constexpr unsigned long kBufferSize = 1048576;
constexpr unsigned long kRecvBlock = 8192;
// Each pass waits at most this long, which bounds the time a stop takes.
constexpr int kSelectMs = 200;

// A CR or LF inside a request line or the Host header would let a URL add headers or
// requests of its own.
bool hasLineBreak(const CString& s)
{
    return s.contains('\r') || s.contains('\n');
}

} // namespace

CHttpRequest::CHttpRequest(const CUrl& url) : d(std::make_unique<CHttpRequestPrivate>())
{
    d->m_netBuffer.init(kBufferSize, kBufferSize, kRecvBlock);
    d->m_url = url;
    d->m_recvSlot = d->m_select.signal_canRecvFromSocket().connect(
        [this](std::shared_ptr<CSocket> s) { readyForRecv(std::move(s)); });
}

CHttpRequest::~CHttpRequest()
{
    if (d->m_socket->isOpen()) {
        stopThread();
        d->m_socket->disconnectGraceful(1000);
    }
    d->m_stopRequested = true;
    if (d->m_thread.joinable())
        d->m_thread.join();
    d->m_recvSlot.disconnect();
}

int CHttpRequest::open(const CSocketName& name)
{
    if (d->m_socket->isOpen())
        return ZQ_ERR_STATE;
    // The request thread never opens; joining it from itself would wait for ever.
    if (d->m_thread.joinable() && d->m_thread.get_id() == std::this_thread::get_id())
        return ZQ_ERR_STATE;
    // The thread of an earlier connection ends before the socket gets a new descriptor:
    // it would otherwise take the new connection for its own and never end.
    stopThread();
    d->m_netBuffer.discard();
    {
        std::lock_guard lock(d->m_answerMutex);
        d->m_httpErrorCode = 0;
        d->m_httpErrorString.clear();
    }
    int r = d->m_socket->createTcp();
    if (r != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error creating socket( sysError ="
                 << d->m_socket->lastSysError() << ")";
        return r;
    }
    r = d->m_socket->connect(name, 2000);
    if (r != ZQ_OK) {
        d->m_socket->disconnectAbortive();
        Logger() << QR_LOG_FUNCTION
                 << ": error connecting with remote socket( address =" << name.address() << ":" << name.port()
                 << ", sysError =" << d->m_socket->lastSysError() << ", err =" << r << ")";
        return r;
    }
    {
        // A new connection starts a new stream of answers.
        std::lock_guard lock(d->m_answerMutex);
        d->m_parser.reset();
        d->m_requestsSent = 0;
        d->m_answersTaken = 0;
        d->m_failed = false;
        d->m_connectionClosed = false;
        d->m_closedIdle = false;
    }
    d->m_select.addRecvSocket(d->m_socket);
    d->m_select.addSendSocket(d->m_socket);
    d->m_netBuffer.setSocket(d->m_socket);

    d->m_threadStarting = true;
    d->m_thread = std::thread([this] { threadSelect(); });
    while (d->m_threadStarting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ZQ_OK;
}

void CHttpRequest::threadSelect()
{
    d->m_threadStarting = false;
    if (d->m_stopRequested)
        return;
    for (;;) {
        d->m_select.select(kSelectMs);
        if (d->m_socket->canWrite() && d->m_netBuffer.sendDataSize() > 0)
            d->m_netBuffer.sendDirectly();
        if (!d->m_socket->isOpen())
            break;
        if (d->m_stopRequested)
            return;
    }
    Logger() << QR_LOG_FUNCTION << ": socket closed";
}

void CHttpRequest::stopThread()
{
    if (d->m_thread.joinable() && d->m_thread.get_id() != std::this_thread::get_id()) {
        d->m_stopRequested = true;
        d->m_thread.join();
    }
    d->m_stopRequested = false;
    d->m_select.removeRecvSocket(d->m_socket);
    d->m_select.removeSendSocket(d->m_socket);
    d->m_netBuffer.setSocket(nullptr);
}

int CHttpRequest::close()
{
    if (!d->m_socket->isOpen())
        return ZQ_ERR_STATE;
    stopThread();
    d->m_socket->disconnectGraceful(1000);
    std::lock_guard lock(d->m_answerMutex);
    d->m_connectionClosed = true;
    d->m_answerReady.notify_all();
    return ZQ_OK;
}

bool CHttpRequest::opened() const
{
    return d->m_socket->isOpen();
}

bool CHttpRequest::closed() const
{
    return !d->m_socket->isOpen();
}

std::shared_ptr<CSocket> CHttpRequest::socket()
{
    return d->m_socket;
}

int CHttpRequest::get(bool wait, uint16_t port, uint32_t timeoutMs)
{
    const CUrl& url = d->m_url;
    if (url.isEmpty())
        return ZQ_ERR_PRECONDITION;
    if (hasLineBreak(url.hostName()) || hasLineBreak(url.locationWithinHost()))
        return ZQ_ERR_ARGUMENT;
    // Concatenated rather than filled in: a location such as "/a%20b" holds text that
    // looks like a placeholder.
    CString text = CString("GET ") + url.locationWithinHost() + " HTTP/1.1\r\nHost: " + url.hostName() + ":"
                   + CString(port) + "\r\n\r\n";
    if (!d->m_parameters.empty())
        triggerAssertion("m_parameters.empty()", QR_ASSERT_FUNCTION,
                         "src/http/chttprequest", 235);
    return sendOnConnection(text, wait, port, timeoutMs, true);
}

int CHttpRequest::post(bool wait, uint16_t port, uint32_t timeoutMs)
{
    const CUrl& url = d->m_url;
    if (url.isEmpty() || d->m_contentType.isEmpty() || d->m_parameters.empty())
        return ZQ_ERR_PRECONDITION;
    if (hasLineBreak(url.hostName()) || hasLineBreak(url.locationWithinHost()) || hasLineBreak(d->m_contentType))
        return ZQ_ERR_ARGUMENT;
    CString body;
    bool first = true;
    for (const auto& [name, value] : d->m_parameters) {
        if (!first)
            body += '&';
        first = false;
        body += name;
        body += '=';
        body += value;
    }
    CString text = CString("POST ") + url.locationWithinHost() + " HTTP/1.1\r\nHost: " + url.hostName() + ":"
                   + CString(port) + "\r\nContent-Type: " + d->m_contentType
                   + "\r\nContent-Length: " + CString(static_cast<unsigned long long>(body.dataSize()))
                   + "\r\n\r\n" + body + "\r\n";
    // A form sent twice could take effect twice: it goes once.
    return sendOnConnection(text, wait, port, timeoutMs, false);
}

int CHttpRequest::sendOnConnection(const CString& request, bool wait, uint16_t port, uint32_t timeoutMs,
                                   bool mayRepeat)
{
    for (int attempt = 0;; ++attempt) {
        if (!d->m_socket->isOpen()) {
            const int r = open(CSocketName(d->m_url.hostName(), port));
            if (r != ZQ_OK)
                return r;
        }
        bool retryable = false;
        bool unsent = false;
        const int r = sendRequest(request, wait, timeoutMs, retryable, unsent);
        if (r == ZQ_OK || attempt > 0)
            return r;
        // The connection closed between the check above and the send (the server had
        // ended it after its last answer): nothing went out, so a new connection takes the
        // request, whatever its kind.
        if (!unsent && (!retryable || !mayRepeat))
            return r;
        // The server had closed the kept-alive connection before it read the request.
        if (d->m_socket->isOpen())
            close();
    }
}

int CHttpRequest::sendRequest(const CString& request, bool wait, uint32_t timeoutMs)
{
    bool retryable = false;
    bool unsent = false;
    return sendRequest(request, wait, timeoutMs, retryable, unsent);
}

int CHttpRequest::sendRequest(const CString& request, bool wait, uint32_t timeoutMs, bool& retryable, bool& unsent)
{
    retryable = false;
    unsent = false;
    uint64_t target = 0;
    {
        std::lock_guard lock(d->m_answerMutex);
        d->m_httpErrorCode = 0;
        d->m_httpErrorString.clear();
        // Nothing of an earlier answer may pass for this one's.
        d->m_answer = CByteArray();
        d->m_request = request;
        if (!d->m_socket->isOpen() || d->m_failed) {
            Logger() << QR_LOG_FUNCTION << ": socket closed";
            unsent = !d->m_failed;
            return ZQ_ERR_FAILED;
        }
        target = ++d->m_requestsSent;
    }
    const uint64_t size = request.dataSize();
    const int taken = size ? d->m_netBuffer.send(request.data(), size) : 0;
    if (taken < 0 || static_cast<uint64_t>(taken) != size) {
        triggerAssertion_x("size == m_request.dataSize()", "Error sending data to socket",
                           QR_ASSERT_FUNCTION, "src/http/chttprequest",
                           157);
        return ZQ_ERR_FAILED;
    }
    // Sent at once rather than after the request thread's current wait.
    d->m_netBuffer.sendDirectly();
    if (!wait)
        return ZQ_OK;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(d->m_answerMutex);
    for (;;) {
        if (d->m_answersTaken >= target)
            return ZQ_OK;
        if (d->m_failed || d->m_connectionClosed) {
            // Only a request that followed earlier answers on the same connection may have
            // met a server that had closed it; nothing of its answer came.
            retryable = d->m_connectionClosed && !d->m_failed && d->m_closedIdle && target > 1
                        && d->m_answersTaken == target - 1;
            Logger() << QR_LOG_FUNCTION << ": socket closed";
            return ZQ_ERR_FAILED;
        }
        if (timeoutMs == 0) {
            d->m_answerReady.wait(lock);
        } else if (d->m_answerReady.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (d->m_answersTaken >= target)
                return ZQ_OK;
            return ZQ_ERR_TIMEOUT;
        }
    }
}

void CHttpRequest::readyForRecv(std::shared_ptr<CSocket> socket)
{
    if (socket != d->m_socket)
        return;
    CHttpAnswerParser::Answer answer;
    bool serverCloses = false;
    auto take = [this, &serverCloses](const CHttpAnswerParser::Answer& a) {
        ++d->m_answersTaken;
        serverCloses = serverCloses || !a.keepAlive;
        d->m_httpErrorCode = a.code;
        d->m_httpErrorString = a.reason;
        d->m_answer = a.body;
        if (d->m_extendedLogging) {
            Logger log;
            for (const CString& line : a.headerLines)
                log << line;
        }
    };
    if (d->m_netBuffer.recv() != ZQ_OK) {
        d->m_socket->disconnectGraceful(1000);
        std::lock_guard lock(d->m_answerMutex);
        // An answer whose body runs to the end of the connection is complete now.
        const CHttpAnswerParser::Result r = d->m_parser.finish(answer);
        d->m_closedIdle = r == CHttpAnswerParser::Result::NeedMore;
        if (r == CHttpAnswerParser::Result::Complete)
            take(answer);
        else if (r == CHttpAnswerParser::Result::Error)
            Logger() << QR_LOG_FUNCTION << ":" << d->m_parser.errorText();
        d->m_connectionClosed = true;
        d->m_answerReady.notify_all();
        return;
    }
    const CByteArray data = d->m_netBuffer.read();
    if (d->m_extendedLogging)
        Logger() << CString(static_cast<const char*>(data.getData()), static_cast<int>(data.getSize()));

    std::lock_guard lock(d->m_answerMutex);
    d->m_parser.feed(data.getData(), data.getSize());
    for (;;) {
        const CHttpAnswerParser::Result r = d->m_parser.next(answer);
        if (r == CHttpAnswerParser::Result::Complete) {
            take(answer);
            continue;
        }
        if (r == CHttpAnswerParser::Result::Error) {
            // The stream's framing is lost: nothing after this point can be trusted.
            Logger() << QR_LOG_FUNCTION << ": malformed answer,"
                     << d->m_parser.errorText();
            d->m_failed = true;
            d->m_socket->disconnectAbortive();
        }
        break;
    }
    if (serverCloses && d->m_socket->isOpen()) {
        // The server ends the connection after this answer. It is closed here, before the
        // caller hears of the answer, so that the next request opens a new one instead of
        // going out on a connection that is about to close.
        d->m_socket->disconnectAbortive();
        d->m_connectionClosed = true;
    }
    d->m_answerReady.notify_all();
}

void CHttpRequest::setContentType(const CString& type)
{
    d->m_contentType = type;
}

void CHttpRequest::addParameter(const CString& name, const ZQVariant& value)
{
    d->m_parameters.emplace_back(name, value.toString());
}

void CHttpRequest::clearParameters()
{
    d->m_parameters.clear();
}

void CHttpRequest::clear()
{
    std::lock_guard lock(d->m_answerMutex);
    d->m_request.clear();
    d->m_parameters.clear();
    d->m_httpErrorCode = 0;
    d->m_httpErrorString.clear();
}

CString CHttpRequest::request() const
{
    std::lock_guard lock(d->m_answerMutex);
    return d->m_request;
}

CByteArray CHttpRequest::answerData() const
{
    std::lock_guard lock(d->m_answerMutex);
    return d->m_answer;
}

int CHttpRequest::httpErrorCode() const
{
    std::lock_guard lock(d->m_answerMutex);
    return d->m_httpErrorCode;
}

CString CHttpRequest::httpErrorString() const
{
    std::lock_guard lock(d->m_answerMutex);
    return d->m_httpErrorString;
}

void CHttpRequest::enableExtendedLogging(bool on)
{
    d->m_extendedLogging = on;
}

void CHttpRequest::setMaxAnswerSize(size_t bytes)
{
    std::lock_guard lock(d->m_answerMutex);
    d->m_parser.setMaxBodySize(static_cast<int64_t>(bytes));
}
