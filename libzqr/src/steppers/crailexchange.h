#pragma once
// One request and its reply over a rail's link, with the reply matched to the request it
// answers. A rail's controller answers its requests in order, one reply each, so the bytes
// of a reply that came after its request timed out are still owed and come ahead of any
// later reply: a link that owes them sends nothing until they have come, and drops them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The bytes of one kind of link (an FTDI chip, a serial port).
class CRailLine
{
public:
    virtual ~CRailLine();
    // Drops what has come in and was not read; false when the line failed.
    virtual bool discardInput() = 0;
    // Whether all `size` bytes went out.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // Up to `size` bytes, waiting at most the link's time-out for them; -1 when the line
    // failed.
    virtual int read(uint8_t* data, size_t size) = 0;
};

// What a link knows of the replies it is still owed. Guarded by the I/O lock of the
// transport that carries the link's exchanges.
struct CRailLinkSync
{
    // Bytes of replies to requests that timed out: the next bytes on the line are theirs.
    size_t owedBytes = 0;
    // Requests in a row held back because those bytes had not come.
    int heldBack = 0;
    // A reply to another request came where this link's own was due: where its own reply
    // ends is not known, so the next exchange first drops all that comes for one time-out.
    bool outOfStep = false;
    // Out of step for good: every exchange fails at once, so the rail reports its link lost.
    bool lost = false;
};

namespace railexchange {

// Requests held back in a row, each after one time-out's wait for the bytes still owed,
// after which the link counts as lost: its controller answers no more, or not in order.
constexpr int kMaxHeldBack = 3;
// The most bytes dropped at once while a link out of step waits for its line to go quiet.
constexpr size_t kResyncBytes = 256;

enum class Outcome
{
    Answered,   // the whole reply to this request
    Failed,     // the line failed, or the request could not be written
    TimedOut,   // the reply did not come whole within the time-out; its rest is owed
    HeldBack,   // an earlier reply is still owed: this request was not sent
    Lost,       // the link is out of step for good: nothing was sent
    OtherReply, // a reply to another request came instead, and was dropped
};

struct Result
{
    Outcome outcome = Outcome::Failed;
    // The reply's bytes when answered; what came of it when it timed out.
    std::vector<uint8_t> reply;
    bool answered() const { return outcome == Outcome::Answered; }
};

// Whether a whole reply is a well-formed reply to another request than this one's.
using AnswersAnother = std::function<bool(const uint8_t* reply, size_t size)>;

// One exchange: the bytes still owed are awaited (and dropped) first, and a link out of
// step drops what comes for one time-out; then what came in unread is dropped, the request
// goes out and the reply of `replySize` bytes is read, each within the line's time-out.
// `who` starts each log line.
Result exchange(CRailLine& line, CRailLinkSync& sync, const uint8_t* request, size_t requestSize, size_t replySize,
                const AnswersAnother& answersAnother, const char* who);

} // namespace railexchange
