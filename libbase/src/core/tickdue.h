#pragma once
// When the core tick's next pass is due while nothing is busy: the driver's slow beat
// reaches the soonest periodic duty noted (the USB list's look, the serial ports' fallback
// look, an open camera's polls), at most every kLongestIdleBeatMs, rather than beating at a
// fixed quarter second that finds nothing to do.

#include <chrono>

namespace coretickpace {

// The longest beat while nothing is busy; the shortest is kIdleBeatMs (core/tickpace.h).
constexpr int kLongestIdleBeatMs = 2000;

// Tick thread: something that counts tick time without being busy (a periodic look, an
// open camera's polls, a retry) needs a pass within `ms` from `now`. A pass that still
// waits after it notes again; a time that has passed counts for nothing.
void noteDueWithin(float ms, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The driver, after a beat while nothing is busy: the beat that reaches the soonest time
// noted, between kIdleBeatMs and kLongestIdleBeatMs; the longest when none is ahead.
int idleBeatMs(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace coretickpace
