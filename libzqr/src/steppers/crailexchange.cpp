#include "steppers/crailexchange.h"

#include <chrono>

#include "core/logger.h"

CRailLine::~CRailLine() = default;

namespace railexchange {

Failure failureOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered:
        return Failure::None;
    case Outcome::Gone:
    case Outcome::Failed:
        return Failure::Lost;
    default:
        return Failure::NotAnswering;
    }
}

const char* nameOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered:
        return "answered";
    case Outcome::Failed:
        return "the line failed";
    case Outcome::TimedOut:
        return "timed out";
    case Outcome::HeldBack:
        return "held back, the link is out of step";
    case Outcome::Lost:
        return "the link is lost, the controller silent";
    case Outcome::Gone:
        return "the link is lost, its line failed";
    case Outcome::OtherReply:
        return "another request's reply";
    }
    return "?";
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads one whole reply, its length told by its own bytes, within one time-out. A read that
// brings fewer bytes than asked for has waited out the time that was left.
Outcome readFrame(CRailLine& line, const FrameSize& frameSize, std::vector<uint8_t>& frame)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(line.timeoutMs());
    frame.clear();
    size_t need = frameSize(frame.data(), 0);
    while (frame.size() < need) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const size_t have = frame.size();
        frame.resize(need);
        const int got = left > 0 ? line.read(frame.data() + have, need - have, int(left)) : 0;
        if (got < 0) {
            return Outcome::Failed;
        }
        frame.resize(have + size_t(got));
        if (frame.size() < need) {
            return Outcome::TimedOut;
        }
        need = frameSize(frame.data(), frame.size());
        if (need == 0) {
            return Outcome::OtherReply;
        }
    }
    return Outcome::Answered;
}

// The request out and its reply in; anything but a whole reply to it, alone on the line,
// leaves the link out of step.
Outcome transact(CRailLine& line, const Request& request, std::vector<uint8_t>& reply, const CString& who)
{
    // The line is in step: whatever came in unread answers nothing asked.
    if (!line.discardInput()) {
        Logger() << who << ": failed to drop the unread input";
        return Outcome::Failed;
    }
    if (!line.write(request.bytes, request.size)) {
        Logger() << who << ": failed to write the request";
        return Outcome::Failed;
    }
    const Outcome read = readFrame(line, request.frameSize, reply);
    if (read == Outcome::Failed) {
        Logger() << who << ": failed to read the reply";
        return read;
    }
    if (read == Outcome::TimedOut) {
        Logger() << who << ": the reply did not come in time:" << int(reply.size()) << "bytes";
        return read;
    }
    if (read == Outcome::OtherReply) {
        Logger() << who << ": a malformed reply dropped";
        return read;
    }
    if (request.answersAnother && request.answersAnother(reply.data(), reply.size())) {
        Logger() << who << ": a reply to another request dropped";
        return Outcome::OtherReply;
    }
    uint8_t extra = 0;
    const int more = line.read(&extra, 1, kSettleMs);
    if (more < 0) {
        Logger() << who << ": failed to read the reply";
        return Outcome::Failed;
    }
    if (more > 0) {
        // Two replies where one was due: the one read may be a copy of an earlier one.
        Logger() << who << ": more than one reply came; the reply is not taken";
        return Outcome::OtherReply;
    }
    return Outcome::Answered;
}

// Waits until the line has been silent for one time-out, dropping what comes meanwhile:
// Answered once quiet, Failed when the line failed, OtherReply when it does not go quiet.
Outcome awaitQuietLine(CRailLine& line, const CString& who)
{
    uint8_t drop[64];
    size_t dropped = 0;
    for (;;) {
        const int got = line.read(drop, sizeof(drop), line.timeoutMs());
        if (got < 0) {
            return Outcome::Failed;
        }
        if (got == 0) {
            if (dropped > 0) {
                Logger() << who << ": dropped" << int(dropped) << "bytes out of step";
            }
            return Outcome::Answered;
        }
        dropped += size_t(got);
        if (dropped > kResyncBytes) {
            Logger() << who << ": the line does not go quiet";
            return Outcome::OtherReply;
        }
    }
}

Outcome resynchronise(CRailLine& line, CRailLinkSync& sync, const Request& resync, const CString& who)
{
    std::vector<uint8_t> reply;
    Outcome outcome = awaitQuietLine(line, who);
    if (outcome == Outcome::Answered) {
        outcome = transact(line, resync, reply, who);
    }
    if (outcome == Outcome::Answered) {
        Logger() << who << ": back in step";
        sync.outOfStep = false;
        sync.failedResyncs = 0;
        return outcome;
    }
    sync.lineFailed = outcome == Outcome::Failed;
    if (++sync.failedResyncs >= kMaxFailedResyncs) {
        sync.lost = true;
        Logger() << who << ": the controller does not answer in step; the link is lost";
        return sync.lineFailed ? Outcome::Gone : Outcome::Lost;
    }
    Logger() << who << ": the link is out of step; the request is not sent";
    // A line that fails says so; one that is silent or garbled holds the request back.
    return outcome == Outcome::Failed ? outcome : Outcome::HeldBack;
}

} // namespace

Result exchange(CRailLine& line, CRailLinkSync& sync, const Request& request, const Request& resync,
                const CString& who)
{
    Result result;
    if (sync.lost) {
        result.outcome = sync.lineFailed ? Outcome::Gone : Outcome::Lost;
        return result;
    }
    if (sync.outOfStep) {
        result.outcome = resynchronise(line, sync, resync, who);
        if (result.outcome != Outcome::Answered) {
            return result;
        }
    }
    result.outcome = transact(line, request, result.reply, who);
    sync.lineFailed = result.outcome == Outcome::Failed;
    if (result.outcome != Outcome::Answered) {
        sync.outOfStep = true;
        result.reply.clear();
    }
    return result;
}

} // namespace railexchange
