#include "support/ptpipresponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "support/canoneos60d.h"
#include "support/tickuntil.h"
#include "wft/cwftpacket.h"

namespace {

// A PTP dataset under construction.
struct Dataset
{
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
    void u64(uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i))); }
    void str(const std::string& s)
    {
        if (s.empty()) {
            u8(0);
            return;
        }
        u8(uint8_t(s.size() + 1));
        for (char c : s) {
            u16(uint8_t(c));
        }
        u16(0);
    }
    void array16(const std::vector<uint16_t>& v)
    {
        u32(uint32_t(v.size()));
        for (uint16_t x : v) u16(x);
    }
};

// A property value in the width of its PTP data type.
void putValue(Dataset& d, uint16_t dataType, uint32_t value)
{
    switch (dataType) {
    case 0x0001:
    case 0x0002: d.u8(uint8_t(value)); break;
    case 0x0003:
    case 0x0004: d.u16(uint16_t(value)); break;
    default: d.u32(value); break;
    }
}

std::vector<uint8_t> utf16(const std::string& s)
{
    std::vector<uint8_t> out;
    for (char c : s) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string fromUtf16(const std::vector<uint8_t>& b)
{
    std::string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const uint16_t u = uint16_t(b[i] | (b[i + 1] << 8));
        if (u == 0) break;
        s += u < 0x80 ? char(u) : '?';
    }
    return s;
}

constexpr uint16_t RC_OK = 0x2001;
constexpr uint16_t RC_GENERAL = 0x2002;
constexpr uint16_t RC_SESSION_NOT_OPEN = 0x2003;
constexpr uint16_t RC_DEVICE_BUSY = 0x2019;
constexpr uint16_t RC_NOT_SUPPORTED = 0x2005;
constexpr uint16_t RC_INVALID_STORAGE = 0x2008;
constexpr uint16_t RC_INVALID_HANDLE = 0x2009;
constexpr uint16_t RC_PROP_NOT_SUPPORTED = 0x200A;
constexpr uint16_t RC_ACCESS_DENIED = 0x200F;
constexpr uint16_t RC_NO_THUMBNAIL_PRESENT = 0x2010;
constexpr uint16_t RC_INVALID_PROP_VALUE = 0x201C;
constexpr uint16_t RC_SESSION_ALREADY_OPEN = 0x201E;
constexpr uint16_t RC_NIKON_NOT_LIVE_VIEW = 0xA00B;
constexpr uint16_t RC_CANON_NOT_READY = 0xA102;

// A Canon event record's types.
constexpr uint32_t kCanonObjectAddedEx = 0xC181;
constexpr uint32_t kCanonRequestObjectTransfer = 0xC186;
constexpr uint32_t kCanonPropValueChanged = 0xC189;
constexpr uint32_t kCanonPropDescChanged = 0xC18A;
constexpr uint32_t kCanonStatus = 0xC1A4;
constexpr uint16_t kCanonCaptureDestination = 0xD11C;
constexpr uint16_t kCanonOutputDevice = 0xD1B0;
// Where the focus points are and which of them focused, told after each half press.
constexpr uint16_t kCanonFocusInfo = 0xD1D3;

std::vector<uint8_t> le32(std::initializer_list<uint32_t> values)
{
    Dataset d;
    for (uint32_t v : values) d.u32(v);
    return d.b;
}

} // namespace

struct PtpIpResponder::Connection
{
    int fd = -1;
    enum Kind { Unknown, Command, Event } kind = Unknown;
    CWftPacketParser parser;
    WftPacket request;
    bool awaitingData = false;
    std::vector<uint8_t> outData;
    uint32_t payloadType = 0;
    bool closed = false;
    // A request whose answer is held back (Fault::LateAnswer), with its data.
    bool holding = false;
    WftPacket held;
    std::vector<uint8_t> heldData;
};

// The request being answered, as every operation's handler reads it.
struct PtpIpResponder::Operation
{
    Connection& c;
    const WftPacket& p;
    uint16_t code;
    uint32_t tid;
    uint32_t param(int i) const { return i < p.numParams ? p.params[i] : 0u; }
};

PtpIpResponder::PtpIpResponder() = default;

PtpIpResponder::~PtpIpResponder()
{
    stop();
}

bool PtpIpResponder::start() { return start("127.0.0.1", 0); }

namespace {

// A listening TCP socket on the IPv4 address and port; -1 when it cannot be made.
int listenOn(const char* address, uint16_t port, sockaddr_in& sin)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sin = sockaddr_in {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &sin.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0
        || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool PtpIpResponder::start(const char* address, uint16_t port)
{
    sockaddr_in sin {};
    m_listen = listenOn(address, port, sin);
    if (m_listen < 0) {
        return false;
    }
    socklen_t len = sizeof(sin);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sin), &len);
    m_port = ntohs(sin.sin_port);
    m_address = address;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void PtpIpResponder::stop()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (Connection* c : m_connections) {
        if (c->fd >= 0) {
            ::close(c->fd);
        }
        delete c;
    }
    m_connections.clear();
    m_open = 0;
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    if (const int fd = m_descriptionListen.exchange(-1); fd >= 0) {
        ::close(fd);
    }
}

bool PtpIpResponder::serveCanonDescription()
{
    sockaddr_in sin {};
    const int fd = listenOn(m_address.c_str(), 49152, sin);
    if (fd < 0) {
        return false;
    }
    m_descriptionListen = fd;
    return true;
}

void PtpIpResponder::answerDescriptionRequest()
{
    const int fd = ::accept4(m_descriptionListen.load(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The request is read up to its blank line, within a bound.
    timeval limit {2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    std::string answer;
    if (request.rfind("GET /upnp/CameraDevDesc.xml ", 0) == 0) {
        const std::string xml =
            "<?xml version=\"1.0\"?>\n"
            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">\n"
            "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
            "<URLBase>http://" + m_address + ":49152/</URLBase>\n"
            "<device>\n"
            "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
            "<friendlyName>Canon EOS 60D</friendlyName>\n"
            "<manufacturer>Canon</manufacturer>\n"
            "<modelDescription>Canon Digital Camera</modelDescription>\n"
            "<modelName>Canon EOS 60D</modelName>\n"
            "<serialNumber>QTC0001</serialNumber>\n"
            "<UDN>uuid:00000000-0000-0000-0001-515443303031</UDN>\n"
            "<serviceList><service>\n"
            "<serviceType>urn:schemas-canon-com:service:ICPO-WFTEOSSystemService:1</serviceType>\n"
            "<serviceId>urn:schemas-canon-com:serviceId:ICPO-WFTEOSSystemService-1</serviceId>\n"
            "<SCPDURL>/upnp/WFTEOSSystemService.xml</SCPDURL>\n"
            "<controlURL>/upnp/control/WFTEOSSystemService</controlURL>\n"
            "<eventSubURL></eventSubURL>\n"
            "<ns:X_targetId>uuid:00000000-0000-0000-0001-FFFFFFFFFFFF</ns:X_targetId>\n"
            "<ns:X_onService>0</ns:X_onService>\n"
            "</service></serviceList>\n"
            "<presentationURL>/</presentationURL>\n"
            "</device>\n"
            "</root>\n";
        answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(xml.size())
                 + "\r\nConnection: close\r\n\r\n" + xml;
    } else {
        answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    writeAll(fd, std::vector<uint8_t>(answer.begin(), answer.end()));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void PtpIpResponder::setFault(Fault fault, uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_faultOperation = operation;
}

void PtpIpResponder::setEventInitAnswer(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventInitAnswer = bytes;
}

void PtpIpResponder::setFaultParams(const std::vector<uint32_t>& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultParams = params;
}

bool PtpIpResponder::faultForRequest(Fault fault, const WftPacket& request) const
{
    if (!faultFor(fault, request.code)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_faultParams.size(); ++i) {
        if (i >= 5 || int(i) >= request.numParams || request.params[i] != m_faultParams[i]) {
            return false;
        }
    }
    return true;
}

bool PtpIpResponder::faultFor(Fault fault, uint16_t operation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fault == fault && (m_faultOperation == 0 || m_faultOperation == operation);
}

PtpIpResponder::Object PtpIpResponder::Stored::copy() const
{
    Object o;
    o.handle = handle;
    o.name = name;
    if (data) o.data = *data;
    o.format = format;
    o.storage = storage;
    return o;
}

uint32_t PtpIpResponder::addStored(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Stored o;
    o.handle = m_nextHandle++;
    o.name = name;
    o.data = std::move(data);
    o.storage = m_cardStorage;
    const uint32_t handle = o.handle;
    m_objects[handle] = std::move(o);
    return handle;
}

uint32_t PtpIpResponder::addObject(const std::string& name, const std::vector<uint8_t>& data)
{
    return addStored(name, std::make_shared<const std::vector<uint8_t>>(data));
}

uint32_t PtpIpResponder::addFolder(const std::string& name)
{
    const uint32_t handle = addStored(name, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[handle].format = 0x3001;
    return handle;
}

void PtpIpResponder::setThumbnail(uint32_t handle, const std::vector<uint8_t>& jpeg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(handle);
    if (it != m_objects.end()) {
        it->second.thumbnail = std::make_shared<const std::vector<uint8_t>>(jpeg);
    }
}

uint32_t PtpIpResponder::addObjectWithEvent(const std::string& name, const std::vector<uint8_t>& data)
{
    const uint32_t handle = addObject(name, data);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingEvents.emplace_back(0x4002, handle);
    return handle;
}

void PtpIpResponder::queueEvents(uint16_t code, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < count; ++i) {
        m_pendingEvents.emplace_back(code, uint32_t(i));
    }
}

std::vector<PtpIpResponder::Object> PtpIpResponder::objects() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Object> out;
    for (const auto& o : m_objects) out.push_back(o.second.copy());
    return out;
}

std::vector<std::chrono::steady_clock::time_point> PtpIpResponder::capturedAtSince(size_t first) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_capturedAt.begin() + std::ptrdiff_t(std::min(first, m_capturedAt.size())), m_capturedAt.end()};
}

std::vector<PtpIpResponder::Object> PtpIpResponder::captured() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Object> out;
    for (const Stored& o : m_captured) out.push_back(o.copy());
    return out;
}

std::vector<uint32_t> PtpIpResponder::deleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deleted;
}

