#include "steppers/crailexchange.h"

#include "core/logger.h"

CRailLine::~CRailLine() = default;

namespace railexchange {

namespace {

// Awaits the bytes still owed and drops them. False while some are still to come: the
// request must not go out, or their reply would be read as its own.
bool awaitOwed(CRailLine& line, CRailLinkSync& sync, const char* who, Result& result)
{
    std::vector<uint8_t> late(sync.owedBytes);
    const int got = line.read(late.data(), late.size());
    if (got < 0) {
        result.outcome = Outcome::Failed;
        return false;
    }
    sync.owedBytes -= size_t(got);
    if (sync.owedBytes == 0) {
        Logger() << who << ": a late reply to an earlier request dropped";
        sync.heldBack = 0;
        return true;
    }
    if (++sync.heldBack >= kMaxHeldBack) {
        sync.lost = true;
        Logger() << who << ": the reply to an earlier request never came; the link is lost";
        result.outcome = Outcome::Lost;
        return false;
    }
    Logger() << who << ": the reply to an earlier request has not come; the request is not sent";
    result.outcome = Outcome::HeldBack;
    return false;
}

} // namespace

Result exchange(CRailLine& line, CRailLinkSync& sync, const uint8_t* request, size_t requestSize, size_t replySize,
                const AnswersAnother& answersAnother, const char* who)
{
    Result result;
    if (sync.lost) {
        result.outcome = Outcome::Lost;
        return result;
    }
    if (sync.owedBytes > 0 && !awaitOwed(line, sync, who, result)) {
        return result;
    }
    if (sync.outOfStep) {
        // The rest of the reply that was due, and anything after it, comes within the time-out.
        std::vector<uint8_t> rest(kResyncBytes);
        const int got = line.read(rest.data(), rest.size());
        if (got < 0) {
            return result;
        }
        sync.outOfStep = false;
        Logger() << who << ": back in step after dropping" << got << "bytes";
    }
    // Nothing is owed: whatever came in unread is no reply to anything asked.
    if (!line.discardInput()) {
        Logger() << who << ": failed to drop the unread input";
        return result;
    }
    if (!line.write(request, requestSize)) {
        Logger() << who << ": failed to write the request";
        return result;
    }
    result.reply.resize(replySize);
    const int got = line.read(result.reply.data(), replySize);
    if (got < 0) {
        Logger() << who << ": failed to read the reply";
        result.reply.clear();
        return result;
    }
    if (size_t(got) < replySize) {
        sync.owedBytes = replySize - size_t(got);
        Logger() << who << ": the reply did not come in time:" << got << "of" << int(replySize) << "bytes";
        result.reply.resize(size_t(got));
        result.outcome = Outcome::TimedOut;
        return result;
    }
    if (answersAnother && answersAnother(result.reply.data(), result.reply.size())) {
        // A reply more than was owed: this request's own may still follow it.
        sync.outOfStep = true;
        Logger() << who << ": a reply to another request dropped";
        result.reply.clear();
        result.outcome = Outcome::OtherReply;
        return result;
    }
    result.outcome = Outcome::Answered;
    return result;
}

} // namespace railexchange
