#pragma once
// The arithmetic of a burst-rate measurement: the start mark the camera's confirmation
// sets, the burst's duration, the frames counted, and the rate they give. The clock can be
// replaced, so that a measurement can be replayed with known times.

#include <chrono>
#include <functional>
#include <optional>

class CFpsMeasurement
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // What a Nikon body takes from the Stop press to the end of its burst, and what a Canon
    // body's burst lasts beyond its finish confirmation, with and without live view.
    static constexpr int kNikonStopDelayMs = 370;
    static constexpr int kCanonTailLiveViewMs = 290;
    static constexpr int kCanonTailMs = 140;

    explicit CFpsMeasurement(Clock clock = nullptr);

    void setClock(Clock clock);
    std::chrono::steady_clock::time_point now() const;

    // A new burst: no start mark, no duration, no frames.
    void reset();
    // The camera confirmed the start of the burst.
    void markStart();
    bool started() const { return m_started; }
    // Whole milliseconds since the start mark, 0 without one.
    long long elapsedMs() const;

    void setFrames(int frames) { m_frames = frames; }
    void addFrame() { ++m_frames; }
    int frames() const { return m_frames; }

    // Canon: the finish confirmation gives the duration; the end of the burst adds its tail.
    void canonFinishConfirmed();
    void canonBurstEnded(bool liveView);
    // Nikon: the user pressed Stop when the camera stopped shooting.
    void nikonStopped();
    int durationMs() const { return m_durationMs; }

    // Frames per second; none without a start mark or with a duration of 0 or less, so that
    // no infinite or negative rate comes out.
    std::optional<double> fps() const;

private:
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
    bool m_started = false;
    bool m_durationValid = false;
    int m_durationMs = 0;
    int m_frames = 0;
};
