#include "utilities/csoundserver.h"

#include "core/logger.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace soundserver {

namespace {

bool unixSocketAnswers(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

bool answers(const std::string& pulseServer, const std::string& runtimeFolder)
{
    if (pulseServer.empty())
        return !runtimeFolder.empty() && unixSocketAnswers(runtimeFolder + "/pulse/native");
    // A list of servers separated by spaces, each perhaps for one machine only ("{id}...").
    std::istringstream servers(pulseServer);
    for (std::string server; servers >> server;) {
        if (!server.empty() && server.front() == '{') {
            const size_t end = server.find('}');
            server = end == std::string::npos ? std::string() : server.substr(end + 1);
        }
        if (server.rfind("unix:", 0) == 0)
            server = server.substr(5);
        if (server.empty())
            continue;
        if (server.front() != '/' || unixSocketAnswers(server))
            return true;
    }
    return false;
}

bool available()
{
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static bool asked = false;
    static bool answered = false;
    static bool told = false;
    static Clock::time_point askedAt;
    std::lock_guard<std::mutex> guard(mutex);
    // A server that answered once is left to the sound library from then on.
    if (asked && (answered || Clock::now() - askedAt < std::chrono::milliseconds(kRecheckMs)))
        return answered;
    asked = true;
    askedAt = Clock::now();
    answered = answers(environment("PULSE_SERVER"), environment("XDG_RUNTIME_DIR"));
    if (!answered && !told) {
        told = true;
        Logger() << "soundserver" << "No sound server answers: beeps and the sound input stay off;"
                 << "looked for again at most every" << int(kRecheckMs / 60000) << "minutes";
    }
    return answered;
}

} // namespace soundserver
