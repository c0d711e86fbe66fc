#pragma once
// Cameras for the device-list tests: sessions that open when asked, and a Canon camera that
// shoots without a device.

#include "ptp/canon/ccameraptpcanon.h"
#include "support/testcamera.h"

#include <atomic>
#include <functional>
#include <vector>

namespace qrtest {

class SessionCamera : public TestCamera
{
public:
    int startSession() override
    {
        ++starts;
        open = true;
        signalSessionStarted().invoke(std::static_pointer_cast<CCamera>(shared_from_this()));
        return 0;
    }
    int stopSession() override
    {
        ++stops;
        open = false;
        return 0;
    }
    bool isSessionStarted() override { return open; }

    std::atomic<bool> open { false };
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
};

// A Canon camera without a device whose session opens when asked and whose shots and downloads
// complete on its next tick: published, it is mirrored as a Canon camera and can be shot
// through the mirror. Its calls all come from the tick of the instance that holds it.
class ShootingCanon : public CCameraPtpCanon
{
public:
    int startSession() override
    {
        open = true;
        signalSessionStarted().invoke(std::static_pointer_cast<CCamera>(shared_from_this_nothrow()));
        return 0;
    }
    int stopSession() override
    {
        open = false;
        return 0;
    }
    bool isSessionStarted() override { return open; }
    bool canShoot() override { return true; }
    bool useLiveViewForShooting() const override { return false; }
    bool isDoubleImage() const override { return false; }
    bool savingToFlashRequested() const override { return false; }
    int shoot(bool toCard) override
    {
        if (isVirtualObject())
            return CCameraPtpCanon::shoot(toCard);
        ++shots;
        m_due.push_back([this] { ++m_onCard; });
        return ZQ_OK;
    }
    int numImages() override { return m_onCard; }
    int downloadImage(size_t) override
    {
        m_due.push_back([this] {
            if (m_onCard > 0)
                --m_onCard;
            IMAGE image;
            image.data.data = CDownloadedData(CString(), true);
            image.data.data.appendData(CByteArray("jpegbytes", 9));
            image.data.ptpObjectInfo.handle = uint32_t(shots.load());
            image.extension = CString("jpg");
            m_downloadedImages.push_back(image);
        });
        return ZQ_OK;
    }
    void clearDownloadedImages() override { CCamera::clearDownloadedImages(); }
    int onUpdate(float ms) override
    {
        std::vector<std::function<void()>> due;
        due.swap(m_due);
        for (const auto& effect : due) {
            effect();
            programRequestComplete(ZQ_OK);
        }
        return CCameraPtpCanon::onUpdate(ms);
    }

    std::atomic<bool> open { false };
    std::atomic<int> shots { 0 };

private:
    std::vector<std::function<void()>> m_due;
    int m_onCard = 0;
};

} // namespace qrtest
