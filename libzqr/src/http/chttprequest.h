#pragma once
// A small HTTP/1.1 client for one server: connects one TCP socket, runs a request thread
// that sends and receives, and waits until the answer to a GET, a POST or a hand-made
// request has arrived.
#include "core/cbytearray.h"
#include "http/curl.h"
#include "socket/netexport.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CSocket;
class CSocketName;
class ZQVariant;
class CHttpRequestPrivate;

class QR_NET_EXPORT CHttpRequest
{
public:
    explicit CHttpRequest(const CUrl& url);
    ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // Connects to name and starts the request thread; -3 when already open.
    int open(const CSocketName& name);
    // Stops the request thread and closes the connection; -3 when not open.
    int close();
    bool opened() const;
    bool closed() const;
    std::shared_ptr<CSocket> socket();

    // GET or POST of the URL's location, connecting to the URL's host on port first when
    // no connection is open. With wait, returns once the answer is complete (0), the
    // connection failed (-1) or timeoutMs passed (-19; 0 waits without a limit).
    int get(bool wait, uint16_t port, uint32_t timeoutMs);
    int post(bool wait, uint16_t port, uint32_t timeoutMs);
    int sendRequest(const CString& request, bool wait, uint32_t timeoutMs);

    void setContentType(const CString& type);
    // The value's text form is sent as it is; encode it with CUrl::uriEncode when needed.
    void addParameter(const CString& name, const ZQVariant& value);
    void clearParameters();
    // Forgets the request, the parameters and the status; the answer stays.
    void clear();

    CString request() const;
    // The body of the last complete answer.
    CByteArray answerData() const;
    int httpErrorCode() const;
    CString httpErrorString() const;
    void enableExtendedLogging(bool on);
    // An answer whose body is larger than this breaks the connection and fails the request.
    void setMaxAnswerSize(size_t bytes);

private:
    // Sends a request made by get or post on the open connection, or on a new one to port.
    // With mayRepeat, a request that went out on a reused connection which the server had
    // closed is sent once more on a new connection.
    int sendOnConnection(const CString& request, bool wait, uint16_t port, uint32_t timeoutMs, bool mayRepeat);
    // unsent: the connection was gone before any byte of the request left.
    int sendRequest(const CString& request, bool wait, uint32_t timeoutMs, bool& retryable, bool& unsent);
    void threadSelect();
    void stopThread();
    void readyForRecv(std::shared_ptr<CSocket> socket);

    std::unique_ptr<CHttpRequestPrivate> d;
};
