#include "qt/cquitonsignals.h"

#include "core/logger.h"
#include "core/logfunction.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[3];

extern "C" void onQuitSignal(int number)
{
    // Only async-signal-safe calls here: one byte naming the signal to the pipe.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

CQuitOnSignals::CQuitOnSignals(std::function<void()> quit, QObject* parent) : QObject(parent), m_quit(std::move(quit))
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Logger() << QR_LOG_FUNCTION << "cannot make the signal pipe; SIGTERM ends the program without its Quit";
        return;
    }
    g_writeEnd.store(m_pipe[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

CQuitOnSignals::~CQuitOnSignals()
{
    if (m_pipe[0] < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeEnd.store(-1);
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void CQuitOnSignals::readPipe()
{
    unsigned char bytes[16];
    ssize_t got = 0;
    int last = 0;
    while ((got = ::read(m_pipe[0], bytes, sizeof bytes)) > 0)
        last = bytes[got - 1];
    if (last == 0)
        return;
    Logger() << QR_LOG_FUNCTION << "signal" << last << "received: quitting";
    // A second signal while the quit asks its question would ask it again inside itself.
    if (m_quitting)
        return;
    m_quitting = true;
    m_quit();
    m_quitting = false;
}
