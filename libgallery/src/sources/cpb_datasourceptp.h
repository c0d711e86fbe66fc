#pragma once
// The photo-browser source "Camera": the memory card of the device list's current camera as
// one album of its pictures, listed from the camera's object handles and kept current as
// the camera reports objects added and removed; thumbnails from the camera, pictures
// downloaded in parts of 1 MiB.

#include "sources/cpb_datasourceabstract.h"

#include "callback/callback.h"
#include "cptpdatasets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CCamera;
class CPB_DataSourcePtpPrivate;

class CPB_DataSourcePtp : public CPB_DataSourceAbstract
{
public:
    static constexpr uint32_t kPartSize = 1048576;
    // The longest a thumbnail is waited for, and the step of a download's waits.
    static constexpr int kWaitMs = 2000;
    // A download during which no part arrived for this long has failed.
    static constexpr int kDefaultInactivityMs = 30000;
    // A camera thumbnail larger than this on either side is shrunk to it.
    static constexpr int kLargestThumbnailSide = 300;

    CPB_DataSourcePtp();
    ~CPB_DataSourcePtp() override;

    void init() override;
    CString name() const override;
    bool isEnabled() const override;
    // Downloads the item's object in parts and hands each, in order, to `onPart` on the
    // calling thread. Ends false when the camera is gone, no part arrived within the
    // inactivity time, stopDownloads() was called, or the object is empty or too large for
    // the camera's 32-bit part offsets; onPart is never called after the return.
    bool fileInParts(const std::weak_ptr<CPB_DS_Item>& item,
                     const std::function<void(const FILE_IN_PARTS_DATA&)>& onPart) const override;
    void onStart() override;
    void onStop() override;
    // The browser's tick (GUI thread): runs the camera requests that other threads queued,
    // then the base's album reports.
    void onUpdate(float elapsedMs) override;

    std::shared_ptr<CCamera> getCamera() const;
    // Re-binds to the current camera. Called on another thread than the one that ran init()
    // (a network read thread), it is done on the next tick instead.
    void currentCameraChanged(unsigned int nodeId);
    // The object's thumbnail, empty on failure; waits at most kWaitMs. Refused on the GUI
    // thread, whose tick delivers the answer (as fileInParts is).
    ZQImageFile requestThumbnail(unsigned int handle);
    // Ends every download under way: each fileInParts returns false at once.
    void stopDownloads();
    void setInactivityTimeoutMs(int ms);
    // What tells this object of this camera from another picture under the same handle.
    uint64_t objectStamp(unsigned int handle) const;
    // The stored description of an object; false when it is not listed.
    bool objectInfo(unsigned int handle, ObjectInfo& info) const;

    // Handlers of the camera's signals (GUI thread).
    void getNextImageInfo();
    void imageListReceived(unsigned int storage, std::vector<unsigned int> handles);
    void sessionStarted(std::shared_ptr<CCamera> camera);
    void objectInfoReceived(const ObjectInfo& info);
    void thumbnailReceived(CByteArray data, unsigned int handle);
    void objectAdded(unsigned int handle);
    void objectRemoved(unsigned int handle);

private:
    void rebind();
    void requestImageList(const std::shared_ptr<CCamera>& camera);
    void disconnectCamera();
    bool onGuiThread() const;
    bool onWaitingThread(const CString& function) const;

    std::unique_ptr<CPB_DataSourcePtpPrivate> d;
};
