// Feeds arbitrary bytes to the USB transport's protocol as what a camera sends: the input is
// the bulk-in pipe, cut into transfers at the sizes its first bytes name, read the way a
// transaction reads its answer; the same bytes also go through the interrupt-event reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cptptransaction.h"
#include "transports/cptptransportusbprotocol.h"

namespace {

class BytesPipe : public IPtpUsbIo
{
public:
    // The next input: the pipe is made once and reused, like the protocol that reads it.
    void feed(const uint8_t* data, size_t size)
    {
        m_data = data;
        m_size = size;
        m_pos = 0;
    }

    PtpUsbStatus bulkOut(const uint8_t*, size_t size, size_t& transferred, unsigned) override
    {
        transferred = size;
        return PtpUsbStatus::ok;
    }

    PtpUsbStatus bulkIn(uint8_t* data, size_t size, size_t& transferred, unsigned) override
    {
        transferred = 0;
        if (m_pos >= m_size) {
            return PtpUsbStatus::timeout;
        }
        // Each transfer's length comes from one input byte (times 16), so short packets,
        // zero-length packets and long transfers all occur.
        const size_t want = size_t(m_data[m_pos++]) * 16;
        const size_t n = std::min({want, size, m_size - m_pos});
        std::memcpy(data, m_data + m_pos, n);
        m_pos += n;
        transferred = n;
        return PtpUsbStatus::ok;
    }

    PtpUsbStatus interruptIn(uint8_t*, size_t, size_t& transferred, unsigned) override
    {
        transferred = 0;
        return PtpUsbStatus::timeout;
    }

    size_t bulkPacketSize() const override { return 512; }
    size_t interruptPacketSize() const override { return 64; }
    bool hasInterruptEndpoint() const override { return false; }
    void cancelAll() override {}

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One protocol for the whole run, as a transport keeps one for its session: making it
    // anew (and its transfer buffer of 1 MiB) for each input took most of the time.
    static BytesPipe pipe;
    static CPtpUsbProtocol protocol(pipe);
    static const bool shortTimeouts = (protocol.setTimeoutMs(1), true);
    (void)shortTimeouts;
    pipe.feed(data, size);
    CPtpTransaction request(0x1009, 1, 1);
    PtpUsbAnswer answer = protocol.transact(request);
    if (answer.hasData) {
        volatile size_t n = answer.inData.getSize();
        (void)n;
    }
    PtpUsbEvent event;
    CPtpUsbProtocol::parseEvent(data, size, event);
    return 0;
}
