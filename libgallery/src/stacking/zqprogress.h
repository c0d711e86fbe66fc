#pragma once
// Progress listeners of the stacking engine. A ZQProgress counts steps of a whole
// (1e9 steps for 100 %) that worker threads add concurrently, reports the progress to a
// callback at a throttled rate, and can pass its increments on to a parent listener, so
// that the sub-steps of one operation add up to one step of the operation above it.

#include "zqlistener.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// A listener with an abort flag that any thread may set and that is never cleared.
class ZQThreadedListener : public ZQListener {
public:
    void Abort() override { m_abort.store(true); }

    std::atomic<bool> m_abort{false};
};

class ZQProgress : public ZQThreadedListener {
public:
    using Callback = bool (*)(double progress, void* userData);

    // Adds (increment) or sets the progress, value scaled by m_stepScale / m_divisor;
    // reports it when due and forwards it to the parent. False once aborted.
    bool UpdateProgress(double value, bool increment) override;
    double GetProgress() const override;
    // The callback's answer, true without a callback.
    bool ReportProgress(double progress) override;

    uint64_t m_total = 1000000000;
    std::atomic<uint64_t> m_done{0};
    ZQListener* m_parent = nullptr; // not owned
    double m_parentFactor = 1.0;
    double m_stepScale = 1.0;
    double m_offset = 0.0;
    double m_divisor = 0.0; // 0 stands for 1
    Callback m_callback = nullptr;
    void* m_userData = nullptr;

    // When and what was last reported; every reporting thread reads and writes them under
    // m_reportMutex.
    std::mutex m_reportMutex;
    double m_lastReportTime = 0.0;
    double m_lastReported = -1.0;
};
