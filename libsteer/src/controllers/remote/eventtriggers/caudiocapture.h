#pragma once
// The system's sound input as the sound trigger needs it: blocks of mono 16-bit samples at
// 44100 samples per second, handed to a sink on the GUI thread while the capture runs.

#include "core/cbytearray.h"

#include <functional>
#include <memory>

class CAudioCapture
{
public:
    using Sink = std::function<void(const CByteArray&)>;

    static constexpr int kSampleRate = 44100;

    virtual ~CAudioCapture();
    // Whether the system has an input to record from.
    virtual bool available() const = 0;
    // Starts recording into `sink`; false when there is no input or it cannot be opened.
    virtual bool start(const Sink& sink) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The platform's capture (Qt Multimedia where the program is built with it); null when
    // the platform has none.
    static std::unique_ptr<CAudioCapture> create();
};