void PtpIpResponder::setCaptureImage(std::function<std::vector<uint8_t>(uint32_t shot)> make)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_makeCapture = std::move(make);
    m_sharedCapture.reset();
}

void PtpIpResponder::setCaptureImage(std::shared_ptr<const std::vector<uint8_t>> image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_makeCapture = nullptr;
    m_sharedCapture = std::move(image);
}

void PtpIpResponder::setLiveViewFrame(std::function<std::vector<uint8_t>(uint32_t frame)> make)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_makeLiveViewFrame = std::move(make);
}

void PtpIpResponder::setAfterFrameAnswer(std::function<void()> hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterFrameAnswer = std::move(hold);
}

void PtpIpResponder::setLiveViewFrameRate(double framesPerSecond)
{
    m_frameIntervalNs = framesPerSecond > 0 ? int64_t(1e9 / framesPerSecond) : 0;
}

std::optional<std::chrono::steady_clock::time_point> PtpIpResponder::liveViewFrameSentAt(size_t frame) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame >= m_liveViewFrameEnds.size()) return std::nullopt;
    return m_liveViewFrameEnds[frame];
}

size_t PtpIpResponder::activity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted.load() + m_requests.size() + m_bytesMoved.load();
}

std::vector<PtpIpResponder::Request> PtpIpResponder::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<PtpIpResponder::Request> PtpIpResponder::requestsSince(size_t first) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<Request>(m_requests.begin() + std::ptrdiff_t(std::min(first, m_requests.size())), m_requests.end());
}

std::vector<uint8_t> PtpIpResponder::initiatorGuid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_guid;
}

std::string PtpIpResponder::initiatorName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

void PtpIpResponder::run()
{
    while (!m_stop) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd { m_listen, POLLIN, 0 });
        for (Connection* c : m_connections) {
            fds.push_back(pollfd { c->fd, POLLIN, 0 });
        }
        const int description = m_descriptionListen.load();
        if (description >= 0) {
            fds.push_back(pollfd { description, POLLIN, 0 });
        }
        const int r = ::poll(fds.data(), fds.size(), 10);
        if (r > 0 && description >= 0 && (fds.back().revents & POLLIN)) {
            answerDescriptionRequest();
        }
        if (description >= 0) {
            fds.pop_back();
        }
        if (r > 0) {
            if (fds[0].revents & POLLIN) {
                acceptOne();
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    serve(*m_connections[i - 1]);
                }
            }
        }
        flushEvents();
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->closed) {
                if ((*it)->fd == m_eventFd) m_eventFd = -1;
                if ((*it)->fd >= 0) ::close((*it)->fd);
                delete *it;
                it = m_connections.erase(it);
                --m_open;
            } else {
                ++it;
            }
        }
    }
}

void PtpIpResponder::acceptOne()
{
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto* c = new Connection;
    c->fd = fd;
    m_connections.push_back(c);
    ++m_open;
    ++m_accepted;
    qrtest::notePeerSteps();
}

void PtpIpResponder::closeConnection(Connection& c)
{
    if (c.kind == Connection::Command) {
        dropSession();
        // The event channel belongs to the command channel it was opened for.
        for (Connection* other : m_connections) {
            if (other->kind == Connection::Event) other->closed = true;
        }
    }
    ::shutdown(c.fd, SHUT_RDWR);
    c.closed = true;
}

void PtpIpResponder::serve(Connection& c)
{
    uint8_t buf[65536];
    const ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n <= 0) {
        closeConnection(c);
        return;
    }
    m_bytesMoved += size_t(n);
    qrtest::notePeerSteps();
    c.parser.append(buf, size_t(n));
    WftPacket p;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    bool end = false;
    while (!c.closed) {
        const CWftPacketParser::Result r = c.parser.next(p, payload, size, end);
        if (r == CWftPacketParser::NeedMore) break;
        if (r == CWftPacketParser::Malformed) {
            closeConnection(c);
            break;
        }
        if (r == CWftPacketParser::Payload) {
            c.outData.insert(c.outData.end(), payload, payload + size);
            if (end && c.payloadType == wptEndData && c.awaitingData) {
                c.awaitingData = false;
                handleOperation(c);
            }
            continue;
        }
        handleCommandPacket(c, p);
    }
}

void PtpIpResponder::handleCommandPacket(Connection& c, const WftPacket& p)
{
    switch (p.type) {
    case wptInitCommandRequest: {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_guid = p.guid;
            m_name = fromUtf16(p.name);
        }
        c.kind = Connection::Command;
        if (faultFor(Fault::SilentInit, 0)) return;
        if (faultFor(Fault::CloseAtInit, 0)) {
            closeConnection(c);
            return;
        }
        if (faultFor(Fault::InitShortLength, 0) || faultFor(Fault::InitHugeLength, 0)
            || faultFor(Fault::InitUnknownType, 0)) {
            // A body that stalls writes what it writes and then nothing more.
            const bool huge = faultFor(Fault::InitHugeLength, 0);
            Dataset bad;
            bad.u32(faultFor(Fault::InitShortLength, 0) ? 6 : huge ? 0xFFFFFFF0u : 12);
            bad.u32(faultFor(Fault::InitUnknownType, 0) ? 0x7F : uint32_t(wptInitCommandAck));
            bad.u32(1);
            writeAll(c.fd, bad.b);
            return;
        }
        if (faultFor(Fault::InitFailCommand, 0)) {
            CWftPacketWriter fail(wptInitFail);
            fail.u32(1);
            writeAll(c.fd, fail.take());
            return;
        }
        CWftPacketWriter ack(wptInitCommandAck);
        static const uint8_t guid[16] = { 0x51, 0x52, 0x54, 0x45, 0x53, 0x54, 0x43, 0x41,
                                          0x4d, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };
        const std::vector<uint8_t> name = utf16("Quorvan test camera");
        ack.u32(m_nextConnectionNumber++).bytes(guid, 16).bytes(name.data(), name.size()).u32(kWftProtocolVersion);
        writeAll(c.fd, ack.take());
        break;
    }
    case wptInitEventRequest: {
        c.kind = Connection::Event;
        if (faultFor(Fault::SilentEventInit, 0)) return;
        if (faultFor(Fault::CloseAtEventInit, 0)) {
            // The body drops its command channel with the event channel.
            for (Connection* other : m_connections) {
                if (other->kind == Connection::Command) closeConnection(*other);
            }
            closeConnection(c);
            return;
        }
        if (faultFor(Fault::GarbageAtEventInit, 0)) {
            std::vector<uint8_t> bytes;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                bytes = m_eventInitAnswer;
            }
            if (bytes.empty()) {
                CWftPacketWriter event(wptEvent);
                event.u16(0x4002).u32(0xFFFFFFFFu).u32(1);
                bytes = event.take();
            }
            writeAll(c.fd, bytes);
            return;
        }
        if (faultFor(Fault::InitFailEvent, 0)) {
            CWftPacketWriter fail(wptInitFail);
            fail.u32(1);
            writeAll(c.fd, fail.take());
            return;
        }
        m_eventFd = c.fd;
        CWftPacketWriter ack(wptInitEventAck);
        writeAll(c.fd, ack.take());
        break;
    }
    case wptOperationRequest:
        c.request = p;
        c.outData.clear();
        c.awaitingData = p.dataPhase == 2;
        if (!c.awaitingData) handleOperation(c);
        break;
    case wptStartData:
        c.outData.clear();
        break;
    case wptData:
    case wptEndData:
        c.payloadType = p.type;
        break;
    case wptProbeRequest: {
        CWftPacketWriter probe(wptProbeResponse);
        writeAll(c.fd, probe.take());
        break;
    }
    default:
        break;
    }
}

