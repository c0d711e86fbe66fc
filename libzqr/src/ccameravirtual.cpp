#include "ccameravirtual.h"

#include "core/capplication.h"

CCameraVirtual::CCameraVirtual() = default;
CCameraVirtual::~CCameraVirtual() = default;

CCamera::CameraType CCameraVirtual::cameraType() const
{
    return ctVirtual;
}

CString CCameraVirtual::name() const
{
    if (std::shared_ptr<CFocusDevice> fd = defaultFocusDevice(CFocusDevice::rlFocus)) {
        return fd->name();
    }
    return CApplication::translate("CC_DUMMYCAMERA");
}

int CCameraVirtual::shoot(bool)
{
    std::shared_ptr<CFocusDevice> fd = defaultFocusDevice(CFocusDevice::rlFocus);
    if (!fd) {
        return ZQ_ERR_PRECONDITION;
    }
    // A rail without a shutter release answers with an error; the shot goes on regardless.
    fd->shoot();
    sendFakeRequestComplete();
    m_bHasImage = true;
    return ZQ_OK;
}

int CCameraVirtual::numImages()
{
    return m_bHasImage ? 1 : 0;
}

int CCameraVirtual::downloadImage(size_t)
{
    m_bHasImage = false;
    sendFakeRequestComplete();
    return ZQ_OK;
}

bool CCameraVirtual::hasShutterRelease() const
{
    const std::shared_ptr<CFocusDevice> fd = defaultFocusDevice(CFocusDevice::rlFocus);
    return fd && fd->hasShutterRelease();
}

bool CCameraVirtual::savingToFlashRequested() const
{
    return false;
}
