#pragma once
// A camera without hardware: a focus rail moves focus and, where it can, fires the shutter.

#include "ccamera.h"

class CCameraVirtual : public CCamera
{
public:
    CCameraVirtual();
    ~CCameraVirtual() override;

    CameraType cameraType() const override;
    CString name() const override;
    int shoot(bool flag) override;
    int numImages() override;
    int downloadImage(size_t index) override;
    bool savingToFlashRequested() const override;
    // Whether a shot does anything: the focus device can fire the shutter of a camera on its
    // cable.
    bool hasShutterRelease() const;

    // Nothing is ever downloaded from a virtual camera.
    int numDownloadedImages() { return 0; }

private:
    bool m_bHasImage = false;
};
