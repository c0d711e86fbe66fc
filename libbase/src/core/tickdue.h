#pragma once
// When the core tick's next pass is due while nothing is busy: the driver's beat reaches the
// soonest duty noted (the USB list's look, the serial ports' fallback look, an open camera's
// polls, a command's time-out or the pause before its retry), at most every
// kLongestIdleBeatMs and at least kBeatMs apart, rather than beating at a fixed pace that
// finds nothing to do.

#include <chrono>

namespace coretickpace {

// The longest beat while nothing is busy; the shortest is the busy one, kBeatMs
// (core/tickpace.h): a duty due sooner than that waits for it.
constexpr int kLongestIdleBeatMs = 2000;

// Tick thread: something that counts tick time without being busy (a periodic look, an
// open camera's polls, a command awaiting its answer or its pause) needs a pass within `ms`
// from `now`. A pass that still waits after it notes again. A duty due now (`ms` of 0 or
// less) or noted earlier and overdue gets the next beat at the full pace.
void noteDueWithin(float ms, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Tick thread: a duty of our own that may wait (the USB list's look, the serial ports'
// fallback look) is due within `ms` and may wait `mayWaitMs` longer for a pass that comes
// anyway (a camera's poll): the beat reaches a time noted by noteDueWithin within that
// window, else the window's start, so a duty that may wait costs no wake of its own when
// another falls near it, and comes at its time when none does. The duty runs in the first
// pass at or after its time, as it always does.
// How long such a look waits at most: a connected camera's event poll comes every half
// second.
constexpr float kLookMayWaitMs = 500.0f;
void noteDueWindow(float ms, float mayWaitMs, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The driver, after a beat while nothing is busy: the beat that reaches the soonest time
// noted, between kBeatMs and kLongestIdleBeatMs: kBeatMs for a time reached or passed, the
// longest when nothing is noted.
int idleBeatMs(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The driver's next beat after a beat: kBeatMs when anything noted itself busy in it,
// else idleBeatMs(now). Takes the times noted: what still waits notes itself again in the
// next beat's pass, and what no longer waits (a command whose answer came) leaves no
// earlier beat behind.
int nextBeatMs(bool busy, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The driver, before another pass of the same beat: the times noted so far are dropped,
// since every duty that still waits notes itself again in that pass; a time an earlier pass
// noted (a command whose answer has come since) would hold a beat nothing needs.
void dropDueNotes();

// A window host keeps a due time of its own, apart from the core's. On the hosts' thread,
// from a host's tick: something that counts the host's tick time without being busy (a
// button's repeat, a spinning indicator's next frame, a click waiting to be told from a
// double click, a highlight that ends) needs the host's next beat within `ms` from `now`.
// Noted again by every tick while it waits; a time reached or passed is due at once.
void noteHostDueWithin(float ms, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// A host's driver, after its beat: kBeatMs when anything of the hosts was busy in it, else
// the beat that reaches the soonest time noted, between kBeatMs and kHostIdleBeatMs
// (core/tickpace.h), the longest when nothing is noted. Takes the times noted.
int nextHostBeatMs(bool busy, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace coretickpace
