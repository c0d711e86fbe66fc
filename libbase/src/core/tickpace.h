#pragma once
// The pace of the core tick between the beats of its 10 ms timer, and the one set of rules
// by which the program's waiting loops are woken.
//
// One pass of the tick sends at most one PTP command per device. While something counts
// every beat of the tick (a command about to go out, a running program, live view) the
// timer beats at the full pace. Otherwise it beats when the soonest thing noted due falls
// due (core/tickdue.h): a command awaiting its answer at its time-out or within the slow
// beat, a pause when it ends, the next poll of a camera; every beat in between would find
// nothing to do. Work for the tick never waits for that slower beat:
//
//  - From another thread, or from the driver's thread between beats (an answer, an event, a
//    click, a queued call): wake() calls the driver's waker, at most once until its next
//    beat begins, and the driver runs a beat at once.
//  - From inside a beat, on the driver's thread, work whose owner has already had its turn
//    in the running pass gets another pass of the same beat at once: a pass that completed
//    a command whose successor needs no wait (requestPass), a list of commands or a
//    program's step queued (workQueued), a call queued for a queue that this beat has
//    already drained (callQueued). Work whose owner still comes later in the pass is seen
//    there. Live-view frames keep the clock's pace. At most kMaxPassesPerBeat passes run in
//    a beat, so the event loop always gets its turn.
//  - A window's host has a driver of its own with the same waking rule (CTickWake, posted
//    to its thread); the core's driver is one such CTickWake too. A host keeps its own
//    pace: its animations, effects and balloons note the hosts busy (noteHostBusy), its
//    timers note when they fall due (noteHostDueWithin), and neither pace follows the
//    other's notes. Work for a host from outside its tick wakes it: a busy note (an
//    animation the core's work starts) wakes every host, a call queued for a queue a host
//    drains wakes that host (hostCallQueued), as the core's queues wake the core.
//  - A thread that serves sockets (CSocketSelect::selectUntilReadyOrWoken) sleeps in poll
//    until a socket is ready or the select must watch something new: a list changed, a
//    descriptor closed or replaced, or a send that could not take everything cleared the
//    socket's write flag, so that the select watches for room again. A send that took all
//    its bytes leaves the flag set and wakes nobody.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CTickWake;

namespace coretickpace {

// Tick thread: a command ended in this pass and the next step can start without waiting.
void requestPass();
// The tick's driver, after a pass: whether another pass should run at once. Clears the
// request.
bool takePassRequest();

// Any thread: something is ready for the tick thread (an answer, an event, new work).
// Calls the driver's waker, at most once until the driver's next beat has begun. On the
// driver's thread inside a beat it does nothing: the beat's own passes see the work.
void wake();
// The beat running on this thread: a number no earlier beat had; 0 outside a beat.
uint64_t currentBeat();
// The pass running on this thread: a number no earlier pass had; 0 outside a beat.
uint64_t currentPass();
// Any thread: a call was queued for a queue whose owner drains it in the driver's passes;
// `drainedInBeat` is the currentBeat() of the queue's last drain. On the driver's thread
// inside that same beat the pass has gone past the drain: another pass runs at once, or
// the call would wait for the next beat of the clock (up to two seconds while idle).
// Elsewhere it wakes the driver as wake() does.
void callQueued(uint64_t drainedInBeat);
// Any thread: new work whose first step can go out at once (a list of commands queued, a
// program's awaited answer in). Inside the driver's beat, on its thread, another pass runs
// at once: the pass that queued it may already have given the work's owner its turn, and
// the next beat of the clock would be a wait the work does not need. Elsewhere it wakes
// the driver as wake() does.
void workQueued();
// The driver's way to be woken (the program posts a call to its GUI thread); empty: none.
// The waker runs on the thread that calls wake() and must not block.
void setWaker(std::function<void()> waker);
// The driver begins and ends a beat (its run of passes) on its thread: a wake() after the
// beat began calls the waker again.
void beginBeat();
void endBeat();
// For a driver without an event loop: waits until woken or `until`, whichever comes
// first; true when woken. Consumes the wake.
bool waitForWake(std::chrono::steady_clock::time_point until);

// Tick thread: something in this pass counts every beat of the tick (a command about to go
// out, a running program, a series waiting for its next step): the next beat comes at the
// full pace. Work that only waits until a time notes it due instead (core/tickdue.h).
void noteBusy();
// The driver, after a beat: whether anything noted itself busy since the last call.
// Clears the note.
bool takeBusy();

// A window host's thread: something its tick runs counts every beat (an animation, an
// effect, a shown balloon, a picture on its way to the screen), noted by its tick and by
// whatever starts it: the hosts' next beat comes at the full pace. Noted outside a host's
// tick (an animation the core's work starts), it also wakes every host, which may sleep
// until its slow beat. The core's driver does not follow it.
void noteHostBusy();
// A host's driver, after its beat: whether anything noted the hosts busy since `seen`,
// which it then moves on. Each host keeps its own `seen`.
bool hostBusySince(uint64_t& seen);

// The window hosts' wakes, so that work for a host noted outside its tick reaches it at
// once: a host adds its wake as it starts and removes it as it goes.
void addHost(const std::shared_ptr<CTickWake>& wake);
void removeHost(const CTickWake* wake);
// A host's tick on this thread, for the scope's life (nested ones hand the outer back).
class HostBeat
{
public:
    explicit HostBeat(const std::shared_ptr<CTickWake>& wake);
    ~HostBeat();
    HostBeat(const HostBeat&) = delete;
    HostBeat& operator=(const HostBeat&) = delete;

private:
    const std::shared_ptr<CTickWake>* m_outer;
};
// The host ticking on this thread; empty outside a host's tick.
std::shared_ptr<CTickWake> currentHost();
// Any thread: wakes every host but the one ticking on this thread.
void wakeHosts();
// Any thread: a call was queued for a queue last drained in `host`'s tick. In that host's
// own tick on this thread its next beat comes at the full pace (the drain may have passed);
// anywhere else the host is woken.
void hostCallQueued(const std::shared_ptr<CTickWake>& host);

// The timer's beat while anything is busy, and the longest a command awaiting its answer
// (or anything else noted due within a quarter second) lets the core's beat grow.
constexpr int kBeatMs = 10;
constexpr int kIdleBeatMs = 250;
// The longest beat of a window host while nothing of its own is busy or due
// (noteHostDueWithin, core/tickdue.h).
constexpr int kHostIdleBeatMs = 2000;

// How many passes in a row the driver runs within one beat at most: a chain of commands
// that each end at once still leaves the event loop its turn.
constexpr int kMaxPassesPerBeat = 32;

// One beat on the driver's thread: `pass` runs, and runs again at once while a pass asked
// for another (at most kMaxPassesPerBeat in all). A request left from before the beat
// does not count. Returns the passes run.
int runBeat(const std::function<void()>& pass);

// Counters for tests: passes requested and wakes received since the process started.
uint64_t passesRequested();
uint64_t wakesReceived();

} // namespace coretickpace
