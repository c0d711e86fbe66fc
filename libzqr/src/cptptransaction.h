#pragma once
// One PTP transaction: the request, its data phases and the answer, shared by the
// issuer, the transport that carries it and the completion that reads the answer.

#include <cstdint>
#include <memory>

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "cptpdatasets.h"

constexpr uint16_t PTP_RC_OK = 0x2001;
constexpr uint16_t PTP_RC_DEVICE_BUSY = 0x2019;
// The camera has no session open for the request.
constexpr uint16_t PTP_RC_SESSION_NOT_OPEN = 0x2003;
// The camera has no such property.
constexpr uint16_t PTP_RC_DEVICE_PROP_NOT_SUPPORTED = 0x200A;
constexpr uint16_t PTP_RC_VENDOR_BUSY = 0xA200;
constexpr uint16_t PTP_RC_FFF0 = 0xFFF0;
// Written by a transport that could not carry the transaction at all.
constexpr uint16_t PTP_RC_IO_ERROR = 0x02FF;
// Written by the device when the camera did not answer the transaction within its time limit.
constexpr uint16_t PTP_RC_TIMEOUT = 0x02FE;

// USB container types.
constexpr uint16_t PTP_USB_CONTAINER_COMMAND = 1;
constexpr uint16_t PTP_USB_CONTAINER_DATA = 2;
constexpr uint16_t PTP_USB_CONTAINER_RESPONSE = 3;
constexpr uint16_t PTP_USB_CONTAINER_EVENT = 4;
constexpr uint32_t PTP_USB_CONTAINER_HEADER_SIZE = 12;

class CPtpTransaction
{
public:
    CPtpTransaction(uint16_t code, int numParams, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0);

    void setObjectInfo(const ObjectInfo& info) { m_objectInfo = info; }
    ObjectInfo objectInfo() const { return m_objectInfo; }

    // The USB command container (type 1) of this request. More than five parameters
    // are cut to five. Empty when the buffer cannot be allocated.
    CByteArray makeCommandBuffer(uint32_t transactionId) const;
    // The USB data container (type 2) around m_outData. Empty when the buffer cannot be
    // allocated or the payload does not fit the 32-bit length field.
    CByteArray makeDataBuffer(uint32_t transactionId) const;

    // Reads a USB response container into m_retCode. A buffer that is too short or of
    // another container type leaves m_retCode as it is and returns false.
    bool readResponseBuffer(const void* data, size_t size);

    // The result code of an answer: 0 for OK, -12 for busy, -16 for 0xFFF0, -19 for an
    // answer that never came (PTP_RC_TIMEOUT), -1 otherwise.
    static int resultFromResponse(uint16_t retCode);

    // A transaction that is not completed by its transport: a stand-in carrying the same
    // request and completion, answered with `retCode` and no data. The original is marked
    // abandoned so that an answer arriving for it later is dropped.
    std::shared_ptr<CPtpTransaction> makeUnanswered(uint16_t retCode);

    // Set by a completion that received an answer it could not use (a dataset cut short or
    // malformed): the command that issued the transaction then ends with an error although
    // the camera answered OK.
    void setDatasetError() { m_datasetError = true; }
    bool datasetError() const { return m_datasetError; }
    // The result of the transaction for the command that issued it: the answer's result,
    // or -5 when the answer was OK but its dataset could not be read.
    int result() const;

    uint16_t m_code;
    uint32_t m_params[5];
    uint8_t m_numParams;
    CByteArray m_inData;
    CByteArray m_outData;
    uint16_t m_retCode = 0;
    ObjectInfo m_objectInfo;
    CCallback<std::shared_ptr<CPtpTransaction>> m_callback;
    void* m_context = nullptr;
    // Set by the device when the transaction has been completed (its answer handled, or
    // given up on); a second delivery of the same transaction is then ignored.
    bool m_completed = false;
    // Set when the issuer gave up waiting (time-out, refused send); the transport may
    // still hold it and may still deliver it, and that late answer is dropped.
    bool m_abandoned = false;
    // Set when the request was sent again in a session opened after the camera had dropped
    // its own; "Session Not Open" to it then means that the camera keeps no session.
    bool m_sentInNewSession = false;

private:
    bool m_datasetError = false;
};

// Header of a USB container, as read from the wire.
struct PtpUsbContainerHeader
{
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t code = 0;
    uint32_t transactionId = 0;
};

// Reads the 12-byte USB container header. False when fewer than 12 bytes are there or
// the length field is below 12 or beyond `size` (a container that claims more bytes than
// were received).
bool readPtpUsbContainerHeader(const void* data, size_t size, PtpUsbContainerHeader& header);
