// Whether a sound server answers, against unix sockets of the test's own: one that listens,
// one whose file stays behind without a server, and none.

#include "utilities/csoundserver.h"

#include "../../../libbase/tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A unix socket at `path`; listening unless `listen` is false (a server that has gone and
// left its socket's file behind).
class UnixSocket
{
public:
    UnixSocket(const std::string& path, bool listen)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                  (!listen || ::listen(m_fd, 4) == 0);
    }
    ~UnixSocket() { ::close(m_fd); }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;
    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

TEST(SoundServer, AnswersWhereTheSoundLibraryWouldLook)
{
    TempFolder folder;
    const std::string runtime = folder.file("runtime");
    const std::string other = folder.file("other/native");
    UnixSocket listening(runtime + "/pulse/native", true);
    UnixSocket stale(other, false);
    ASSERT_TRUE(listening.bound());
    ASSERT_TRUE(stale.bound());
    const std::string missing = folder.file("missing/native");

    struct Case
    {
        const char* what;
        std::string pulseServer;
        std::string runtimeFolder;
        bool expected;
    };
    const Case cases[] = {
        {"the runtime folder's server", "", runtime, true},
        {"no runtime folder", "", "", false},
        {"a runtime folder without a server", "", folder.path(), false},
        {"a named socket", "unix:" + runtime + "/pulse/native", "", true},
        {"a named socket as a bare path", runtime + "/pulse/native", "", true},
        {"a socket left behind by a server that went", "unix:" + other, runtime, false},
        {"a missing socket, named", "unix:" + missing, runtime, false},
        {"the second of two names", "unix:" + missing + " unix:" + runtime + "/pulse/native", "", true},
        {"a name for one machine", "{0123abcd}unix:" + runtime + "/pulse/native", "", true},
        {"a network address: left to the sound library", "tcp:127.0.0.1:4713", "", true},
        {"a path too long for a socket", "unix:/" + std::string(200, 'x'), runtime, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(soundserver::answers(c.pulseServer, c.runtimeFolder), c.expected);
    }
}