std::vector<uint32_t> PtpIpResponder::capture(bool intoBuffer)
{
    std::function<std::vector<uint8_t>(uint32_t)> make;
    std::shared_ptr<const std::vector<uint8_t>> shared;
    uint32_t shotNumber = 0;
    bool raw = false;
    bool jpeg = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        make = m_makeCapture;
        shared = m_sharedCapture;
        shotNumber = m_shots++;
        // A Nikon body writes the files its compression setting names: RAW (7) a NEF
        // alone, RAW + JPEG (8 to 13) a NEF and a JPEG, every other setting a JPEG.
        const auto compression = m_settings.find(0x5004);
        if (m_personality == Personality::Nikon && compression != m_settings.end()) {
            raw = compression->second.current >= kNikonCompressionRaw;
            jpeg = compression->second.current != kNikonCompressionRaw;
        }
    }
    if (!shared && jpeg) {
        std::vector<uint8_t> shot;
        if (make) {
            shot = make(shotNumber);
        } else {
            shot.resize(200000);
            for (size_t i = 0; i < shot.size(); ++i) shot[i] = uint8_t(i * 31 + 7);
            shot[0] = 0xFF;
            shot[1] = 0xD8;
        }
        shared = std::make_shared<const std::vector<uint8_t>>(std::move(shot));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> handles;
    const auto store = [&](std::shared_ptr<const std::vector<uint8_t>> data, uint16_t format, const char* extension) {
        Stored o;
        o.format = format;
        if (intoBuffer) {
            // The buffer's shots take the first free handle from 0xFFFF0001 on: a body whose
            // buffer was emptied names its next shot 0xFFFF0001 again.
            const bool canon = m_personality == Personality::Canon;
            o.handle = canon ? kCanonRamHandle : kSdramHandle;
            while (m_objects.count(o.handle) != 0) ++o.handle;
            o.storage = 0;
            o.name = (canon ? "IMG_" : "DSC_") + std::to_string(1000 + shotNumber % 9000) + extension;
        } else {
            o.handle = m_nextHandle++;
            o.storage = m_captureStorage.load();
            o.name = m_personality == Personality::Canon ? "IMG_" + std::to_string(1000 + shotNumber % 9000) + extension
                                                          : "CAPT_" + std::to_string(o.handle) + extension;
        }
        o.data = std::move(data);
        m_objects[o.handle] = o;
        m_captured.push_back(o);
        m_capturedAt.push_back(std::chrono::steady_clock::now());
        if (!m_keepCapturedBytes) {
            // Only the count is kept: the bytes go with the object when it is deleted.
            m_captured.back().data.reset();
        }
        handles.push_back(o.handle);
    };
    if (raw) {
        // A NEF (a TIFF file, format Undefined as the bodies report it) of the shot's own.
        std::vector<uint8_t> nef = {'I', 'I', 0x2A, 0x00};
        for (size_t i = 0; i < 4096; ++i) nef.push_back(uint8_t(i * 13 + shotNumber));
        store(std::make_shared<const std::vector<uint8_t>>(std::move(nef)), 0x3000, ".NEF");
    }
    if (jpeg) {
        store(std::move(shared), 0x3801, ".JPG");
    }
    return handles;
}

void PtpIpResponder::releaseFromBuffer(uint32_t handle)
{
    // A Canon body keeps a shot for the computer until it is told the transfer is complete.
    if (m_personality == Personality::Canon) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(handle);
    if (it != m_objects.end() && it->second.storage == 0 && it->second.format != 0x3001) {
        m_objects.erase(it);
    }
}

size_t PtpIpResponder::shotsInBuffer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return size_t(std::count_if(m_objects.begin(), m_objects.end(), [](const auto& o) { return o.second.storage == 0; }));
}

std::vector<uint8_t> PtpIpResponder::deviceInfo() const
{
    if (m_personality == Personality::Canon) {
        return canonDeviceInfo();
    }
    const bool nikon = m_personality == Personality::Nikon;
    Dataset d;
    d.u16(100);
    // A Nikon body's vendor extension, version 1.0.
    d.u32(nikon ? 0x0A : 0);
    d.u16(nikon ? 100 : 0);
    d.str("");
    d.u16(0);
    std::vector<uint16_t> operations { 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                                       0x1009, 0x100A, 0x100B, 0x100E, 0x1014, 0x1015, 0x1016, 0x101B };
    if (nikon) {
        operations.insert(operations.end(), { 0x90C0, 0x90C1, 0x90C3, 0x90C7, 0x90C8, 0x9201, 0x9202, 0x9203, 0x9204,
                                              0x9205, 0x9207, 0x9209 });
    }
    d.array16(operations);
    // A Nikon body also tells a shot in its buffer (ObjectAddedInSdram).
    d.array16(nikon ? std::vector<uint16_t> { 0x4002, 0x400D, 0xC101 } : std::vector<uint16_t> { 0x4002, 0x400D });
    std::vector<uint16_t> properties { 0x5001, 0x5005 };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_settings) {
            properties.push_back(entry.first);
        }
    }
    d.array16(properties);
    // A Nikon body captures JPEG and NEF (format Undefined) files, and shows folders too.
    d.array16(nikon ? std::vector<uint16_t> { 0x3801, 0x3000 } : std::vector<uint16_t> { 0x3801 });
    d.array16(nikon ? std::vector<uint16_t> { 0x3801, 0x3000, 0x3001 } : std::vector<uint16_t> { 0x3000, 0x3801 });
    d.str(nikon ? "Nikon Corporation" : "Quorvan Test");
    d.str(nikon ? "D850" : "PTP-IP Test Camera");
    d.str("1.0");
    d.str("QTC0001");
    return d.b;
}

std::vector<uint8_t> PtpIpResponder::storageInfo() const
{
    const bool nikon = m_personality == Personality::Nikon;
    Dataset d;
    if (m_personality == Personality::Canon) {
        // An EOS body's SD card: the camera file system, no access-capability flags, no
        // free-image count, "SD" as its description and no label.
        d.u16(0x0004);
        d.u16(0x0003);
        d.u16(0x0000);
        d.u64(uint64_t(8) << 30);
        d.u64(uint64_t(4) << 30);
        d.u32(0xFFFFFFFF);
        d.str("SD");
        d.str("");
        // The 60D's dataset ends with two bytes more.
        d.u16(0);
        return d.b;
    }
    d.u16(0x0004); // removable RAM (a memory card)
    // A Nikon body's card: the camera file system (DCF), read only with deletion, no
    // description, the slot in its label.
    d.u16(nikon ? 0x0003 : 0x0002);
    d.u16(nikon ? 0x0002 : 0x0000);
    d.u64(uint64_t(8) << 30);
    d.u64(uint64_t(4) << 30);
    d.u32(1000);
    d.str(nikon ? "" : "Test card");
    d.str(nikon ? "NIKON D850 [Slot 1]" : "QTCARD");
    return d.b;
}

std::vector<uint8_t> PtpIpResponder::objectInfo(const Stored& o) const
{
    Dataset d;
    d.u32(o.storage);
    d.u16(o.format);
    d.u16(0);
    d.u32(uint32_t(o.data ? o.data->size() : 0));
    d.u16(0);
    d.u32(0);
    d.u32(0);
    d.u32(0);
    d.u32(640);
    d.u32(480);
    d.u32(24);
    d.u32(0);
    d.u16(0);
    d.u32(0);
    d.u32(0);
    d.str(o.name);
    d.str("20261213T120000");
    d.str("20261213T120000");
    d.str("");
    return d.b;
}

void PtpIpResponder::addExposureSettings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Program mode M, P, A, S; shutter speeds (the vendor's code) in 1/10,000 s; f-numbers x 100; ISO;
    // compensation in 1/1000 EV (signed); flash off, on, red-eye; 50 mm in 1/100 mm, read only;
    // exposure simulation off and on.
    m_settings[0x500E] = Setting{0x0004, {1, 2, 3, 4}, 2, {}, true, Setting::Enumeration, {}};
    m_settings[0xD100] = Setting{0x0006, {10, 40, 100, 333, 10000}, 100, {}, true, Setting::Enumeration, {}};
    m_settings[0x5007] = Setting{0x0004, {280, 400, 560, 800, 1100}, 560, {}, true, Setting::Enumeration, {}};
    m_settings[0x500F] = Setting{0x0004, {100, 200, 400, 800, 1600}, 200, {}, true, Setting::Enumeration, {}};
    m_settings[0x5010] = Setting{0x0003, {uint32_t(uint16_t(-1000)), uint32_t(uint16_t(-333)), 0, 333, 1000}, 0, {}, true, Setting::Enumeration, {}};
    m_settings[0x500C] = Setting{0x0004, {2, 3, 4}, 2, {}, true, Setting::Enumeration, {}};
    m_settings[0x5008] = Setting{0x0006, {5000}, 5000, {}, false, Setting::Enumeration, {}};
    m_settings[0xD1A5] = Setting{0x0002, {0, 1}, 0, {}, true, Setting::Enumeration, {}};
}

