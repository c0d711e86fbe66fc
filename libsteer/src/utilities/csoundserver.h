#pragma once
// Whether a sound server answers, asked before Qt's sound back ends are touched: on a
// machine without one, those try to connect again every few seconds for as long as the
// program runs and warn on the terminal each time. A "no" is said once in the log and
// asked again only after kRecheckMs, when sound is wanted again.

#include <cstdint>
#include <string>

namespace soundserver {

constexpr int64_t kRecheckMs = 5 * 60 * 1000;

// Whether a server answers where the sound library would look: the unix sockets that
// `pulseServer` (as in PULSE_SERVER) names, or, when it is empty, the one under
// `runtimeFolder` (as in XDG_RUNTIME_DIR). A server named by a network address counts as
// answering: only the sound library itself can tell.
bool answers(const std::string& pulseServer, const std::string& runtimeFolder);

// answers() for this process's environment, with a "no" kept for kRecheckMs after it was
// found and logged the first time only. Any thread.
bool available();

} // namespace soundserver
