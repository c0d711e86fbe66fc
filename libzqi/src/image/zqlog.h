#pragma once
// The image library's log stream. Every line written to it goes to the program's log.
// A writer calls ZQLog(true, true), writes, and calls ZQLog(true, false).

#include <ostream>

// The process-wide log stream. useLock with acquire takes the stream's lock before it is
// returned, useLock without acquire releases it (ending a started line); without useLock
// nothing is locked.
std::ostream& ZQLog(bool useLock, bool acquire);