void PtpIpResponder::addNikonSettings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compression JPEG Fine, of the D850's fourteen settings (JPEG Basic, Normal and Fine,
    // each also with the size priority (*), TIFF, RAW, and RAW with each JPEG); focus mode and still-capture mode, read only as the D750, D850 and D7500
    // report them (set on the body): manual focus, as for a stack on a rail, and single
    // shot; the burst number, 1 to 100; the live-view status and the exposure indicator,
    // read only, ranges 0 to 1; the warning status and 0xD0A4, read only values; and the
    // settings a D850 is asked for as its session starts, as the real bodies offer them:
    // bracketing, long-exposure noise reduction, HDR, live-view AF, aperture setting, the
    // second slot's save mode and 0xD1F0.
    // The image size, the D850's three sizes as texts.
    m_settings[0x5003] = Setting{0xFFFF, {0, 1, 2}, 2, {}, true, Setting::Enumeration, {"8256x5504", "6192x4128", "4128x2752"}};
    m_settings[0x5004] = Setting{0x0002, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 4, {}, true, Setting::Enumeration, {}};
    m_settings[0x500A] = Setting{0x0004, {1, 0x8010, 0x8011, 0x8013}, 1, {}, false, Setting::Enumeration, {}};
    m_settings[0x5013] = Setting{0x0004, {1, 2, 0x8010, 0x8011, 0x8012, 0x8016, 0x8018}, 1, {}, false, Setting::Enumeration, {}};
    m_settings[0x5018] = Setting{0x0004, {1, 100}, 1, {}, true, Setting::Range, {}};
    m_settings[0xD1A2] = Setting{0x0002, {0, 1}, 0, {}, false, Setting::Range, {}};
    m_settings[0xD1B3] = Setting{0x0002, {0, 1}, 0, {}, false, Setting::Range, {}};
    m_settings[0xD102] = Setting{0x0002, {0}, 0, {}, false, Setting::None, {}};
    m_settings[0xD0A4] = Setting{0x0006, {0}, 0, {}, false, Setting::None, {}};
    m_settings[0xD0C0] = Setting{0x0002, {0, 1}, 0, {}, true, Setting::Range, {}};
    m_settings[0xD06B] = Setting{0x0002, {0, 1}, 0, {}, true, Setting::Range, {}};
    m_settings[0xD130] = Setting{0x0002, {0, 2}, 0, {}, true, Setting::Range, {}};
    m_settings[0xD061] = Setting{0x0002, {0, 2, 3, 4}, 0, {}, true, Setting::Enumeration, {}};
    m_settings[0xD087] = Setting{0x0002, {0, 1}, 0, {}, true, Setting::Range, {}};
    m_settings[0xD148] = Setting{0x0002, {0, 2}, 1, {}, true, Setting::Range, {}};
    m_settings[0xD1F0] = Setting{0x0002, {0, 1}, 0, {}, true, Setting::Range, {}};
    // Automatic ISO, off, as the D850 offers it.
    m_settings[0xD054] = Setting{0x0002, {0, 1}, 0, {}, true, Setting::Range, {}};
}

void PtpIpResponder::addLiveViewZoom()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings[0xD1A3] = Setting{0x0002, {0, 2, 4}, 0, {}, true, Setting::Enumeration, {}};
}

uint32_t PtpIpResponder::propertyValue(uint16_t code) const
{
    if (code == 0x5005) {
        return m_whiteBalance.load();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_settings.find(code);
    return it != m_settings.end() ? it->second.current : 0;
}

void PtpIpResponder::setSettingValues(uint16_t code, const std::vector<uint32_t>& values, uint32_t current)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_settings.find(code);
    if (it != m_settings.end()) {
        it->second.values = values;
        it->second.current = current;
    }
}

void PtpIpResponder::refuseValue(uint16_t code, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_settings.find(code);
    if (it != m_settings.end()) {
        it->second.refused.push_back(value);
    }
}

bool PtpIpResponder::answerSetting(Connection& c, uint16_t code, uint32_t tid)
{
    const WftPacket& p = c.request;
    const uint16_t prop = p.numParams > 0 ? uint16_t(p.params[0]) : 0;
    Dataset d;
    uint16_t rc = RC_OK;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_settings.find(prop);
        if (it == m_settings.end()) {
            return false;
        }
        Setting& setting = it->second;
        if (prop == 0xD1A2) {
            setting.current = m_liveView.load() ? 1 : 0;
        }
        const size_t width = setting.dataType <= 0x0002 ? 1 : setting.dataType <= 0x0004 ? 2 : 4;
        if (setting.dataType == 0xFFFF) {
            const auto text = [&setting](uint32_t i) { return i < setting.texts.size() ? setting.texts[i] : std::string(); };
            if (code == 0x1014) {
                d.u16(prop);
                d.u16(0xFFFF);
                d.u8(setting.writable ? 1 : 0);
                d.str(text(setting.values.front()));
                d.str(text(setting.current));
                d.u8(2);
                d.u16(uint16_t(setting.values.size()));
                for (uint32_t v : setting.values) d.str(text(v));
            } else if (code == 0x1015) {
                d.str(text(setting.current));
            } else if (!setting.writable) {
                rc = RC_ACCESS_DENIED;
            } else {
                std::vector<uint8_t> units;
                if (!c.outData.empty()) units.assign(c.outData.begin() + 1, c.outData.end());
                const auto it = std::find(setting.texts.begin(), setting.texts.end(), fromUtf16(units));
                if (it == setting.texts.end()) {
                    rc = RC_INVALID_PROP_VALUE;
                } else {
                    setting.current = uint32_t(it - setting.texts.begin());
                }
            }
        } else if (code == 0x1014) {
            d.u16(prop);
            d.u16(setting.dataType);
            d.u8(setting.writable ? 1 : 0);
            putValue(d, setting.dataType, setting.values.front());
            putValue(d, setting.dataType, setting.current);
            if (setting.form == Setting::None) {
                d.u8(0);
            } else if (setting.form == Setting::Range) {
                d.u8(1);
                putValue(d, setting.dataType, setting.values.front());
                putValue(d, setting.dataType, setting.values.back());
                putValue(d, setting.dataType, 1);
            } else {
                d.u8(2);
                d.u16(uint16_t(setting.values.size()));
                for (uint32_t v : setting.values) {
                    putValue(d, setting.dataType, v);
                }
            }
        } else if (code == 0x1015) {
            putValue(d, setting.dataType, setting.current);
        } else if (!setting.writable) {
            rc = RC_ACCESS_DENIED;
        } else if (c.outData.size() != width) {
            rc = RC_GENERAL;
        } else {
            uint32_t v = 0;
            for (size_t i = 0; i < width; ++i) {
                v |= uint32_t(c.outData[i]) << (8 * i);
            }
            const bool listed = setting.form == Setting::Range
                                    ? v >= setting.values.front() && v <= setting.values.back()
                                    : std::find(setting.values.begin(), setting.values.end(), v) != setting.values.end();
            const bool refused = std::find(setting.refused.begin(), setting.refused.end(), v) != setting.refused.end();
            if (listed && !refused) {
                setting.current = v;
            } else {
                rc = RC_INVALID_PROP_VALUE;
            }
        }
    }
    answer(c, code, tid, code == 0x1016 ? nullptr : &d.b, rc);
    return true;
}

std::vector<uint8_t> PtpIpResponder::propDesc(uint16_t code, bool& known) const
{
    Dataset d;
    known = true;
    if (code == 0x5001) {
        d.u16(0x5001);
        d.u16(0x0002);
        d.u8(0);
        d.u8(100);
        d.u8(80);
        d.u8(1);
        d.u8(0);
        d.u8(100);
        d.u8(1);
    } else if (code == 0x5005) {
        d.u16(0x5005);
        d.u16(0x0004);
        d.u8(1);
        d.u16(2);
        d.u16(m_whiteBalance.load());
        d.u8(2);
        d.u16(3);
        d.u16(1);
        d.u16(2);
        d.u16(6);
    } else {
        known = false;
    }
    return d.b;
}

void PtpIpResponder::handleOperation(Connection& c)
{
    const WftPacket& p = c.request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Request r;
        r.code = p.code;
        r.transactionId = p.transactionId;
        r.params.assign(p.params, p.params + p.numParams);
        r.at = std::chrono::steady_clock::now();
        m_requests.push_back(r);
    }
    if (c.holding) {
        // Like a slow camera: the old transaction is answered in full before the new one.
        c.holding = false;
        std::swap(c.request, c.held);
        std::swap(c.outData, c.heldData);
        answerOperation(c);
        std::swap(c.request, c.held);
        std::swap(c.outData, c.heldData);
    } else if (faultFor(Fault::LateAnswer, p.code)) {
        c.holding = true;
        c.held = c.request;
        c.heldData = c.outData;
        return;
    }
    answerOperation(c);
}

void PtpIpResponder::dropSession()
{
    m_sessionOpen = false;
    m_liveView = false;
    m_eventMode = false;
    canonSessionEnded();
}

void PtpIpResponder::dropSessionOn(uint16_t operation, bool forGood)
{
    m_dropForGood = forGood;
    m_dropSessionOn = operation;
}

