#include "transports/cptptransportusbprotocol.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "core/logger.h"
#include "cptp.h"
#include "cptpdatasets.h"

namespace {

// A device that answers with nothing but zero-length packets must not keep a read going.
constexpr int kMaxEmptyReads = 16;
// Nor one that sends nothing but containers of other transactions.
constexpr int kMaxDropped = 64;

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

size_t roundUp(size_t n, size_t unit)
{
    return unit ? (n + unit - 1) / unit * unit : n;
}

std::string lowerText(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trimText(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

const char* makerOfVendor(uint16_t vendorId)
{
    switch (vendorId) {
    case 0x04A9:
        return "Canon";
    case 0x04B0:
        return "Nikon";
    case 0x054C:
        return "Sony";
    default:
        return "";
    }
}

} // namespace

const char* ptpUsbStatusName(PtpUsbStatus status)
{
    switch (status) {
    case PtpUsbStatus::ok:
        return "ok";
    case PtpUsbStatus::timeout:
        return "timeout";
    case PtpUsbStatus::noDevice:
        return "no device";
    case PtpUsbStatus::cancelled:
        return "cancelled";
    case PtpUsbStatus::overflow:
        return "overflow";
    case PtpUsbStatus::stall:
        return "stall";
    case PtpUsbStatus::io:
        return "i/o error";
    }
    return "unknown";
}

CPtpUsbProtocol::CPtpUsbProtocol(IPtpUsbIo& io) : m_io(io)
{
}

uint32_t CPtpUsbProtocol::takeTransactionId()
{
    // 0 belongs to OpenSession and 0xFFFFFFFF is reserved.
    if (m_nextTransactionId == 0 || m_nextTransactionId == 0xFFFFFFFFu) {
        m_nextTransactionId = 1;
    }
    return m_nextTransactionId++;
}

PtpUsbAnswer CPtpUsbProtocol::transact(const CPtpTransaction& request)
{
    return run(request, takeTransactionId());
}

PtpUsbAnswer CPtpUsbProtocol::openSession()
{
    ++m_sessionId;
    if (m_sessionId == 0) {
        m_sessionId = 1;
    }
    CPtpTransaction request(kOpOpenSession, 1, m_sessionId);
    PtpUsbAnswer answer = run(request, 0);
    if (answer.status == PtpUsbStatus::ok &&
        (answer.retCode == PTP_RC_OK || answer.retCode == kRcSessionAlreadyOpen)) {
        m_sessionOpen = true;
        m_nextTransactionId = 1;
    }
    return answer;
}

PtpUsbAnswer CPtpUsbProtocol::closeSession()
{
    CPtpTransaction request(kOpCloseSession, 0);
    PtpUsbAnswer answer = run(request, takeTransactionId());
    // Whatever the answer, the device is not asked for anything of this session again.
    m_sessionOpen = false;
    return answer;
}

bool CPtpUsbProtocol::readDeviceInfo(PTPDeviceInfo& info)
{
    CPtpTransaction request(kOpGetDeviceInfo, 0);
    PtpUsbAnswer answer = m_sessionOpen ? transact(request) : run(request, 0);
    if (answer.status == PtpUsbStatus::ok && answer.retCode == kRcSessionNotOpen && !m_sessionOpen) {
        PtpUsbAnswer opened = openSession();
        if (opened.status != PtpUsbStatus::ok || !m_sessionOpen) {
            return false;
        }
        answer = transact(request);
        closeSession();
    }
    if (answer.status != PtpUsbStatus::ok || answer.retCode != PTP_RC_OK || !answer.hasData) {
        return false;
    }
    return CPtp::parseDeviceInfo(answer.inData.getData(), answer.inData.getSize(), info) == 0;
}

PtpUsbStatus CPtpUsbProtocol::write(const uint8_t* data, size_t size)
{
    const size_t packet = m_io.bulkPacketSize();
    size_t sent = 0;
    while (sent < size) {
        const size_t piece = std::min(size - sent, kReadChunk);
        size_t moved = 0;
        PtpUsbStatus status = m_io.bulkOut(data + sent, piece, moved, m_timeoutMs);
        if (status != PtpUsbStatus::ok) {
            return status;
        }
        if (moved == 0) {
            return PtpUsbStatus::io;
        }
        sent += moved;
    }
    // A transfer that ends on a packet boundary needs a zero-length packet to end it.
    if (packet && size % packet == 0) {
        size_t moved = 0;
        return m_io.bulkOut(data, 0, moved, m_timeoutMs);
    }
    return PtpUsbStatus::ok;
}

PtpUsbAnswer CPtpUsbProtocol::run(const CPtpTransaction& request, uint32_t transactionId)
{
    PtpUsbAnswer answer;
    m_lastTransactionId = transactionId;
    CByteArray command = request.makeCommandBuffer(transactionId);
    if (command.isEmpty()) {
        answer.status = PtpUsbStatus::io;
        return answer;
    }
    answer.status = write(static_cast<const uint8_t*>(command.getData()), command.getSize());
    if (answer.status == PtpUsbStatus::ok && !request.m_outData.isEmpty()) {
        CByteArray data = request.makeDataBuffer(transactionId);
        answer.status = data.isEmpty() ? PtpUsbStatus::io
                                       : write(static_cast<const uint8_t*>(data.getData()), data.getSize());
    }
    if (answer.status == PtpUsbStatus::ok) {
        answer.status = readAnswer(transactionId, answer);
    }
    if (answer.status == PtpUsbStatus::ok) {
        m_consecutiveTimeouts = 0;
    }
    if (answer.status != PtpUsbStatus::ok) {
        Logger() << "CPtpUsbProtocol: operation" << request.m_code << "transaction" << transactionId << "failed:"
                 << ptpUsbStatusName(answer.status);
        if (answer.status == PtpUsbStatus::timeout) {
            ++m_consecutiveTimeouts;
            const bool recovered = cancelTransaction(transactionId);
            if (!recovered || m_consecutiveTimeouts >= kMaxConsecutiveTimeouts) {
                m_stuck = true;
                Logger() << "CPtpUsbProtocol: the device does not answer any more (" << m_consecutiveTimeouts
                         << "time-outs in a row, back to ready:" << recovered << ")";
            }
        }
        answer.retCode = PTP_RC_IO_ERROR;
        answer.hasData = false;
        answer.inData = CByteArray();
    }
    return answer;
}

PtpUsbStatus CPtpUsbProtocol::readAnswer(uint32_t transactionId, PtpUsbAnswer& answer)
{
    const size_t packet = std::max<size_t>(m_io.bulkPacketSize(), 64);
    const size_t chunk = roundUp(kReadChunk, packet);
    int emptyReads = 0;
    int dropped = 0;
    while (true) {
        if (dropped > kMaxDropped) {
            Logger() << "CPtpUsbProtocol: no answer to transaction" << transactionId << "among" << dropped
                     << "containers";
            return PtpUsbStatus::io;
        }
        // The first read of a container: a whole data phase that fits, or a response.
        m_buffer.resize(chunk);
        size_t got = 0;
        PtpUsbStatus status = m_io.bulkIn(m_buffer.data(), chunk, got, m_timeoutMs);
        m_received.fetch_add(got, std::memory_order_relaxed);
        if (status != PtpUsbStatus::ok) {
            return status;
        }
        if (got == 0) {
            // The zero-length packet that ended the previous data phase.
            if (++emptyReads > kMaxEmptyReads) {
                return PtpUsbStatus::io;
            }
            continue;
        }
        emptyReads = 0;
        if (got < PTP_USB_CONTAINER_HEADER_SIZE) {
            Logger() << "CPtpUsbProtocol: dropped a bulk-in transfer of" << int(got) << "bytes";
            ++dropped;
            continue;
        }
        const uint32_t length = le32(m_buffer.data());
        const uint16_t type = le16(m_buffer.data() + 4);
        const uint16_t code = le16(m_buffer.data() + 6);
        const uint32_t id = le32(m_buffer.data() + 8);
        if (length < PTP_USB_CONTAINER_HEADER_SIZE) {
            Logger() << "CPtpUsbProtocol: dropped a container with length" << length;
            ++dropped;
            continue;
        }
        if (type == PTP_USB_CONTAINER_DATA) {
            const bool ours = id == transactionId;
            // The payload goes straight into the answer's array, which grows with the bytes
            // that really arrive (never by the length the device claims) and is never
            // cleared or copied again. A container of another transaction is read into the
            // scratch buffer and dropped.
            CByteArray payload;
            size_t have = std::min<size_t>(got, length);
            if (ours && have > PTP_USB_CONTAINER_HEADER_SIZE) {
                payload = CByteArray(m_buffer.data() + PTP_USB_CONTAINER_HEADER_SIZE,
                                     have - PTP_USB_CONTAINER_HEADER_SIZE);
            }
            bool ended = got < chunk;
            while (have < length && !ended) {
                const size_t want = roundUp(std::min<size_t>(length - have, kReadChunk), packet);
                uint8_t* into = m_buffer.data();
                if (ours) {
                    const size_t at = have - PTP_USB_CONTAINER_HEADER_SIZE;
                    if (payload.getSize() < at + want) {
                        const size_t grown = std::min<size_t>(length - PTP_USB_CONTAINER_HEADER_SIZE + packet,
                                                              std::max(at + want, payload.getSize() * 2));
                        payload.setSize(std::max(grown, at + want));
                        if (payload.getSize() < at + want) {
                            Logger() << "CPtpUsbProtocol: no memory for a data phase of" << length << "bytes";
                            return PtpUsbStatus::io;
                        }
                    }
                    into = static_cast<uint8_t*>(payload.data()) + at;
                }
                size_t more = 0;
                status = m_io.bulkIn(into, want, more, m_timeoutMs);
                m_received.fetch_add(more, std::memory_order_relaxed);
                if (status != PtpUsbStatus::ok) {
                    return status;
                }
                have += std::min(more, length - have);
                ended = more < want;
            }
            if (!ours) {
                // Whole or cut short (a cancelled data phase ends where the device stopped),
                // it belongs to a transaction that is over.
                Logger() << "CPtpUsbProtocol: dropped the data of transaction" << id << "while waiting for"
                         << transactionId;
                ++dropped;
                continue;
            }
            if (have < length) {
                Logger() << "CPtpUsbProtocol: data phase ended after" << uint32_t(have) << "of" << length << "bytes";
                return PtpUsbStatus::io;
            }
            if (payload.getSize() != length - PTP_USB_CONTAINER_HEADER_SIZE) {
                payload.setSize(length - PTP_USB_CONTAINER_HEADER_SIZE);
            }
            answer.hasData = true;
            answer.inData = std::move(payload);
            continue;
        }
        if (type == PTP_USB_CONTAINER_RESPONSE) {
            if (id != transactionId) {
                Logger() << "CPtpUsbProtocol: dropped the response of transaction" << id << "while waiting for"
                         << transactionId;
                ++dropped;
                continue;
            }
            const size_t size = std::min<size_t>(got, length);
            answer.retCode = code;
            answer.numParams = int(std::min<size_t>((size - PTP_USB_CONTAINER_HEADER_SIZE) / 4, 5));
            for (int i = 0; i < answer.numParams; ++i) {
                answer.params[i] = le32(m_buffer.data() + PTP_USB_CONTAINER_HEADER_SIZE + 4 * i);
            }
            return PtpUsbStatus::ok;
        }
        Logger() << "CPtpUsbProtocol: dropped a container of type" << type << "on bulk-in";
        ++dropped;
    }
}

uint16_t CPtpUsbProtocol::deviceStatus()
{
    // wLength, the code and up to a few endpoint numbers.
    uint8_t status[32] = {};
    size_t got = 0;
    const PtpUsbStatus r = m_io.classRequest(kRequestGetDeviceStatus, true, status, sizeof(status), got,
                                             std::min(m_timeoutMs, kClassRequestTimeoutMs));
    if (r != PtpUsbStatus::ok || got < 4) {
        Logger() << "CPtpUsbProtocol: Get Device Status failed:" << ptpUsbStatusName(r) << int(got) << "bytes";
        return 0;
    }
    return le16(status + 2);
}

bool CPtpUsbProtocol::cancelTransaction(uint32_t transactionId)
{
    const unsigned limit = std::min(m_timeoutMs, kClassRequestTimeoutMs);
    uint8_t cancel[6] = {uint8_t(kCancellationCode), uint8_t(kCancellationCode >> 8), uint8_t(transactionId),
                         uint8_t(transactionId >> 8), uint8_t(transactionId >> 16), uint8_t(transactionId >> 24)};
    size_t moved = 0;
    const PtpUsbStatus sent = m_io.classRequest(kRequestCancel, false, cancel, sizeof(cancel), moved, limit);
    Logger() << "CPtpUsbProtocol: Cancel of transaction" << transactionId << ":" << ptpUsbStatusName(sent);
    if (sent == PtpUsbStatus::noDevice || sent == PtpUsbStatus::cancelled) {
        // Gone or being released: the caller hears that from the transfers themselves.
        return true;
    }
    uint16_t code = 0;
    for (int poll = 0; poll < kMaxStatusPolls; ++poll) {
        if (poll > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStatusPollPauseMs));
        }
        code = deviceStatus();
        if (code != kRcDeviceBusy && code != kRcTransactionCancelled) {
            break;
        }
    }
    if (code == PTP_RC_OK) {
        return true;
    }
    // The device did not get back to idle by itself.
    const PtpUsbStatus reset = m_io.classRequest(kRequestDeviceReset, false, nullptr, 0, moved, limit);
    const uint16_t after = deviceStatus();
    Logger() << "CPtpUsbProtocol: device status" << code << "after the cancel; Device Reset:"
             << ptpUsbStatusName(reset) << ", status now" << after;
    return after == PTP_RC_OK;
}

