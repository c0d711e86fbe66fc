#include "cptptransaction.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/zqerrors.h"
#include "cptpdatareader.h"

namespace {
void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
}

CPtpTransaction::CPtpTransaction(uint16_t code, int numParams, uint32_t p1, uint32_t p2, uint32_t p3)
    : m_code(code), m_params{p1, p2, p3, 0, 0}, m_numParams(uint8_t(numParams))
{
}

CByteArray CPtpTransaction::makeCommandBuffer(uint32_t transactionId) const
{
    // The container holds at most five parameters; a larger count is cut rather than
    // read past the parameter array.
    const uint32_t params = m_numParams > 5 ? 5u : m_numParams;
    const uint32_t length = PTP_USB_CONTAINER_HEADER_SIZE + 4 * params;
    CByteArray buffer;
    buffer.setSize(length);
    if (buffer.getSize() != length || !buffer.getData()) {
        return CByteArray();
    }
    uint8_t* p = buffer.data();
    putLe32(p, length);
    putLe16(p + 4, PTP_USB_CONTAINER_COMMAND);
    putLe16(p + 6, m_code);
    putLe32(p + 8, transactionId);
    for (uint32_t i = 0; i < params; ++i) {
        putLe32(p + 12 + 4 * i, m_params[i]);
    }
    return buffer;
}

CByteArray CPtpTransaction::makeDataBuffer(uint32_t transactionId) const
{
    const uint64_t payload = m_outData.getSize();
    const uint64_t length = PTP_USB_CONTAINER_HEADER_SIZE + payload;
    if (length > 0xFFFFFFFFull) {
        return CByteArray();
    }
    CByteArray buffer;
    buffer.setSize(size_t(length));
    if (buffer.getSize() != length || !buffer.getData()) {
        return CByteArray();
    }
    uint8_t* p = buffer.data();
    putLe32(p, uint32_t(length));
    putLe16(p + 4, PTP_USB_CONTAINER_DATA);
    putLe16(p + 6, m_code);
    putLe32(p + 8, transactionId);
    if (payload) {
        std::memcpy(p + 12, m_outData.getData(), size_t(payload));
    }
    return buffer;
}

bool CPtpTransaction::readResponseBuffer(const void* data, size_t size)
{
    PtpUsbContainerHeader header;
    if (!readPtpUsbContainerHeader(data, size, header) || header.type != PTP_USB_CONTAINER_RESPONSE) {
        return false;
    }
    m_retCode = header.code;
    return true;
}

int CPtpTransaction::resultFromResponse(uint16_t retCode)
{
    switch (retCode) {
    case PTP_RC_OK:
        return ZQ_OK;
    case PTP_RC_DEVICE_BUSY:
    case PTP_RC_VENDOR_BUSY:
        return ZQ_ERR_BUSY;
    case PTP_RC_FFF0:
        return ZQ_ERR_PTP_FFF0;
    case PTP_RC_TIMEOUT:
        return ZQ_ERR_TIMEOUT;
    default:
        return ZQ_ERR_FAILED;
    }
}

int CPtpTransaction::result() const
{
    const int answer = resultFromResponse(m_retCode);
    return answer == ZQ_OK && m_datasetError ? ZQ_ERR_PRECONDITION : answer;
}

std::shared_ptr<CPtpTransaction> CPtpTransaction::makeUnanswered(uint16_t retCode)
{
    auto standIn = std::make_shared<CPtpTransaction>(m_code, m_numParams);
    std::copy(std::begin(m_params), std::end(m_params), std::begin(standIn->m_params));
    standIn->m_outData = m_outData;
    standIn->m_objectInfo = m_objectInfo;
    standIn->m_callback = m_callback;
    standIn->m_retCode = retCode;
    m_abandoned = true;
    return standIn;
}

bool readPtpUsbContainerHeader(const void* data, size_t size, PtpUsbContainerHeader& header)
{
    CPtpDataReader reader(data, size);
    PtpUsbContainerHeader h;
    reader.u32(h.length);
    reader.u16(h.type);
    reader.u16(h.code);
    reader.u32(h.transactionId);
    if (!reader.ok() || h.length < PTP_USB_CONTAINER_HEADER_SIZE || h.length > size) {
        return false;
    }
    header = h;
    return true;
}
