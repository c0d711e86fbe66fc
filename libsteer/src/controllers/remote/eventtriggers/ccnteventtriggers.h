#pragma once
// The controller of the event triggers: a shot when motion is seen in chosen cells of a grid
// over the live view, or when the sound level passes its mark. It keeps the triggers'
// settings, publishes the two check boxes and the motion-source combo box, switches the live
// view's per-frame signal, measures frames and sound blocks and drives the two panels.

#include "callback/callback.h"
#include "controllers/ccontroller.h"
#include "core/cbytearray.h"
#include "math/point.h"
#include "math/size.h"
#include "text/cstring.h"

#include <memory>
#include <unordered_set>

class CCntEventTriggersPrivate;
class CScriptEngine;

class CCntEventTriggers : public CController
{
public:
    enum ControlType
    {
        ctMotionDetection = 0,
        ctMicrophone = 1,
        ctMotionSource = 2,
    };
    enum MotionSource
    {
        msLiveView = 0,
        msBackCamera = 1,
        msFrontCamera = 2,
    };
    enum ImageFormat
    {
        ifRawPixels = 0,
        ifEncoded = 1,
    };
    // The sound window: just under two seconds at 44100 samples per second.
    static constexpr int VisibleAudioWindowLengthSamples = 88197;

    CCntEventTriggers();
    ~CCntEventTriggers() override;

    void updateUI();
    void checkBoxToggled(ControlType control, bool on);
    void currentItemChanged(ControlType control, int id);

    bool motionDetectionEnabled() const;
    MotionSource currentMotionSource() const;
    // Columns by rows, each 1 to motiongrid::kMaxSide (a stored or given size is held to that).
    CSizex<int> motionDetectionGridSize() const;
    // A copy of the enabled cells, taken under their lock.
    std::unordered_set<CPointx<int>> selectedMotionDetectionZones() const;
    bool audioTriggerEnabled() const;

    void setMotionDetectionEnabled(bool on);
    void setMotionDetectionThreshold(unsigned int threshold);
    void setMotionDetectionSource(MotionSource source);
    void setMotionDetectionGridSize(const CSizex<int>& size);
    void setMotionDetectionZoneEnabled(const CPointx<int>& cell, bool on);
    void setAudioTriggerEnabled(bool on);

    // A frame of an external camera: raw pixels of `size`, or an encoded image; any thread.
    void imageReceived(const CSizex<int>& size, const CByteArray& data, ImageFormat format, int rotation);
    // A block of 16-bit microphone samples; any thread.
    void audioDataReceived(const CByteArray& data);

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();
    CSignal<MotionSource>& signal_startExternalCameraPreview();
    CSignal<>& signal_stopExternalCameraPreview();
    CSignal<>& signal_startAudioStreaming();
    CSignal<>& signal_StopAudioStreaming();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntEventTriggersPrivate& p() const;
};