void PtpIpResponder::answerOperation(Connection& c)
{
    const Operation op{c, c.request, c.request.code, c.request.transactionId};
    if (faultFor(Fault::Silence, op.code)) return;
    uint16_t dropOn = op.code;
    if (op.code != 0 && m_dropSessionOn.compare_exchange_strong(dropOn, 0)) {
        dropSession();
        m_refuseSessions = m_dropForGood.load();
    }
    if (faultForRequest(Fault::Busy, op.p)) {
        respond(op, RC_DEVICE_BUSY);
        return;
    }
    if (op.code != 0x1001 && op.code != 0x1002 && !m_sessionOpen) {
        respond(op, RC_SESSION_NOT_OPEN);
        return;
    }
    const OperationHandler handler = operationHandler(m_personality, op.code);
    if (!handler) {
        respond(op, RC_NOT_SUPPORTED);
        return;
    }
    (this->*handler)(op);
}

PtpIpResponder::OperationHandler PtpIpResponder::operationHandler(Personality personality, uint16_t code)
{
    struct Entry
    {
        uint16_t code;
        OperationHandler handler;
    };
    using R = PtpIpResponder;
    // The generic operations, as every body answers them.
    static constexpr Entry kGeneric[] = {
        {0x1001, &R::answerDeviceInfo},
        {0x1002, &R::answerOpenSession},
        {0x1003, &R::answerCloseSession},
        {0x1004, &R::answerStorageIds},
        {0x1005, &R::answerStorageInfo},
        {0x1007, &R::answerObjectHandles},
        {0x1008, &R::answerObjectInfo},
        {0x1009, &R::answerObject},
        {0x100A, &R::answerThumb},
        {0x100B, &R::answerDeleteObject},
        {0x100E, &R::answerCapture},
        {0x1014, &R::answerGetProperty},
        {0x1015, &R::answerGetProperty},
        {0x1016, &R::answerSetProperty},
        {0x101B, &R::answerPartialObject},
    };
    // A Nikon body's own operations; it answers the generic ones too.
    static constexpr Entry kNikon[] = {
        {0x90C0, &R::answerCapture},            // InitiateCaptureRecInSdram
        {0x90C1, &R::answerOk},                 // AfDrive
        {0x90C3, &R::answerNikonDeleteBuffered}, // DeleteImagesInSdram
        {0x90C7, &R::answerNikonEvents},        // CheckEvent
        {0x90C8, &R::answerNikonDeviceReady},   // DeviceReady
        {0x9201, &R::answerNikonLiveViewSwitch}, // StartLiveView
        {0x9202, &R::answerNikonLiveViewSwitch}, // EndLiveView
        {0x9203, &R::answerNikonLiveViewFrame}, // GetLiveViewImage
        {0x9204, &R::answerNikonMfDrive},       // MfDrive
        {0x9205, &R::answerOk},                 // ChangeAfArea
        {0x9207, &R::answerCapture},            // InitiateCaptureRecInMedia
        {0x9209, &R::answerStorageIds},         // GetVendorStorageIDs
    };
    // A Canon 60D's own operations, and its own answers to the property operations (it
    // lists only a few PTP properties).
    static constexpr Entry kCanon[] = {
        {0x1014, &R::answerCanonPtpProperty},
        {0x1015, &R::answerCanonPtpProperty},
        {0x1016, &R::answerCanonPtpProperty},
        {0x9101, &R::answerStorageIds},            // GetStorageIDs
        {0x9102, &R::answerStorageInfo},           // GetStorageInfo
        {0x9105, &R::answerCanonDropObject},       // DeleteObject
        {0x9107, &R::answerCanonPartialObject},    // GetPartialObject
        {0x9108, &R::answerCanonDeviceInfoEx},     // GetDeviceInfoEx
        {0x910F, &R::answerCanonRelease},          // RemoteRelease
        {0x9110, &R::answerCanonSetProperty},      // SetDevicePropValueEx
        {0x9114, &R::answerOk},                    // SetRemoteMode
        {0x9115, &R::answerCanonEventMode},        // SetEventMode
        {0x9116, &R::answerCanonEvents},           // GetEvent
        {0x9117, &R::answerCanonDropObject},       // TransferComplete
        {0x9118, &R::answerCanonDropObject},       // CancelTransfer
        {0x911A, &R::answerOk},                    // SetPCHDDCapacity
        {0x911B, &R::answerOk},                    // SetUILock
        {0x911C, &R::answerOk},                    // ResetUILock
        {0x911D, &R::answerOk},                    // KeepDeviceOn
        {0x9127, &R::answerCanonRequestProperty},  // RequestDevicePropValue
        {0x9128, &R::answerCanonRelease},          // RemoteReleaseOn
        {0x9129, &R::answerOk},                    // RemoteReleaseOff
        {0x9153, &R::answerCanonViewfinder},       // GetViewFinderData
        {0x9154, &R::answerOk},                    // DoAf
        {0x9155, &R::answerCanonDriveLens},        // DriveLens
        {0x9158, &R::answerCanonInLiveView},       // Zoom
        {0x9159, &R::answerCanonInLiveView},       // ZoomPosition
        {0x9160, &R::answerOk},                    // AfCancel
    };
    // Strictly ascending: a code listed twice, or out of order, fails the build.
    constexpr auto ascending = [](const auto& table) {
        for (size_t k = 1; k < std::size(table); ++k) {
            if (table[k - 1].code >= table[k].code) {
                return false;
            }
        }
        return true;
    };
    static_assert(ascending(kGeneric) && ascending(kNikon) && ascending(kCanon),
                  "each table lists its operation codes once, in ascending order");
    const auto find = [code](std::span<const Entry> table) -> OperationHandler {
        const auto it = std::lower_bound(table.begin(), table.end(), code,
                                         [](const Entry& e, uint16_t c) { return e.code < c; });
        return it != table.end() && it->code == code ? it->handler : nullptr;
    };
    switch (personality) {
    case Personality::Canon:
        if (const OperationHandler handler = find(kCanon)) {
            return handler;
        }
        // A 60D lists every other generic operation but InitiateCapture: it shoots with
        // RemoteRelease.
        return code == 0x100E ? nullptr : find(kGeneric);
    case Personality::Nikon:
        if (const OperationHandler handler = find(kNikon)) {
            return handler;
        }
        return find(kGeneric);
    case Personality::Generic:
        return find(kGeneric);
    }
    return nullptr;
}

void PtpIpResponder::respond(const Operation& op, uint16_t rc)
{
    answer(op.c, op.code, op.tid, nullptr, rc);
}

void PtpIpResponder::respond(const Operation& op, const std::vector<uint8_t>& data)
{
    answer(op.c, op.code, op.tid, &data, RC_OK);
}

void PtpIpResponder::respondSpan(const Operation& op, std::span<const uint8_t> data, const std::vector<uint32_t>& params)
{
    answerSpan(op.c, op.code, op.tid, &data, RC_OK, params);
}

std::optional<PtpIpResponder::Stored> PtpIpResponder::namedObject(const Operation& op)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(op.param(0));
        if (it != m_objects.end()) {
            return it->second;
        }
    }
    respond(op, RC_INVALID_HANDLE);
    return std::nullopt;
}

void PtpIpResponder::answerOk(const Operation& op)
{
    respond(op, RC_OK);
}

void PtpIpResponder::answerDeviceInfo(const Operation& op)
{
    respond(op, deviceInfo());
}

void PtpIpResponder::answerOpenSession(const Operation& op)
{
    if (m_refuseSessions) {
        respond(op, RC_DEVICE_BUSY);
    } else if (m_sessionOpen) {
        respond(op, RC_SESSION_ALREADY_OPEN);
    } else {
        m_sessionOpen = true;
        respond(op, RC_OK);
    }
}

void PtpIpResponder::answerCloseSession(const Operation& op)
{
    dropSession();
    respond(op, RC_OK);
}

void PtpIpResponder::answerStorageIds(const Operation& op)
{
    Dataset d;
    d.u32(1);
    d.u32(m_cardStorage);
    respond(op, d.b);
}

void PtpIpResponder::answerStorageInfo(const Operation& op)
{
    if (op.param(0) != m_cardStorage) {
        respond(op, RC_INVALID_STORAGE);
        return;
    }
    respond(op, storageInfo());
}

void PtpIpResponder::answerObjectHandles(const Operation& op)
{
    if (op.param(0) != m_cardStorage && op.param(0) != 0xFFFFFFFF) {
        respond(op, RC_INVALID_STORAGE);
        return;
    }
    Dataset d;
    std::vector<uint32_t> handles;
    if (op.param(2) == 0 || op.param(2) == 0xFFFFFFFF) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A shot in a Nikon body's buffer is on no storage: the lists leave it out.
        for (const auto& o : m_objects)
            if (o.second.storage != 0) handles.push_back(o.first);
    }
    d.u32(uint32_t(handles.size()));
    for (uint32_t h : handles) d.u32(h);
    respond(op, d.b);
}

