#pragma once
// One request and its reply over a rail's link, with the reply matched to the request it
// answers. A rail's controller answers its requests in order, one reply each; a reply that
// did not come whole, came twice, came for another request or could not be read leaves the
// line out of step: what comes next is not known to be the next request's. Such a link first
// waits for a quiet line, then asks a query whose answer it can tell from any other; only
// when that answer comes, whole and alone, does the next request go out. A link whose
// queries go unanswered a few times in a row is lost until it is reset (close and init).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CString;

// The bytes of one kind of link (an FTDI chip, a serial port).
class CRailLine
{
public:
    virtual ~CRailLine();
    // Drops what has come in and was not read; false when the line failed.
    virtual bool discardInput() = 0;
    // Whether all `size` bytes went out.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // Up to `size` bytes, waiting at most `timeoutMs` for them all; -1 when the line failed.
    virtual int read(uint8_t* data, size_t size, int timeoutMs) = 0;
    // The bound on one reply.
    virtual int timeoutMs() const = 0;
};

// What a link knows of its line. Guarded by the I/O lock of the transport that carries the
// link's exchanges.
struct CRailLinkSync
{
    // What is on the line is not known to be the next request's reply: the link resynchronises
    // before its next request goes out.
    bool outOfStep = false;
    // Resynchronisations in a row that failed.
    int failedResyncs = 0;
    // Resynchronisation failed too often: every exchange fails at once until the rail is
    // closed and initialised again.
    bool lost = false;
    // The last try failed on the line itself (a device gone, an I/O error) rather than on a
    // controller that stayed silent or out of step.
    bool lineFailed = false;

    // The rail starts again (its init): a lost link is resynchronised before its first
    // request, with a full count of tries.
    void reset()
    {
        outOfStep = outOfStep || lost;
        failedResyncs = 0;
        lost = false;
        lineFailed = false;
    }
};

namespace railexchange {

// Resynchronisations in a row that may fail before the link counts as lost. Each costs at
// most two time-outs of a silent line, so a controller that never answers again is declared
// lost within about six time-outs of its first miss.
constexpr int kMaxFailedResyncs = 3;
// The most bytes dropped while waiting for a quiet line; a line that keeps talking beyond
// this is not one the link can get back in step with.
constexpr size_t kResyncBytes = 256;
// How long the line must stay silent after a whole reply for the reply to count as this
// request's: a copy of an earlier reply read in its place is followed at once by the real one.
constexpr int kSettleMs = 15;

enum class Outcome
{
    Answered,   // the whole reply to this request, and nothing after it
    Failed,     // the line failed (a write, a read, a purge); what it carried is not known
    TimedOut,   // the reply did not come whole within the time-out
    HeldBack,   // the link is out of step and could not be resynchronised: nothing was sent
                // (a line that failed meanwhile gives Failed)
    Lost,       // resynchronisation failed too often on a line that is there: nothing was sent
    Gone,       // resynchronisation failed too often, the line itself failing: nothing was sent
    OtherReply, // another request's reply, a malformed one, or more than one reply came
};

// Whether the link is lost until the rail is reset: no request goes out any more.
inline bool linkLost(Outcome outcome)
{
    return outcome == Outcome::Lost || outcome == Outcome::Gone;
}

// What the user is told of an outcome that is not an answer.
enum class Failure
{
    None,         // answered
    NotAnswering, // the line is there, but the controller did not answer in step (a link
                  // given up on a silent controller too)
    Lost,         // the line failed: the device is gone (unplugged, its node removed, an I/O error)
};
Failure failureOf(Outcome outcome);
const char* nameOf(Outcome outcome);

struct Result
{
    Outcome outcome = Outcome::Failed;
    // The reply's bytes when answered.
    std::vector<uint8_t> reply;
    bool answered() const { return outcome == Outcome::Answered; }
};

// The length of a whole reply told by its first `have` bytes (at least `have`; more while
// those bytes do not tell it yet), or 0 when they cannot begin a reply.
using FrameSize = std::function<size_t(const uint8_t* bytes, size_t have)>;
// Whether a whole reply is a well-formed reply to another request than this one's.
using AnswersAnother = std::function<bool(const uint8_t* reply, size_t size)>;

struct Request
{
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    FrameSize frameSize;
    AnswersAnother answersAnother;
};

// One exchange. A link out of step is resynchronised first with `resync`, a read-only query
// whose reply `resync.answersAnother` tells from every other; then what came in unread is
// dropped, the request goes out and its reply is read, within the line's time-out, and must
// be followed by a quiet line. `who` starts each log line.
Result exchange(CRailLine& line, CRailLinkSync& sync, const Request& request, const Request& resync,
                const CString& who);

} // namespace railexchange
