#include "zqprogress.h"

#include "zqtimer.h"

#include <cmath>

bool ZQProgress::UpdateProgress(double value, bool increment)
{
    const double x = value * m_stepScale / (m_divisor != 0.0 ? m_divisor : 1.0);
    const auto steps = static_cast<uint64_t>(x * static_cast<double>(m_total));
    if (increment)
        m_done.fetch_add(steps);
    else
        m_done.exchange(steps);

    const double p = GetProgress();
    const double now = ZQTimer::Now();
    bool report = false;
    {
        // The decision and its bookkeeping are one step, so two threads never both report
        // the same moment; the callback itself runs outside the lock.
        std::lock_guard<std::mutex> hold(m_reportMutex);
        const double since = now - m_lastReportTime;
        if ((p >= 1.0 && m_lastReported < 1.0) || since > 0.5 ||
            (since >= 0.01 && std::fabs(p - m_lastReported) > 0.01)) {
            m_lastReportTime = now;
            m_lastReported = p;
            report = true;
        }
    }
    if (report && !ReportProgress(p))
        Abort();

    if (m_parent) {
        const bool goOn = increment ? m_parent->UpdateProgress(x * m_parentFactor, true)
                                    : m_parent->UpdateProgress(GetProgress(), false);
        if (!goOn)
            Abort();
    }
    return !m_abort.load();
}

double ZQProgress::GetProgress() const
{
    return static_cast<double>(m_done.load()) / static_cast<double>(m_total) + m_offset;
}

bool ZQProgress::ReportProgress(double progress)
{
    return m_callback ? m_callback(progress, m_userData) : true;
}
