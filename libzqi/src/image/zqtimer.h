#pragma once
// A stopwatch on the steady clock: the clock of the image locks, the worker loop and the
// pixel pool, and the timer with which image operations measure their work.

#include <atomic>
#include <cstdint>
#include <string>

// Sum of the time measured by the timers that feed it, in nanoseconds.
struct ZQTimeAccumulator {
    std::atomic<uint64_t> nanoseconds{0};
};

class ZQTimer {
public:
    // Seconds on the steady clock.
    static double Now();
    // Tests give Now() a clock of their own (null: the steady clock again), so that what
    // is measured from it is known exactly.
    static void SetClockForTests(double (*now)());

    explicit ZQTimer(std::string message = std::string(), double threshold = 0.0);
    explicit ZQTimer(ZQTimeAccumulator* accumulator);
    ~ZQTimer();
    ZQTimer(const ZQTimer&) = delete;
    ZQTimer& operator=(const ZQTimer&) = delete;

    void Start();
    void SetMessage(std::string message, double threshold);
    // Seconds from the start to the stop, or to now while the timer runs.
    double Seconds() const;
    // Fixes the stop time and adds the interval to the accumulator, once per Start.
    void Stop();
    // Reports the message, the threshold and the elapsed milliseconds to the debug window.
    void Print();

private:
    double m_start = 0.0;
    double m_stop = 0.0;
    std::string m_message;
    double m_threshold = 0.0;
    ZQTimeAccumulator* m_accumulator = nullptr;
};

// Debugging hooks of the image library; this build has no debug window, so they do nothing.
void InitDebugWindows();
void PrintToDebugWindow(const std::string& text);
void ResetDebugWindowTimer();
void SetupDebugWindow(int window, const std::string& title);
void DebugDrawBar(int window, double value, double maximum);
