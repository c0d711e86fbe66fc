#pragma once
// The private part of CCntCameraSettings.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccntcamerasettings.h"

#include <atomic>
#include <memory>
#include <vector>

class CCameraPropBase;

class CCntCameraSettingsPrivate : public CControllerPrivate
{
public:
    using ControlType = CCntCameraSettings::ControlType;

    enum ImageFormat
    {
        ifRaw = 0,
        ifJpeg = 1,
        ifRawPlusJpeg = 2,
    };
    enum ImageSize
    {
        isSmall = 0,
        isMedium = 1,
        isLarge = 2,
    };

    CCntCameraSettingsPrivate() = default;
    ~CCntCameraSettingsPrivate() override;

    void init() override;
    void deinit() override;
    void onUpdate(float ms) override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;
    void cameraPropertyChanged(enPropType type) override;

    static enPropType propertyTypeForControlType(ControlType type);
    static ControlType controlTypeForPropType(enPropType type);

    void changeCameraProperty(ControlType type, unsigned int valueId);
    void updateProperty(const std::shared_ptr<CCameraPropBase>& prop, ControlType type, bool force);
    void resendControlInfo(ControlType type);
    void checkCurrentCameraName();
    void updateUI();

    static CString retranslateImgQuality(const CString& name);
    // The index of the first item whose text is of the format and size, -1 when none.
    static uint32_t findFineQuality(const std::vector<CController::ComboboxItem>& items, ImageFormat format,
                                    ImageSize size);
    // The preferred order of image qualities: RAW, JPEG fine large, RAW + JPEG fine large,
    // JPEG fine medium and small, RAW + JPEG fine medium and small, then the rest.
    static std::vector<CController::ComboboxItem> preferredQualityOrder(const std::vector<CController::ComboboxItem>& items);

    // The device tree announces nodes while it holds its own lock, on whichever thread changed
    // it: the camera name is checked on the next tick, where taking the list's lock keeps the
    // list-then-tree order every other path uses.
    void addDeviceInfo(unsigned int, unsigned int) { m_cameraNameCheckPending = true; }
    void removedDeviceInfo(unsigned int, unsigned int) { m_cameraNameCheckPending = true; }
    std::atomic<bool> m_cameraNameCheckPending{false};
    void videoRecordingStarted();
    void videoRecordingStopped();

    CSignal<CString> m_signalSetCameraName;
    CSignal<ControlType, CString, int> m_signalAddCBItem;
    CSignal<ControlType> m_signalClearCB;
    CSignal<ControlType, int> m_signalSetCurrentCBItem;
    CSignal<int> m_signalBateryValChanged;

    float m_timeSinceSessionStart = 0;
    bool m_batteryDelayElapsed = false;
    bool m_bulkRefresh = false;
    bool m_deliveringNotifications = false;
    uint32_t m_imageQualityId = 0xFFFFFFFFu;
    CString m_imageQualityName;
    uint32_t m_lastExposureModeId = 0xFFFFFFFFu;

private:
    void queueStateChanged();
    void clearAndDisable(ControlType type);
    void exposureModeWarning(const std::shared_ptr<CCameraPropBase>& mode);
    // A set-property program has ended, done or refused: the control shows the camera's
    // value again and is enabled as the property allows.
    void propertyProgramEnded(ControlType type);

    CSlot m_slotInfoAdded;
    CSlot m_slotInfoRemoved;
    CSlot m_slotVideoStarted;
    CSlot m_slotVideoStopped;
};
