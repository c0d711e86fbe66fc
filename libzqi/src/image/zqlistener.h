#pragma once
// The progress-and-abort interface of long image operations. Threaded operations call
// UpdateProgress from several worker threads at once, so an implementation must accept
// concurrent calls.

class ZQListener {
public:
    // Adds value to the progress when increment is true, sets it otherwise; false once the
    // operation has been aborted, which tells the caller to stop.
    virtual bool UpdateProgress(double value, bool increment) = 0;
    virtual double GetProgress() const = 0;
    virtual void Abort() = 0;
    virtual ~ZQListener() = default;
    // Hands a progress value to whoever shows it; false asks for an abort.
    virtual bool ReportProgress(double progress) = 0;
};
