#pragma once
// The private part of CCntEventTriggers: the triggers' settings and control states, the
// motion detector's state (base frame, grid, watched cells), the sound window and its
// volume list, and the links to the two panels of the live view.

#include "controllers/ccontroller.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers.h"
#include "controllers/remote/eventtriggers/cmotiondetector.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

class CAudioCapture;
class CAudioTriggerUI;
class CMotionDetectionUI;
class ZQImageFile;

class CCntEventTriggersPrivate : public CControllerPrivate
{
public:
    using ControlType = CCntEventTriggers::ControlType;
    using MotionSource = CCntEventTriggers::MotionSource;
    using ImageFormat = CCntEventTriggers::ImageFormat;

    static constexpr int kWindowSamples = CCntEventTriggers::VisibleAudioWindowLengthSamples;
    // A sound point above this share of full scale (in percent) fires.
    static constexpr float kTriggerPercent = 70.0f;
    static constexpr float kFullScale = 32767.0f;

    CCntEventTriggersPrivate();
    ~CCntEventTriggersPrivate() override;

    void init() override;
    void deinit() override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;

    // Controls and settings.
    void updateUI();
    void checkBoxToggled(ControlType control, bool on);
    void currentItemChanged(ControlType control, int id);
    bool motionDetectionEnabled() const { return pushed(CCntEventTriggers::ctMotionDetection); }
    bool audioTriggerEnabled() const { return pushed(CCntEventTriggers::ctMicrophone); }
    MotionSource currentMotionSource() const;
    CSizex<int> motionDetectionGridSize() const;
    std::unordered_set<CPointx<int>> selectedMotionDetectionZones() const;
    unsigned int microphoneThreshold() const;
    void setMotionDetectionEnabled(bool on);
    void setMotionDetectionThreshold(unsigned int threshold);
    void setMotionDetectionSource(MotionSource source);
    void setMotionDetectionGridSize(const CSizex<int>& size);
    void setMotionDetectionZoneEnabled(const CPointx<int>& cell, bool on);
    void setAudioTriggerEnabled(bool on);
    void motionThresholdChanged(unsigned int threshold);
    void microphoneThresholdChanged(int threshold);
    bool motionSourceAvailable(MotionSource source) const;
    bool microphoneAvailable() const;

    // The zone list as stored: a count, then per cell a variant kind, a variant type and two
    // floats, little-endian. Reading stops at the first element the bytes do not hold; a
    // list that is absent or holds no readable element gives `absent`.
    static CByteArray writeZoneList(const std::unordered_set<CPointx<int>>& zones);
    static std::vector<CPointx<int>> readZoneList(const CByteArray& bytes, bool* absent);

    // The panels, through the set's live-view controller; empty when any link is missing.
    std::shared_ptr<CMotionDetectionUI> motionDetectionUi() const;
    std::shared_ptr<CAudioTriggerUI> audioTriggerUi() const;
    void setupMotionDetectionUi();
    void setupAudioTriggerUi();
    void stopExternalCameraPreview();
    void stopAudioStreaming();

    // The frame path.
    void liveViewImageReceived(const ZQImageFile& image, unsigned short rotation);
    void imageDataReceived(const CSizex<int>& size, const CByteArray& data, ImageFormat format, int rotation);
    static ZQImageFile unpackImage(const CSizex<int>& size, const CByteArray& data, ImageFormat format);
    void imageReceived(const ZQImageFile& image, int rotation);
    bool detectMotion(const ZQImageFile& image);
    void takePicture();

    // The sample path.
    void audioDataReceived(const CByteArray& data);
    // The gain of a microphone threshold: 0.1 * 1.15 ^ (0.9 * threshold).
    static float gainFor(unsigned int threshold);
    std::vector<float> audioVolumes() const;

    CSignal<ControlType, CString, int> signalAddCBItem;
    CSignal<ControlType> signalClearCB;
    CSignal<ControlType, int> signalSetCurrentItem;
    CSignal<MotionSource> signal_startExternalCameraPreview;
    CSignal<> signal_stopExternalCameraPreview;
    CSignal<> signal_startAudioStreaming;
    CSignal<> signal_StopAudioStreaming;

private:
    bool pushed(ControlType control) const;
    void setPushed(ControlType control, bool on);
    int currentItem(ControlType control) const;
    void setCurrentItem(ControlType control, int id);
    void writeZones();
    void enableLiveViewFrames(bool on);

    CMotionDetector m_detector;
    CSizex<int> m_gridSize{4, 3};
    std::unordered_set<CPointx<int>> m_selectedZones;
    // Guards the detector's base frame, the grid and the watched cells.
    mutable CMutex m_motionMutex;
    // Serialises the entry of frames with deinit; taken before m_motionMutex.
    CMutex m_frameMutex;
    CSlot m_liveViewSlot;
    // The panels' connections: each set-up replaces them, so they exist once.
    CSlot m_motionThresholdSlot;
    CSlot m_motionCellSlot;
    CSlot m_audioThresholdSlot;

    std::vector<int16_t> m_audioSamples;
    std::vector<float> m_audioVolumes;
    // Guards the sound window, the volume list and the microphone threshold; never held
    // with another lock of this controller.
    mutable CMutex m_audioMutex;
    unsigned int m_microphoneThreshold = 50;

    std::unique_ptr<CAudioCapture> m_capture;
    CSlotHolder m_captureSlots;
};
