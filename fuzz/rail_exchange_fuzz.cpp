// Runs rail exchanges against a controller model on a line with a clock of its own, both
// speaking TMCL or the StackShot frames. The controller answers its requests in order and
// within a few milliseconds, each reply naming the request it answers; the input makes single
// replies go missing, come short, twice, late, in pieces or behind stray bytes, and reads
// fail, one fault at a time: a reply goes wrong only once the line has delivered what an
// earlier fault left on it (two at once, a copy of one reply arriving in place of the next
// one's missing reply to the same instruction, cannot be told from that reply by any link).
// The check: no exchange ever hands over another request's reply as its own, and a lost link
// sends nothing.
#include "steppers/crailexchange.h"
#include "steppers/ftdi/cstackshotframe.h"
#include "steppers/transport/ctmclframe.h"
#include "text/cstring.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

// The fuzz input, read a byte at a time; zeros once it is used up.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
    bool more() const { return m_at < m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

constexpr int kTimeoutMs = 200;
// The controller's own time to answer; the link's quiet check after a reply relies on it
// being shorter than that check.
constexpr uint64_t kMaxLatencyMs = uint64_t(railexchange::kSettleMs) - 5;

class ModelLine : public CRailLine
{
public:
    ModelLine(Input& input, bool stackshot) : m_input(input), m_stackshot(stackshot) {}

    bool discardInput() override
    {
        while (!m_line.empty() && m_line.front().at <= m_now) {
            m_line.pop_front();
        }
        return true;
    }
    bool write(const uint8_t* data, size_t size) override
    {
        m_written.emplace_back(data, data + size);
        schedule(answer(data, size, uint32_t(m_written.size())));
        return true;
    }
    int read(uint8_t* data, size_t size, int timeoutMs) override
    {
        if (m_failingReads > 0) {
            --m_failingReads;
            return -1;
        }
        const uint64_t deadline = m_now + uint64_t(std::max(timeoutMs, 0));
        size_t n = 0;
        uint64_t last = m_now;
        while (n < size && !m_line.empty() && m_line.front().at <= deadline) {
            data[n++] = m_line.front().value;
            last = std::max(last, m_line.front().at);
            m_line.pop_front();
        }
        m_now = n < size ? deadline : last;
        return int(n);
    }
    int timeoutMs() const override { return kTimeoutMs; }

    size_t writes() const { return m_written.size(); }
    // The number the reply names (the request it answers), and whether it echoes `request`.
    bool answers(const std::vector<uint8_t>& reply, const std::vector<uint8_t>& request, uint32_t number) const
    {
        if (m_stackshot) {
            return reply.size() == 10 && reply[1] == request[1] && reply[2] == request[2] && numberIn(reply, 5) == number;
        }
        return reply.size() == 9 && reply[3] == request[1] && numberIn(reply, 4) == number;
    }

private:
    struct Byte
    {
        uint8_t value;
        uint64_t at;
    };

    static uint32_t numberIn(const std::vector<uint8_t>& bytes, size_t at)
    {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
               uint32_t(bytes[at + 3]);
    }

    // The controller's reply to a request, naming it by its number.
    std::vector<uint8_t> answer(const uint8_t* data, size_t size, uint32_t number) const
    {
        const uint8_t n[4] = {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number)};
        if (m_stackshot) {
            if (size < 6) {
                return {};
            }
            return {0xAA, data[1], data[2], 0x02, 4, n[0], n[1], n[2], n[3], 0x00};
        }
        if (size != tmcl::kFrameSize) {
            return {};
        }
        std::vector<uint8_t> reply = {2, data[0], tmcl::kStatusOk, data[1], n[0], n[1], n[2], n[3], 0};
        reply[8] = tmcl::checksum(reply.data(), 8);
        return reply;
    }

    // Puts a reply on the line behind what is already on its way, as the input has it go wrong.
    void schedule(std::vector<uint8_t> reply)
    {
        const bool clear = m_lastAt <= m_now && m_failingReads == 0;
        const uint8_t fault = clear ? m_input.next() % 8 : 0;
        const uint8_t amount = m_input.next();
        uint64_t at = std::max(m_now + m_input.next() % (kMaxLatencyMs + 1), m_lastAt);
        uint64_t gap = 0;
        std::vector<uint8_t> copy;
        switch (fault) {
        case 1: // missing
            reply.clear();
            break;
        case 2: // short
            reply.resize(reply.empty() ? 0 : amount % reply.size());
            break;
        case 3: // doubled, the copy some time after
            copy = reply;
            break;
        case 4: // late, up to a few time-outs
            at += uint64_t(amount) * 4;
            break;
        case 5: // the next read fails
            m_failingReads = 1;
            break;
        case 6: // in pieces
            gap = amount % 8;
            break;
        case 7: { // stray bytes ahead of it
            std::vector<uint8_t> stray(amount % 12);
            for (uint8_t& b : stray) {
                b = m_input.next();
            }
            reply.insert(reply.begin(), stray.begin(), stray.end());
            break;
        }
        default:
            break;
        }
        for (const uint8_t b : reply) {
            m_line.push_back({b, at});
            m_lastAt = at;
            at += gap;
        }
        if (!copy.empty()) {
            at += uint64_t(m_input.next()) * 2;
            for (const uint8_t b : copy) {
                m_line.push_back({b, at});
                m_lastAt = at;
            }
        }
    }

    Input& m_input;
    bool m_stackshot;
    std::deque<Byte> m_line;
    uint64_t m_now = 0;
    uint64_t m_lastAt = 0;
    int m_failingReads = 0;
    std::vector<std::vector<uint8_t>> m_written;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const bool stackshot = input.next() & 1;
    ModelLine line(input, stackshot);
    CRailLinkSync sync;
    const railexchange::Request& resync = stackshot ? stackshot::resyncRequest() : tmcl::resyncRequest();
    for (int exchanges = 0; input.more() && exchanges < 64; ++exchanges) {
        const uint8_t pick = input.next();
        if (pick == 0xFF) {
            // The rail closed and initialised again.
            sync.reset();
            continue;
        }
        std::vector<uint8_t> request;
        uint8_t code = 0;
        railexchange::Request r;
        if (stackshot) {
            const unsigned int commands[] = {0x1000, 0x1004, 0x1005, 0x108B};
            const unsigned int command = commands[pick % 4];
            const CByteArray frame = stackshot::buildRequest(command, 1, CByteArray());
            request.assign(static_cast<const uint8_t*>(frame.getData()),
                           static_cast<const uint8_t*>(frame.getData()) + frame.getSize());
            r.frameSize = &stackshot::frameSize;
            r.answersAnother = [command](const uint8_t* bytes, size_t n) {
                return stackshot::answersAnother(bytes, n, command);
            };
        } else {
            const uint8_t instructions[] = {4, 5, 6, 8};
            code = instructions[pick % 4];
            const CByteArray frame = tmcl::composeCommand(code, pick, 0, 0, 1);
            request.assign(static_cast<const uint8_t*>(frame.getData()),
                           static_cast<const uint8_t*>(frame.getData()) + frame.getSize());
            r.frameSize = &tmcl::frameSize;
            r.answersAnother = [code](const uint8_t* bytes, size_t n) {
                const tmcl::Reply parsed = tmcl::parseReply(bytes, n, 1);
                return (parsed.status == 0 && !parsed.ok) || tmcl::answersAnother(bytes, n, code);
            };
        }
        r.bytes = request.data();
        r.size = request.size();
        const bool wasLost = sync.lost;
        const size_t writesBefore = line.writes();
        const railexchange::Result result = railexchange::exchange(line, sync, r, resync, "fuzz");
        if (wasLost && line.writes() != writesBefore) {
            __builtin_trap(); // a lost link wrote
        }
        if (result.answered() && !line.answers(result.reply, request, uint32_t(line.writes()))) {
            __builtin_trap(); // another request's reply taken for this one's
        }
    }
    return 0;
}
