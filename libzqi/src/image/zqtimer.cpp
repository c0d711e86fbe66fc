#include "zqtimer.h"

#include <atomic>
#include <chrono>
#include <utility>

namespace {

std::atomic<double (*)()> g_clockForTests{nullptr};

} // namespace

void ZQTimer::SetClockForTests(double (*now)())
{
    g_clockForTests.store(now, std::memory_order_relaxed);
}

double ZQTimer::Now()
{
    if (double (*now)() = g_clockForTests.load(std::memory_order_relaxed))
        return now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

ZQTimer::ZQTimer(std::string message, double threshold)
    : m_start(Now()), m_message(std::move(message)), m_threshold(threshold)
{
}

ZQTimer::ZQTimer(ZQTimeAccumulator* accumulator) : m_start(Now()), m_accumulator(accumulator) {}

ZQTimer::~ZQTimer()
{
    Stop();
    if (!m_message.empty())
        PrintToDebugWindow(m_message);
}

void ZQTimer::Start()
{
    m_start = Now();
    m_stop = 0.0;
}

void ZQTimer::SetMessage(std::string message, double threshold)
{
    m_message = std::move(message);
    m_threshold = threshold;
}

double ZQTimer::Seconds() const
{
    return m_stop > m_start ? m_stop - m_start : Now() - m_start;
}

void ZQTimer::Stop()
{
    // An interval is added to the accumulator once, when its stop is fixed: a timer
    // stopped by hand and then destroyed must not count its time twice.
    if (m_stop != 0.0)
        return;
    m_stop = Now();
    if (m_accumulator) {
        const double elapsed = m_stop > m_start ? m_stop - m_start : 0.0;
        m_accumulator->nanoseconds.fetch_add(static_cast<uint64_t>(elapsed * 1e9));
    }
}

void ZQTimer::Print()
{
    if (m_message.empty())
        return;
    PrintToDebugWindow(m_message + " (threshold " + std::to_string(m_threshold) + " s): " +
                       std::to_string(Seconds() * 1000.0) + " ms");
}

void InitDebugWindows() {}
void PrintToDebugWindow(const std::string&) {}
void ResetDebugWindowTimer() {}
void SetupDebugWindow(int, const std::string&) {}
void DebugDrawBar(int, double, double) {}
