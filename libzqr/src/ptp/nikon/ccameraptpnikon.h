#pragma once
// The camera of a Nikon PTP device: host mode, the shooting-mode codes, the burst limits
// the programs check before a burst, a one-time re-read of the shutter speed, and the
// property objects, live view and lens focus device each model gets.

#include "ptp/ccameraptp.h"

#include <cstdint>
#include <functional>
#include <memory>

class CCameraLV;
class CFocusDevicePTPNikon;
class CPtpNikon;

class CCameraPtpNikon : public CCameraPtp
{
public:
    // Makes the camera's live view; the live-view layer installs it. Without one the camera
    // has no live view of its own.
    using LiveViewFactory = std::function<std::shared_ptr<CCameraLV>(const std::shared_ptr<CCameraPtp>&)>;
    static void setLiveViewFactory(const LiveViewFactory& factory);
    // Makes the device list build this class for every Nikon device.
    static void registerCameraClass();

    // Which property classes a model gets (the rows of the model table).
    enum IsoClass
    {
        isoGeneric, isoD700_D3, isoD3s, isoD3x, isoD800_D4_D600, isoD4s, isoD500_D5, isoD7xxx_D5xxx, isoD750,
        isoD5300, isoD810, isoD850, isoDf, isoNumbersOnly, isoNone,
    };
    enum ZoomClass
    {
        zoomGeneric, zoomDf, zoomD600, zoomD4, zoomD3x, zoomD7100_D750, zoomD810, zoomD4s, zoomD850, zoomNone,
    };
    enum TemperatureClass
    {
        tempIndex, tempKelvin, tempNone,
    };
    struct ModelRow
    {
        IsoClass iso;
        ZoomClass zoom;
        TemperatureClass temperature;
        bool ramBufferCapacity; // else the burst-shots count limit
        bool cardCapacity;
        bool lvExposureSimulation;
        bool maxBurstLengthWithVideo;
        bool basicExposureProps; // white balance, focal length, flash mode and compensation, exposure compensation
    };
    static ModelRow modelRow(int32_t model);

    CCameraPtpNikon();
    ~CCameraPtpNikon() override;

    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    bool canShoot() override;
    uint32_t shootingModeId(ShootingMode mode) const override;
    int onUpdate(float ms) override;
    void setPtp(const std::shared_ptr<CPtp>& ptp) override;
    void createModelSpecificObjects() override;

    void shootingCommandAccepted(int err);
    bool hasHostMode() const override;
    // Host control (true) or camera control (false); the running program hears the end.
    // -1 without a Nikon device, -3 while live view runs (nothing is sent).
    int setHostMode(bool on) override;
    // The bulb length chosen on the shutter-speed property, which the program times itself.
    bool isBulbExposureDurationSet() const override;
    double bulbExposureDuration() const override;
    uint32_t maxBurstShotsPossible();
    // The burst limits the programs check before a burst: shots that fit the card and the
    // camera's buffer.
    bool hasBurstLimits() const override;
    uint32_t maxNumShotsFlash() override;
    uint32_t maxNumShotsRAM() override;

    const std::shared_ptr<CFocusDevicePTPNikon>& lensDevice() const { return m_lens; }

private:
    std::shared_ptr<CPtpNikon> nikon() const;

    CSlot m_shootingCommandSlot;
    float m_shutterSpeedRereadTimer = 0;
    bool m_shutterSpeedRereadPending = true;
    std::shared_ptr<CFocusDevicePTPNikon> m_lens;
};
