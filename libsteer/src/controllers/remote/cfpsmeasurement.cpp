#include "controllers/remote/cfpsmeasurement.h"

CFpsMeasurement::CFpsMeasurement(Clock clock)
{
    setClock(std::move(clock));
}

void CFpsMeasurement::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

std::chrono::steady_clock::time_point CFpsMeasurement::now() const
{
    return m_clock();
}

void CFpsMeasurement::reset()
{
    m_started = false;
    m_durationValid = false;
    m_durationMs = 0;
    m_frames = 0;
}

void CFpsMeasurement::markStart()
{
    m_start = now();
    m_started = true;
    m_durationValid = false;
    m_durationMs = 0;
}

long long CFpsMeasurement::elapsedMs() const
{
    if (!m_started)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - m_start).count();
}

void CFpsMeasurement::canonFinishConfirmed()
{
    if (!m_started)
        return;
    m_durationMs = int(elapsedMs());
    m_durationValid = true;
}

void CFpsMeasurement::canonBurstEnded(bool liveView)
{
    if (m_durationValid)
        m_durationMs += liveView ? kCanonTailLiveViewMs : kCanonTailMs;
}

void CFpsMeasurement::nikonStopped()
{
    if (!m_started)
        return;
    m_durationMs = int(elapsedMs() - kNikonStopDelayMs);
    m_durationValid = true;
}

std::optional<double> CFpsMeasurement::fps() const
{
    if (!m_started || !m_durationValid || m_durationMs <= 0 || m_frames < 0)
        return std::nullopt;
    return m_frames * 1000.0 / m_durationMs;
}
