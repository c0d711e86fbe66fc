#pragma once
// The state and the stacking thread of CPB_FocusStacking.

#include "operations/cpb_focusstacking/cpb_focusstacking.h"

#include "sources/cpb_ds_item.h"
#include "sources/cpb_ds_loaderabstract.h"
#include "stacking/zdparams.h"

#include "zqimagefile.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class ZD_Session;

// The magnification of a stack's frames against its first, fitted by a least-squares line
// through the first frame (frame 0, magnification 1).
class MagnificationTrend
{
public:
    void add(double frame, double scale);
    // The fitted change of magnification from the first frame to `frame`; 0 before a
    // frame other than the first was added.
    double change(double frame) const;

private:
    double m_frameSquares = 0;
    double m_frameTimesGrowth = 0;
};

class CPB_FocusStackingPrivate : public std::enable_shared_from_this<CPB_FocusStackingPrivate>
{
public:
    struct FocusResult
    {
        int32_t code = 0;
        CString itemName;
    };
    enum Code : int32_t {
        kDone = 1,
        kStopped = 2,
        kNoResultImage = 4,
        kRefused = 5,
        kNoResult = 6,
        kLoadFailed = 7,
        kMagnifying = 8,
        kSizeDiffers = 9,
    };

    ~CPB_FocusStackingPrivate();

    // The alignment every user stack gets: shifts of 2 % of a side, scale changes of 5 %
    // (focus breathing) and a rotation of 1 degree searched, each layer against the first.
    static ZDDeformation alignmentLimits();

    bool start(const std::shared_ptr<CPB_Clipboard>& clipboard);
    void stop();
    // Stops the run and, unless called on the stacking thread, waits for it.
    void stopAndJoin();
    bool inProgress() const { return m_inProgress; }

    static std::vector<std::shared_ptr<CPB_DS_Item>> makeItemsFromData(const std::shared_ptr<CPB_Clipboard>& clipboard);

    std::weak_ptr<CPB_FocusStacking> m_owner;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_inProgress{false};

    mutable std::mutex m_resultMutex;
    CString m_lastResultPath;

private:
    void stackingThread(std::shared_ptr<CPB_Clipboard> clipboard);
    void compileFocused(FocusResult& result, const std::vector<std::shared_ptr<CPB_DS_Item>>& items);
    // The steps of compileFocused. The engine's settings for a stack of layerCount frames.
    ZDParams stackingParams(int32_t layerCount);
    // Feeds every frame through the passes the session asks for, showing each result;
    // false, with the result's code set, when the run ends early.
    bool mergeFrames(FocusResult& result, ZD_Session& session, const std::vector<std::shared_ptr<CPB_DS_Item>>& items,
                     ZQImageFile& first, ZQImageFile& resultImage);
    void showFrameProgress(int pass, size_t index, size_t count);
    // Loads one frame and hands it to the session; false when it cannot be loaded, differs
    // in size from the first or is refused.
    bool addFrame(FocusResult& result, ZD_Session& session, const std::shared_ptr<CPB_DS_Item>& item, int width,
                  int height);
    // False when the frames aligned so far grow in size beyond the alignment's noise: the
    // stack runs the other way, and the first frame is shown meanwhile.
    bool keepsDirection(FocusResult& result, ZD_Session& session, MagnificationTrend& trend, size_t index,
                        const ZQImageFile& first);
    // The finished stack: shown, written beside the first image, a warning when it could not be.
    void finishFocused(FocusResult& result, ZD_Session& session, const std::vector<std::shared_ptr<CPB_DS_Item>>& items,
                       ZQImageFile& resultImage, ZQI_DataFormat format);
    ZQImageFile loadImageFromItem(const std::shared_ptr<CPB_DS_Item>& item);
    static bool progressCallback(double progress, void* user);
    void sendResultImage(const ZQImageFile& image);
    void setRotation(int exifOrientation);
    // Writes the finished stack beside the first image, under a name no file has; the
    // full path, or empty when nothing was written.
    CString saveResult(ZD_Session& session, const std::vector<std::shared_ptr<CPB_DS_Item>>& items,
                       ZQI_DataFormat format);

    // The session of the running pass, for a stop to reach the image in work.
    std::mutex m_sessionMutex;
    ZD_Session* m_session = nullptr;
    // The newest result waiting for the GUI thread; only one is kept.
    std::mutex m_pendingMutex;
    ZQImageFile m_pendingImage;
    bool m_imagePending = false;
    CPB_DS_LoaderAbstract::BaseImageInfo m_flips;
};