void PtpIpResponder::answerObjectInfo(const Operation& op)
{
    if (const std::optional<Stored> o = namedObject(op)) {
        respond(op, objectInfo(*o));
    }
}

void PtpIpResponder::answerObject(const Operation& op)
{
    const std::optional<Stored> o = namedObject(op);
    if (!o) return;
    const std::span<const uint8_t> bytes = o->bytes();
    std::span<const uint8_t> whole = bytes;
    if (faultForRequest(Fault::ShortData, op.p) && !whole.empty()) {
        whole = whole.first(whole.size() - 1);
    }
    respondSpan(op, whole);
    if (whole.size() == bytes.size()) releaseFromBuffer(o->handle);
}

void PtpIpResponder::answerPartialObject(const Operation& op)
{
    const std::optional<Stored> o = namedObject(op);
    if (!o) return;
    const std::span<const uint8_t> bytes = o->bytes();
    const size_t offset = std::min<size_t>(op.param(1), bytes.size());
    size_t n = std::min<size_t>(op.param(2), bytes.size() - offset);
    if (faultForRequest(Fault::ShortData, op.p) && n > 0) {
        --n;
    }
    respondSpan(op, bytes.subspan(offset, n), { uint32_t(n) });
    if (n > 0 && offset + n == bytes.size()) releaseFromBuffer(o->handle);
}

void PtpIpResponder::answerDeleteObject(const Operation& op)
{
    const std::optional<Stored> o = namedObject(op);
    if (!o) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects.erase(o->handle);
        m_deleted.push_back(o->handle);
    }
    respond(op, RC_OK);
}

void PtpIpResponder::answerThumb(const Operation& op)
{
    const std::optional<Stored> o = namedObject(op);
    if (!o) return;
    if (!o->thumbnail) {
        respond(op, RC_NO_THUMBNAIL_PRESENT);
        return;
    }
    respondSpan(op, *o->thumbnail);
}

void PtpIpResponder::answerCapture(const Operation& op)
{
    const bool intoBuffer = op.code == 0x90C0;
    const std::vector<uint32_t> handles = capture(intoBuffer);
    respond(op, RC_OK);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_personality == Personality::Nikon) {
            // A body's event list tells each new object (in its buffer:
            // ObjectAddedInSdram), then the capture's end; until it has written the shot,
            // it answers the first DeviceReady after it busy.
            for (uint32_t handle : handles) m_vendorEvents.emplace_back(intoBuffer ? 0xC101 : 0x4002, handle);
            m_vendorEvents.emplace_back(0x400D, 0);
            m_busyAfterCapture = m_busyRequestsPerCapture.load();
        } else {
            for (uint32_t handle : handles) m_pendingEvents.emplace_back(0x4002, handle);
            m_pendingEvents.emplace_back(0x400D, op.tid);
        }
    }
    flushEvents();
}

void PtpIpResponder::answerGetProperty(const Operation& op)
{
    if (answerSetting(op.c, op.code, op.tid)) {
        return;
    }
    bool known = false;
    std::vector<uint8_t> desc = propDesc(uint16_t(op.param(0)), known);
    if (!known) {
        respond(op, RC_PROP_NOT_SUPPORTED);
        return;
    }
    if (op.code == 0x1015) {
        Dataset v;
        if (op.param(0) == 0x5001) v.u8(80);
        else v.u16(m_whiteBalance.load());
        desc = v.b;
    }
    respond(op, desc);
}

void PtpIpResponder::answerSetProperty(const Operation& op)
{
    if (answerSetting(op.c, op.code, op.tid)) {
        return;
    }
    const std::vector<uint8_t>& in = op.c.outData;
    if (op.param(0) == 0x5001) {
        respond(op, RC_ACCESS_DENIED);
    } else if (op.param(0) != 0x5005) {
        respond(op, RC_PROP_NOT_SUPPORTED);
    } else if (in.size() != 2) {
        respond(op, RC_GENERAL);
    } else {
        const uint16_t v = uint16_t(in[0] | (in[1] << 8));
        if (v == 1 || v == 2 || v == 6) {
            m_whiteBalance = v;
            respond(op, RC_OK);
        } else {
            respond(op, RC_INVALID_PROP_VALUE);
        }
    }
}

// ---------------------------------------------------------------------------
// The Nikon body's own operations

void PtpIpResponder::answerNikonDeleteBuffered(const Operation& op)
{
    // The named shot, or every shot the buffer holds.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool named = m_objects.count(op.param(0)) != 0 && m_objects[op.param(0)].storage == 0;
        for (auto it = m_objects.begin(); it != m_objects.end();) {
            const bool drop = it->second.storage == 0 && (!named || it->first == op.param(0));
            it = drop ? m_objects.erase(it) : std::next(it);
        }
    }
    respond(op, RC_OK);
}

void PtpIpResponder::answerNikonEvents(const Operation& op)
{
    std::deque<std::pair<uint16_t, uint32_t>> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        events.swap(m_vendorEvents);
    }
    Dataset d;
    d.u16(uint16_t(events.size()));
    for (const auto& e : events) {
        d.u16(e.first);
        d.u32(e.second);
    }
    respond(op, d.b);
}

void PtpIpResponder::answerNikonDeviceReady(const Operation& op)
{
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        busy = m_busyAfterCapture > 0;
        if (busy) --m_busyAfterCapture;
    }
    respond(op, busy ? RC_DEVICE_BUSY : RC_OK);
}

void PtpIpResponder::answerNikonLiveViewSwitch(const Operation& op)
{
    m_liveView = op.code == 0x9201;
    respond(op, RC_OK);
}

void PtpIpResponder::answerNikonLiveViewFrame(const Operation& op)
{
    answerLiveViewFrame(op.c, op.code, op.tid, RC_NIKON_NOT_LIVE_VIEW);
}

void PtpIpResponder::answerNikonMfDrive(const Operation& op)
{
    // Direction 1 towards the closest distance, 2 towards infinity, then the amount; the
    // lens moves only in live view.
    if (!m_liveView) {
        respond(op, RC_NIKON_NOT_LIVE_VIEW);
        return;
    }
    const int64_t amount = int64_t(int32_t(op.param(1)));
    if (op.param(0) == 1) {
        m_lensPosition -= amount;
    } else if (op.param(0) == 2) {
        m_lensPosition += amount;
    } else {
        respond(op, RC_GENERAL);
        return;
    }
    respond(op, RC_OK);
}

void PtpIpResponder::answerLiveViewFrame(Connection& c, uint16_t code, uint32_t tid, uint16_t notInLiveView)
{
    std::function<std::vector<uint8_t>(uint32_t)> make;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        make = m_makeLiveViewFrame;
    }
    if (!m_liveView || !make) {
        answer(c, code, tid, nullptr, notInLiveView);
        return;
    }
    // Under the ceiling, a frame asked for early waits for its turn, as a body answers once
    // its sensor has a new one.
    if (const int64_t interval = m_frameIntervalNs.load(); interval > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (m_nextFrameDue > now) {
            std::this_thread::sleep_until(m_nextFrameDue);
        }
        m_nextFrameDue = std::max(now, m_nextFrameDue) + std::chrono::nanoseconds(interval);
    }
    const std::vector<uint8_t> frame = make(uint32_t(m_liveViewFrames.load()));
    bool noted = false;
    const auto note = [&] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_liveViewFrameEnds.push_back(std::chrono::steady_clock::now());
        }
        ++m_liveViewFrames;
        noted = true;
    };
    answer(c, code, tid, &frame, RC_OK, {}, note);
    std::function<void()> hold;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hold = m_afterFrameAnswer;
    }
    if (hold)
        hold();
    // A frame cut off halfway (DropInData) still counts, so each frame keeps its number.
    if (!noted)
        note();
}

void PtpIpResponder::answer(Connection& c, uint16_t code, uint32_t tid, const std::vector<uint8_t>* data, uint16_t rc,
                            const std::vector<uint32_t>& params, const std::function<void()>& dataWritten)
{
    if (!data) {
        answerSpan(c, code, tid, nullptr, rc, params);
        return;
    }
    const std::span<const uint8_t> bytes(*data);
    answerSpan(c, code, tid, &bytes, rc, params, dataWritten);
}

