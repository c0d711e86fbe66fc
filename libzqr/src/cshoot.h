#pragma once
// The shot object of one device: takes one shot (single or exposure-bracketed) as an inner
// program, and is the single exit through which downloaded images reach the image saver.

#include "callback/callback.h"
#include "imagedata.h"
#include "text/cstring.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CCameraProgram;
class CDeviceListInfo;

class CShoot : public CCallableObject<CDummy>
{
public:
    explicit CShoot(const std::shared_ptr<CDeviceListInfo>& info);
    virtual ~CShoot();

    void sessionStarted();
    bool shoot();
    bool isShooting() const;
    void onUpdate(float ms);
    bool onTerminate();
    void storeImages();
    void imageDownloaded();
    int numImages();
    std::shared_ptr<CCameraProgram> shootProgram() const { return m_shootProgram; }
    int bracketShot() const { return m_bracketShot; }

    CSignal<ImageData, ImageNamingParams>& signal_storeImage() { return m_signalStoreImage; }
    // The answer a picture gets when nobody answered its store before the signal returned.
    static constexpr int kStoreUnanswered = -10;
    // Whether a picture handed on since the last shot began could not be saved.
    bool pictureNotSaved() const { return m_pictureNotSaved; }
    // Whether a picture handed to the saver still waits for its answer: the device's
    // programs take no step until it came. Adds `ms` to the wait; one longer than
    // kStoreAnswerLimitMs counts as a failed save (the camera keeps its copy, the shooting
    // stops) and a later answer is ignored.
    bool awaitingStores(float ms);
    static constexpr float kStoreAnswerLimitMs = 120000.0f;

private:
    bool shootOne();
    bool shootBracketing();
    bool startProgram();
    void finishShot();
    // The saver's answer for one picture: one that could not be saved stops the shot's own
    // program and the program it belongs to before their next shot or focus move.
    void pictureStored(int result);
    void stopProgramsForUnsavedPicture();
    // The saver's answer for a picture handed on, at once or on a later pass.
    void storeAnswered(const std::shared_ptr<std::atomic<bool>>& answered, int result);
    // A picture handed to the saver whose answer is still out.
    struct PendingStore
    {
        std::shared_ptr<std::atomic<bool>> answered;
        CCallback<int> onward;
    };

    CSignal<ImageData, ImageNamingParams> m_signalStoreImage;
    std::shared_ptr<CCameraProgram> m_shootProgram;
    std::weak_ptr<CDeviceListInfo> m_deviceListInfo;
    int32_t m_bracketShot = 0;
    bool m_terminating = false;
    bool m_pictureNotSaved = false;
    std::vector<PendingStore> m_pendingStores;
    float m_storeWaitMs = 0.0f;
    // The store signal runs: the camera's list of pictures is being walked.
    bool m_handingOn = false;
    CSlot m_slotSessionStarted;
};