bool CPtpUsbProtocol::parseEvent(const uint8_t* data, size_t size, PtpUsbEvent& event)
{
    PtpUsbContainerHeader header;
    if (!data || !readPtpUsbContainerHeader(data, size, header) || header.type != PTP_USB_CONTAINER_EVENT) {
        return false;
    }
    PtpUsbEvent e;
    e.code = header.code;
    e.transactionId = header.transactionId;
    e.numParams = int(std::min<uint32_t>((header.length - PTP_USB_CONTAINER_HEADER_SIZE) / 4, 3));
    for (int i = 0; i < e.numParams; ++i) {
        e.params[i] = le32(data + PTP_USB_CONTAINER_HEADER_SIZE + 4 * i);
    }
    event = e;
    return true;
}

CString CPtpUsbProtocol::deviceName(uint16_t vendorId, const CString& manufacturer, const CString& product)
{
    const std::string made = trimText(manufacturer.toStdString());
    std::string maker = made.substr(0, made.find(' '));
    if (maker.empty()) {
        maker = makerOfVendor(vendorId);
    }
    const std::string name = trimText(product.toStdString());
    if (name.empty()) {
        return CString(maker.c_str(), -1);
    }
    if (maker.empty() || lowerText(name).find(lowerText(maker)) != std::string::npos) {
        return CString(name.c_str(), -1);
    }
    return CString((maker + " " + name).c_str(), -1);
}