void PtpIpResponder::answerSpan(Connection& c, uint16_t code, uint32_t tid, const std::span<const uint8_t>* data,
                                uint16_t rc, const std::vector<uint32_t>& params,
                                const std::function<void()>& dataWritten)
{
    const uint32_t wireTid = faultFor(Fault::WrongTransactionId, code) ? tid + 1 : tid;
    // Each packet goes out as it is made, so an answer holds one data packet at a time,
    // not a copy of the object.
    std::vector<uint8_t> pending;
    auto flush = [&] {
        if (!pending.empty()) writeAll(c.fd, pending);
    };
    if (faultFor(Fault::ShortLength, code)) {
        writePacket(c.fd, { 4, 0, 0, 0, 7, 0, 0, 0 }, pending);
        flush();
        return;
    }
    if (data) {
        CWftPacketWriter start(wptStartData);
        const bool huge = faultFor(Fault::HugeStartData, code);
        start.u32(wireTid).u64(huge ? (uint64_t(4) << 30) : data->size());
        writePacket(c.fd, start.take(), pending);
        const bool drop = faultFor(Fault::DropInData, code);
        const size_t chunk = std::max<size_t>(1, m_dataPacketSize.load());
        size_t pos = 0;
        if (drop) {
            const size_t half = data->size() / 2;
            while (pos < half) {
                const size_t n = std::min(chunk, half - pos);
                CWftPacketWriter piece(wptData);
                piece.u32(wireTid).bytes(data->data() + pos, n);
                writePacket(c.fd, piece.take(), pending);
                pos += n;
            }
            flush();
            closeConnection(c);
            return;
        }
        while (data->size() - pos > chunk) {
            CWftPacketWriter piece(wptData);
            piece.u32(wireTid).bytes(data->data() + pos, chunk);
            writePacket(c.fd, piece.take(), pending);
            pos += chunk;
        }
        CWftPacketWriter end(wptEndData);
        end.u32(wireTid).bytes(data->data() + pos, data->size() - pos);
        writePacket(c.fd, end.take(), pending);
        // Coalesced, the data phase leaves with the response in the one send below.
        if (dataWritten)
            dataWritten();
    }
    CWftPacketWriter response(wptOperationResponse);
    response.u16(rc).u32(wireTid);
    for (uint32_t v : params) response.u32(v);
    writePacket(c.fd, response.take(), pending);
    flush();
}

void PtpIpResponder::writePacket(int fd, const std::vector<uint8_t>& p, std::vector<uint8_t>& pending)
{
    const Wire wire = m_wire.load();
    if (wire == Wire::Coalesced) {
        pending.insert(pending.end(), p.begin(), p.end());
        return;
    }
    if (wire == Wire::PacketPerSend) {
        writeAll(fd, p);
        return;
    }
    // Split: the head of each packet in pieces of a few bytes, the rest in 4 KiB.
    static const size_t pieces[] = { 1, 2, 3, 5, 7 };
    size_t pos = 0;
    size_t k = 0;
    while (pos < p.size()) {
        const size_t n = std::min(p.size() - pos, pos < 64 ? pieces[k++ % 5] : size_t(4096));
        writeAll(fd, std::vector<uint8_t>(p.begin() + pos, p.begin() + pos + n));
        pos += n;
    }
}

void PtpIpResponder::writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n <= 0) return;
        pos += size_t(n);
        m_bytesMoved += size_t(n);
        qrtest::notePeerSteps();
    }
}

void PtpIpResponder::flushEvents()
{
    std::deque<std::pair<uint16_t, uint32_t>> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eventFd < 0) return;
        events.swap(m_pendingEvents);
    }
    for (const auto& e : events) {
        CWftPacketWriter event(wptEvent);
        // ObjectAdded names the object; CaptureComplete the capture's transaction.
        event.u16(e.first).u32(e.first == 0x400D ? e.second : 0xFFFFFFFF);
        if (e.first != 0x400D) event.u32(e.second);
        writeAll(m_eventFd, event.take());
        ++m_eventsWritten;
    }
}

// ---------------------------------------------------------------------------
// The Canon EOS body

void PtpIpResponder::addCanonProperties()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_canon.clear();
    m_canonOrder.clear();
    for (const canoneos60d::Property& p : canoneos60d::properties()) {
        m_canon[p.code] = CanonProperty{p.values, p.access, p.offered, p.asked};
        m_canonOrder.push_back(p.code);
    }
}

uint32_t PtpIpResponder::canonPropertyValue(uint16_t code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_canon.find(code);
    if (it == m_canon.end() || it->second.values.empty() || it->second.values[0].size() < 4) return 0;
    const std::vector<uint8_t>& v = it->second.values[0];
    return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

void PtpIpResponder::queueCanonProperty(uint16_t code, bool value, bool described, bool asked)
{
    const auto it = m_canon.find(code);
    if (it == m_canon.end()) return;
    const CanonProperty& p = it->second;
    Dataset d;
    std::vector<std::vector<uint8_t>> told = p.values;
    if (told.empty() && asked && !p.asked.empty()) told.push_back(p.asked);
    for (const std::vector<uint8_t>& v : value ? told : std::vector<std::vector<uint8_t>>{}) {
        d.u32(uint32_t(12 + v.size()));
        d.u32(kCanonPropValueChanged);
        d.u32(code);
        d.b.insert(d.b.end(), v.begin(), v.end());
    }
    if (described && p.access != 0) {
        // A description: the access flags, the count and the values.
        size_t valueBytes = 0;
        for (const auto& v : p.offered) valueBytes += v.size();
        d.u32(uint32_t(20 + valueBytes));
        d.u32(kCanonPropDescChanged);
        d.u32(code);
        d.u32(p.access);
        d.u32(uint32_t(p.offered.size()));
        for (const auto& v : p.offered) d.b.insert(d.b.end(), v.begin(), v.end());
    }
    m_canonRecords.insert(m_canonRecords.end(), d.b.begin(), d.b.end());
}

void PtpIpResponder::canonSessionEnded()
{
    if (m_personality != Personality::Canon) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_canonRecords.clear();
    m_canon[kCanonOutputDevice].values = {le32({0})};
}

std::vector<uint8_t> PtpIpResponder::canonViewfinderData(const std::vector<uint8_t>& jpeg)
{
    Dataset d;
    const auto record = [&d](uint32_t type, const std::vector<uint8_t>& payload) {
        d.u32(uint32_t(8 + payload.size()));
        d.u32(type);
        d.b.insert(d.b.end(), payload.begin(), payload.end());
    };
    record(0x1, jpeg);
    // Zoom 1; the zoom rectangle's place; the other live-view states of a 60D.
    record(0x4, le32({1}));
    record(0x5, le32({0x810, 0x562}));
    record(0x6, le32({0, 0}));
    record(0xC, le32({0}));
    record(0xD, le32({0x810, 0x562, 0x408, 0x2B0}));
    record(0xE, le32({0x1428, 0xD74}));
    record(0xA, le32({0x64D96AB0, 0x2C2}));
    record(0x7, le32({1}));
    record(0x3, canoneos60d::viewfinderHistogram(jpeg));
    d.u32(8);
    d.u32(0);
    return d.b;
}

std::vector<uint8_t> PtpIpResponder::canonDeviceInfo() const
{
    Dataset d;
    d.u16(100);
    // A 60D names the Microsoft extension (6) in version 2.0 and tells itself by its
    // manufacturer.
    d.u32(0x06);
    d.u16(200);
    d.str("");
    d.u16(0);
    // Of the 60D's operations, in its order, those this body answers.
    d.array16({0x1014, 0x1015, 0x1016, 0x1001, 0x1002, 0x1003, 0x1004, 0x9101, 0x1005, 0x9102, 0x1007, 0x1008,
               0x1009, 0x100A, 0x101B, 0x9107, 0x100B, 0x9105, 0x9110, 0x9127, 0x9108, 0x910F, 0x9115, 0x9114,
               0x9116, 0x9117, 0x9118, 0x911D, 0x911A, 0x911B, 0x911C, 0x9153, 0x9154, 0x9160, 0x9155, 0x9158, 0x9159, 0x9128,
               0x9129});
    d.array16({0x4009, 0x4004, 0x4005, 0x4003, 0x4002, 0x4007, 0xC101});
    d.array16({0xD402, 0xD407, 0xD406, 0xD303, 0x5001});
    d.array16({0x3801});
    d.array16({0x3001, 0x3801});
    d.str("Canon Inc.");
    d.str("Canon EOS 60D");
    d.str("3-1.1.0");
    d.str("QTC0001");
    return d.b;
}

std::vector<uint8_t> PtpIpResponder::canonDeviceInfoEx() const
{
    Dataset d;
    d.u32(0); // the size, set below
    // The event types a 60D lists, of which this body sends ObjectAddedEx, RequestObjectTransfer
    // and the property records.
    const std::vector<uint32_t> events {0xC181, 0xC182, 0xC183, 0xC184, 0xC185, 0xC186, 0xC187, 0xC188, 0xC189,
                                        0xC18A, 0xC18B, 0xC18D, 0xC18E, 0xC18F, 0xC190, 0xC191, 0xC1A0, 0xC1A1};
    d.u32(uint32_t(events.size()));
    for (uint32_t e : events) d.u32(e);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d.u32(uint32_t(m_canonOrder.size()));
        for (uint16_t code : m_canonOrder) d.u32(code);
    }
    // The list a 60D ends with.
    d.u32(4);
    for (uint32_t v : {0u, 1u, 2u, 4u}) d.u32(v);
    const uint32_t size = uint32_t(d.b.size());
    for (int i = 0; i < 4; ++i) d.b[size_t(i)] = uint8_t(size >> (8 * i));
    return d.b;
}

void PtpIpResponder::canonCapture()
{
    // The destination's bits: 1 or 2 a card, 4 the computer. A shot for the computer is held
    // in the body's memory; with a card too (6) the card keeps a copy of its own.
    const uint32_t destination = canonPropertyValue(kCanonCaptureDestination);
    const bool forComputer = (destination & 4) != 0;
    const bool toCard = !forComputer || (destination & 3) != 0;
    const uint32_t handle = capture(forComputer).front();
    std::lock_guard<std::mutex> lock(m_mutex);
    const Stored shot = m_objects[handle];
    const uint32_t size = uint32_t(shot.data ? shot.data->size() : 0);
    std::vector<uint8_t> name(shot.name.begin(), shot.name.end());
    name.resize((name.size() + 4) & ~size_t(3), 0);
    Dataset d;
    if (toCard) {
        Stored card = shot;
        if (forComputer) {
            card.handle = m_nextHandle++;
            card.storage = m_cardStorage;
            m_objects[card.handle] = card;
        }
        // ObjectAddedEx: the handle, the storage, the format, the size, the folder and the name.
        d.u32(uint32_t(8 + 32 + name.size()));
        d.u32(kCanonObjectAddedEx);
        d.u32(card.handle);
        d.u32(card.storage);
        d.u32(card.format);
        d.u32(0);
        d.u32(0);
        d.u32(size);
        d.u32(0);
        d.u32(0);
        d.b.insert(d.b.end(), name.begin(), name.end());
    }
    if (forComputer) {
        // RequestObjectTransfer: the handle, the format, the size and the name.
        d.u32(uint32_t(8 + 20 + name.size()));
        d.u32(kCanonRequestObjectTransfer);
        d.u32(shot.handle);
        d.u32(shot.format);
        d.u32(0);
        d.u32(size);
        d.u32(0);
        d.b.insert(d.b.end(), name.begin(), name.end());
    }
    m_canonRecords.insert(m_canonRecords.end(), d.b.begin(), d.b.end());
}

void PtpIpResponder::answerCanonPtpProperty(const Operation& op)
{
    // The few PTP properties a 60D lists: battery level, read only; the name, the kind of
    // device and the stage, read only; the initiator's name, which may be set.
    const uint16_t prop = uint16_t(op.param(0));
    Dataset desc;
    Dataset value;
    desc.u16(prop);
    bool settable = false;
    if (prop == 0x5001) {
        desc.u16(0x0002);
        desc.u8(0);
        desc.u8(50);
        desc.u8(50);
        desc.u8(2);
        desc.u16(5);
        for (uint8_t v : {100, 75, 50, 25, 0}) desc.u8(v);
        value.u8(50);
    } else if (prop == 0xD402 || prop == 0xD406) {
        const std::string text = prop == 0xD402 ? "Canon EOS 60D" : "Unknown Initiator";
        settable = prop == 0xD406;
        desc.u16(0xFFFF);
        desc.u8(settable ? 1 : 0);
        desc.str(text);
        desc.str(text);
        desc.u8(0);
        value.str(text);
    } else if (prop == 0xD407) {
        desc.u16(0x0006);
        desc.u8(0);
        desc.u32(1);
        desc.u32(1);
        desc.u8(0);
        value.u32(1);
    } else if (prop == 0xD303) {
        desc.u16(0x0002);
        desc.u8(0);
        desc.u8(1);
        desc.u8(1);
        desc.u8(0);
        value.u8(1);
    } else {
        respond(op, RC_PROP_NOT_SUPPORTED);
        return;
    }
    if (op.code == 0x1016) {
        respond(op, settable ? RC_OK : RC_ACCESS_DENIED);
    } else {
        respond(op, op.code == 0x1014 ? desc.b : value.b);
    }
}

void PtpIpResponder::answerCanonDeviceInfoEx(const Operation& op)
{
    respond(op, canonDeviceInfoEx());
}

void PtpIpResponder::answerCanonEventMode(const Operation& op)
{
    // Event mode on: the next event list tells every property in the body's order, the
    // values, a status record, then the descriptions.
    m_eventMode = op.param(0) == 1;
    if (op.param(0) == 1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (uint16_t code : m_canonOrder) queueCanonProperty(code, true, false);
        Dataset status;
        const std::vector<uint8_t> payload = canoneos60d::statusRecord();
        status.u32(uint32_t(8 + payload.size()));
        status.u32(kCanonStatus);
        status.b.insert(status.b.end(), payload.begin(), payload.end());
        m_canonRecords.insert(m_canonRecords.end(), status.b.begin(), status.b.end());
        for (uint16_t code : m_canonOrder) queueCanonProperty(code, false, true);
    }
    respond(op, RC_OK);
}

void PtpIpResponder::answerCanonEvents(const Operation& op)
{
    std::vector<uint8_t> records;
    if (m_eventMode || !m_eventsOnlyInEventMode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        records.swap(m_canonRecords);
    }
    const std::vector<uint8_t> end = le32({8, 0});
    records.insert(records.end(), end.begin(), end.end());
    respond(op, records);
}

void PtpIpResponder::answerCanonRequestProperty(const Operation& op)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queueCanonProperty(uint16_t(op.param(0)), true, false, true);
    }
    respond(op, RC_OK);
}

void PtpIpResponder::answerCanonSetProperty(const Operation& op)
{
    // The block: its size, the property, the value.
    const std::vector<uint8_t>& in = op.c.outData;
    const auto at = [&in](size_t o) {
        return uint32_t(in[o]) | uint32_t(in[o + 1]) << 8 | uint32_t(in[o + 2]) << 16 | uint32_t(in[o + 3]) << 24;
    };
    if (in.size() < 12 || at(0) != in.size()) {
        respond(op, RC_GENERAL);
        return;
    }
    const uint16_t prop = uint16_t(at(4));
    const std::vector<uint8_t> v(in.begin() + 8, in.end());
    uint16_t rc = RC_OK;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_canon.find(prop);
        if (it == m_canon.end()) {
            rc = RC_PROP_NOT_SUPPORTED;
        } else if ((it->second.access & 2) == 0) {
            rc = RC_ACCESS_DENIED;
        } else {
            const auto& offered = it->second.offered;
            // The output device may always be switched off (0).
            const bool allowed = std::find(offered.begin(), offered.end(), v) != offered.end()
                                 || (prop == kCanonOutputDevice && v == le32({0}));
            if (!allowed) {
                // A 60D answers a value it does not offer (an aperture the lens has not, a
                // capture destination it has no slot for) with Device Busy.
                rc = RC_DEVICE_BUSY;
            } else {
                it->second.values = {v};
                queueCanonProperty(prop, true, false);
                if (prop == kCanonOutputDevice) m_liveView = (at(8) & 2) != 0;
            }
        }
    }
    respond(op, rc);
}

void PtpIpResponder::answerCanonRelease(const Operation& op)
{
    // RemoteRelease, or the release button: 1 half pressed, 2 or 3 fully (a shot).
    respond(op, RC_OK);
    if (op.code == 0x9128 && (op.param(0) & 1) != 0) {
        // The half press focuses: the body tells where.
        std::lock_guard<std::mutex> lock(m_mutex);
        queueCanonProperty(kCanonFocusInfo, true, false);
    }
    if (op.code == 0x910F || (op.param(0) & 2) != 0) canonCapture();
}

void PtpIpResponder::answerCanonPartialObject(const Operation& op)
{
    // The EOS form: the handle, the offset and the size; no size in the response.
    const std::optional<Stored> o = namedObject(op);
    if (!o) return;
    if (!o->data) {
        respond(op, RC_INVALID_HANDLE);
        return;
    }
    const std::span<const uint8_t> bytes = o->bytes();
    const size_t offset = std::min<size_t>(op.param(1), bytes.size());
    respondSpan(op, bytes.subspan(offset, std::min<size_t>(op.param(2), bytes.size() - offset)));
}

void PtpIpResponder::answerCanonDropObject(const Operation& op)
{
    // TransferComplete and CancelTransfer release a shot held for the computer;
    // DeleteObject deletes one from the card.
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(op.param(0));
        known = it != m_objects.end() && (it->second.storage == 0) == (op.code != 0x9105);
        if (known) {
            if (op.code == 0x9105) m_deleted.push_back(it->first);
            m_objects.erase(it);
        }
    }
    respond(op, known ? RC_OK : RC_INVALID_HANDLE);
}

void PtpIpResponder::answerCanonViewfinder(const Operation& op)
{
    answerLiveViewFrame(op.c, op.code, op.tid, RC_CANON_NOT_READY);
}

void PtpIpResponder::answerCanonDriveLens(const Operation& op)
{
    // 1 to 3 towards the closest distance, with 0x8000 towards infinity; in live view only.
    if (!m_liveView) {
        respond(op, RC_CANON_NOT_READY);
        return;
    }
    const int64_t amount = int64_t(op.param(0) & 0x7FFF);
    m_lensPosition += (op.param(0) & 0x8000) != 0 ? amount : -amount;
    respond(op, RC_OK);
}

void PtpIpResponder::answerCanonInLiveView(const Operation& op)
{
    respond(op, m_liveView ? RC_OK : RC_CANON_NOT_READY);
}
