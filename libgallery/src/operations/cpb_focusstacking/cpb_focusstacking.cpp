#include "operations/cpb_focusstacking/cpb_focusstacking.h"

#include "operations/cpb_focusstacking/cpb_focusstacking_p.h"

#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_ds_album.h"
#include "stacking/zdstacking.h"
#include "stacking/zdstackingsession.h"

#include "common/cpixelbuffer.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logfunction.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logvisible.h"
#include "image/zqmultithreading.h"
#include "image/zqutils.h"
#include "io/cfilesystemengine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <sys/stat.h>

namespace {

const char* const kSource = "src/operations/cpb_focusstacking";
// The queue key of the call that shows the newest result: one such call waits at a time.
constexpr unsigned int kResultKey = 0x46535231u;

} // namespace

// ---------------------------------------------------------------------------------------
// MagnificationTrend

void MagnificationTrend::add(double frame, double scale)
{
    m_frameSquares += frame * frame;
    m_frameTimesGrowth += frame * (scale - 1.0);
}

double MagnificationTrend::change(double frame) const
{
    return m_frameSquares > 0 ? m_frameTimesGrowth / m_frameSquares * frame : 0.0;
}

// ---------------------------------------------------------------------------------------
// CPB_FocusStacking

CPB_FocusStacking::CPB_FocusStacking() = default;

CPB_FocusStacking::~CPB_FocusStacking()
{
    if (m_private)
        m_private->stopAndJoin();
}

void CPB_FocusStacking::init()
{
    CPB_OperationBase::init();
    m_private = std::make_shared<CPB_FocusStackingPrivate>();
    m_private->m_owner = std::dynamic_pointer_cast<CPB_FocusStacking>(shared_from_this_nothrow());
}

CString CPB_FocusStacking::name() const
{
    return CString("CC_Start_Focus_Stacking");
}

CPB_OperationBase::GroupType CPB_FocusStacking::groupType() const
{
    return kStackingGroup;
}

bool CPB_FocusStacking::start()
{
    if (!m_private)
        return false;
    if (m_private->inProgress()) {
        CMessageShower::showBalloon(CApplication::translate("CC_Stacking_Already_In_Progress"),
                                    CMessageShower::mtInfo);
        return false;
    }
    // The selection belongs to the GUI thread: it is read here, once, and the thread gets
    // its own copy.
    std::shared_ptr<CPB_Clipboard> clipboard = data();
    if (!clipboard) {
        const std::shared_ptr<CPB_BrowserAccess> access = browser();
        if (access && access->hasGridView()) {
            clipboard = access->allSelectedItems();
            access->setEnableSelectMode(false);
        }
    }
    return m_private->start(clipboard);
}

bool CPB_FocusStacking::stop()
{
    if (m_private)
        m_private->stop();
    return true;
}

bool CPB_FocusStacking::inProgress() const
{
    return m_private && m_private->inProgress();
}

bool CPB_FocusStacking::canStart() const
{
    const std::shared_ptr<CPB_BrowserAccess> access = browser();
    return access && access->hasGridView() && access->numSelected() != 0;
}

CString CPB_FocusStacking::lastResultPath() const
{
    if (!m_private)
        return CString();
    std::lock_guard<std::mutex> guard(m_private->m_resultMutex);
    return m_private->m_lastResultPath;
}

// ---------------------------------------------------------------------------------------
// CPB_FocusStackingPrivate

CPB_FocusStackingPrivate::~CPB_FocusStackingPrivate()
{
    stopAndJoin();
}

ZDDeformation CPB_FocusStackingPrivate::alignmentLimits()
{
    ZDDeformation limits;
    limits.maxShiftX = 2.0;
    limits.maxShiftY = 2.0;
    limits.maxRotation = 1.0;
    limits.maxScale = 5.0;
    return limits;
}

bool CPB_FocusStackingPrivate::start(const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    if (m_inProgress)
        return false;
    m_inProgress = true;
    m_stop = false;
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard<std::mutex> guard(m_resultMutex);
        m_lastResultPath = CString();
    }
    // The thread keeps this part alive: the operation may go while it runs.
    m_thread = std::thread(&CPB_FocusStackingPrivate::stackingThread, shared_from_this(), clipboard);
    return true;
}

void CPB_FocusStackingPrivate::stop()
{
    m_stop = true;
    std::lock_guard<std::mutex> guard(m_sessionMutex);
    if (m_session)
        m_session->RequestAbort();
}

void CPB_FocusStackingPrivate::stopAndJoin()
{
    stop();
    CPB_JoinThread(m_thread);
}

std::vector<std::shared_ptr<CPB_DS_Item>> CPB_FocusStackingPrivate::makeItemsFromData(
    const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    if (!clipboard)
        return items;
    for (const std::shared_ptr<CPB_DS_Item>& item : clipboard->items()) {
        if (item)
            items.push_back(item);
    }
    for (const std::shared_ptr<CPB_DS_Album>& album : clipboard->albums()) {
        if (!album)
            continue;
        album->updateAllFiles();
        std::lock_guard<CMutex> guard(album->filesMutex());
        for (const uint32_t id : album->fileIds()) {
            if (std::shared_ptr<CPB_DS_Item> item = album->fileById(id))
                items.push_back(std::move(item));
        }
    }
    return items;
}

bool CPB_FocusStackingPrivate::progressCallback(double progress, void* user)
{
    auto* self = static_cast<CPB_FocusStackingPrivate*>(user);
    if (self) {
        if (const std::shared_ptr<CPB_FocusStacking> owner = self->m_owner.lock())
            owner->setProgressValue(static_cast<float>(progress * 100.0));
    }
    return true;
}

void CPB_FocusStackingPrivate::sendResultImage(const ZQImageFile& image)
{
    const std::shared_ptr<CPB_FocusStacking> owner = m_owner.lock();
    if (!owner || !image.isCreated())
        return;
    // An independent copy: the session goes on writing into the result. A mirrored
    // orientation is undone here; the view turns the image itself.
    ZQImageFile copy = image.copy();
    if (m_flips.flipHorizontal || m_flips.flipVertical)
        copy = CPB_DS_LoaderAbstract::uprightImage(copy, m_flips);
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        m_pendingImage = copy;
        m_imagePending = true;
    }
    std::weak_ptr<CPB_FocusStackingPrivate> weakSelf = weak_from_this();
    std::weak_ptr<CPB_OperationBase> weakOwner = owner;
    owner->queue().invokeQueued(
        [weakSelf, weakOwner] {
            const std::shared_ptr<CPB_FocusStackingPrivate> self = weakSelf.lock();
            const std::shared_ptr<CPB_OperationBase> op = weakOwner.lock();
            if (!self || !op)
                return;
            ZQImageFile shown;
            {
                std::lock_guard<std::mutex> guard(self->m_pendingMutex);
                if (!self->m_imagePending)
                    return;
                shown = self->m_pendingImage;
                self->m_pendingImage = ZQImageFile();
                self->m_imagePending = false;
            }
            if (const std::shared_ptr<CPB_BrowserAccess> browser = op->browser())
                browser->setImageInPhotoView(CPixelBuffer(shown));
        },
        kResultKey);
}

void CPB_FocusStackingPrivate::setRotation(int exifOrientation)
{
    const std::shared_ptr<CPB_FocusStacking> owner = m_owner.lock();
    if (!owner)
        return;
    // Orientations 1 to 8 as flips of the pixels (done to every shown result) and a turn
    // of the view; anything else is shown as it is.
    CPB_DS_LoaderAbstract::BaseImageInfo info = CPB_DS_LoaderAbstract::orientationInfo(exifOrientation);
    const float degrees = info.rotation;
    info.rotation = 0.0f;
    m_flips = info;
    std::weak_ptr<CPB_OperationBase> weakOwner = owner;
    owner->queue().invokeQueued([weakOwner, degrees] {
        if (const std::shared_ptr<CPB_OperationBase> op = weakOwner.lock()) {
            if (const std::shared_ptr<CPB_BrowserAccess> browser = op->browser())
                browser->setImageRotation(CAngle::fromDegrees(degrees));
        }
    });
}

ZQImageFile CPB_FocusStackingPrivate::loadImageFromItem(const std::shared_ptr<CPB_DS_Item>& item)
{
    const std::shared_ptr<CPB_DS_LoaderAbstract> loader = item ? item->loader() : nullptr;
    const std::shared_ptr<CPB_FocusStacking> owner = m_owner.lock();
    if (!loader || !owner)
        return ZQImageFile();
    owner->showProgressRound();
    CPB_DS_LoaderAbstract::LoadParams params;
    // The whole image: a stack saved at a fraction of the camera's size is no result.
    params.sampleSize = 1;
    std::weak_ptr<CPB_FocusStacking> weakOwner = owner;
    params.callbackProgress = CCallback<float>([weakOwner](float value) {
        if (const std::shared_ptr<CPB_FocusStacking> op = weakOwner.lock())
            op->setProgressRoundValue(value);
    });
    ZQImageFile image = loader->loadImageForItemImmediatly(item, params);
    owner->hideProgressRound();
    return image;
}

CString CPB_FocusStackingPrivate::saveResult(ZD_Session& session, const std::vector<std::shared_ptr<CPB_DS_Item>>& items,
                                            ZQI_DataFormat format)
{
    const std::shared_ptr<CPB_DS_Album> album = items.front()->album();
    const std::shared_ptr<CPB_DataSourceAbstract> source = album ? album->dataSource() : nullptr;
    // Only a folder on disk takes the file; a camera card's stack is shown only.
    if (!std::dynamic_pointer_cast<CPB_DataSourceFile>(source)) {
        Logger() << QR_LOG_FUNCTION << "the images are in no folder on disk; the result is shown only";
        return CString();
    }
    CString base = items.front()->name();
    const int64_t dot = base.findLast(CString("."));
    if (dot > 0)
        base = base.left(static_cast<size_t>(dot));
    // The first image's name, shortened where the file system would not take it with the
    // tail added here; the tail stays whole.
    const std::string first = base.toStdString();
    const size_t limit = CFileSystemEngine::nameLimit(album->path());
    for (int n = 0; n <= CPB_DS_Album::kMostNumberedNames; ++n) {
        const std::string tail = n == 0 ? "_stacked.png" : "_stacked_" + std::to_string(n) + ".png";
        const CString name(CFileSystemEngine::fittedName(first, tail, limit));
        if (!CPB_DataSourceFile::isPlainName(name) || album->existFileWithName(name))
            continue;
        const CString path = CPB_DataSourceFile::joinPath(album->path(), name);
        struct stat status {};
        if (::lstat(path.toStdString().c_str(), &status) == 0)
            continue;
        // The session writes a file of its own beside the target, flushes it and links it
        // to the name, which it never takes from an existing file.
        if (session.SaveResults(path.toStdString(), format, false)) {
            album->addFile(path, name);
            return path;
        }
        if (::lstat(path.toStdString().c_str(), &status) != 0)
            break; // not a name taken meanwhile: the write itself failed
    }
    return CString();
}

void CPB_FocusStackingPrivate::compileFocused(FocusResult& result, const std::vector<std::shared_ptr<CPB_DS_Item>>& items)
{
    if (!m_owner.lock()) {
        result.code = kStopped;
        return;
    }
    if (items.size() < 2) {
        Logger() << QR_LOG_FUNCTION << "images.size() < 2";
        result.code = kRefused;
        return;
    }
    ZQImageFile first = loadImageFromItem(items.front());
    if (!first.isCreated()) {
        result.code = kLoadFailed;
        result.itemName = items.front()->name();
        return;
    }
    setRotation(first.metadata().getImageOrientation());
    ZQImageFile resultImage;
    if (resultImage.create(first.fillImageParam()) != 0 || !resultImage.isCreated()) {
        Logger() << QR_LOG_FUNCTION << "error creating result image, focus stacking aborted";
        triggerAssertion_u("error creating result image, focus stacking aborted", QR_ASSERT_FUNCTION, kSource,
                           __LINE__);
        result.code = kNoResultImage;
        return;
    }
    const ZQI_DataFormat format = first.zqImage()->m_format;

    ZDParams params = stackingParams(static_cast<int32_t>(items.size()));
    ZD_Session session;
    session.Create(&params);
    {
        std::lock_guard<std::mutex> guard(m_sessionMutex);
        m_session = &session;
    }
    struct Detach
    {
        CPB_FocusStackingPrivate* self;
        ~Detach()
        {
            std::lock_guard<std::mutex> guard(self->m_sessionMutex);
            self->m_session = nullptr;
        }
    } detach{this};
    if (m_stop)
        session.RequestAbort();
    Logger() << QR_LOG_FUNCTION << "Total physical memory:" << static_cast<double>(TotalPhysicalMemory() >> 20) << "MB";

    if (!mergeFrames(result, session, items, first, resultImage))
        return;
    if (m_stop || !session.IsFinished()) {
        result.code = m_stop ? kStopped : kRefused;
        return;
    }
    finishFocused(result, session, items, resultImage, format);
}

ZDParams CPB_FocusStackingPrivate::stackingParams(int32_t layerCount)
{
    ZDParams params;
    params.progressCallback = &CPB_FocusStackingPrivate::progressCallback;
    params.userData = this;
    params.layerCount = layerCount;
    params.radius = 5;
    params.smoothing = 5;
    params.feathering = 0;
    params.reverseSecondPass = 0;
    params.deformation = alignmentLimits();
    params.absoluteReference = 1;
    params.keepLayersInMemory = 1;
    params.method = ZDMT_DepthMap;
    params.interpolation = static_cast<InterpolationType>(10);
    return params;
}

bool CPB_FocusStackingPrivate::mergeFrames(FocusResult& result, ZD_Session& session,
                                           const std::vector<std::shared_ptr<CPB_DS_Item>>& items, ZQImageFile& first,
                                           ZQImageFile& resultImage)
{
    const int width = first.width();
    const int height = first.height();
    // The stack's direction is judged over every frame aligned so far: the magnification of
    // each against the first, fitted by a line through the first frame. One frame's value
    // lies within the alignment's noise when the steps are small, but they add up; a fitted
    // change beyond what the alignment can tell apart means that the stack runs the other
    // way. A stack without breathing stays within it.
    MagnificationTrend trend;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < items.size(); ++i) {
            const std::shared_ptr<CPB_DS_Item>& item = items[i];
            if (m_stop) {
                Logger() << QR_LOG_FUNCTION << "Stacking aborted by user";
                result.code = kStopped;
                return false;
            }
            showFrameProgress(pass, i, items.size());
            if (!addFrame(result, session, item, width, height))
                return false;
            if (pass == 0) {
                // The first frame is kept until the stack's direction is known (the first
                // pass is over): the merge of the first frame alone is that frame, and the
                // depth-map method shows no picture of its own before its second pass.
                if (!keepsDirection(result, session, trend, i, first))
                    return false;
                if (i + 1 == items.size())
                    first = ZQImageFile();
            }
            if (!session.GetResults(resultImage.zqImage().get(), ZQRectT<int>())) {
                Logger() << QR_LOG_FUNCTION << "Error getting focus stacking result image";
                result.code = kNoResult;
                result.itemName = item->name();
                return false;
            }
            Logger() << QR_LOG_FUNCTION << "result updated with" << logVisible(item->name());
            sendResultImage(resultImage);
        }
        if (!session.IsSecondPassRequired())
            break;
    }
    return true;
}

void CPB_FocusStackingPrivate::showFrameProgress(int pass, size_t index, size_t count)
{
    // How far the merge is, frame by frame: the engine's own progress moves the bar.
    if (const std::shared_ptr<CPB_FocusStacking> owner = m_owner.lock())
        owner->setProgressText(CApplication::translate(pass == 0 ? "CC_Stacking_Progress_Frame"
                                                                 : "CC_Stacking_Progress_Frame_Second_Pass")
                                   .arg(CString(static_cast<int>(index + 1)))
                                   .arg(CString(static_cast<int>(count))));
}

bool CPB_FocusStackingPrivate::addFrame(FocusResult& result, ZD_Session& session,
                                        const std::shared_ptr<CPB_DS_Item>& item, int width, int height)
{
    ZQImageFile image = loadImageFromItem(item);
    if (!image.isCreated()) {
        result.code = kLoadFailed;
        result.itemName = item->name();
        return false;
    }
    if (image.width() != width || image.height() != height) {
        result.code = kSizeDiffers;
        result.itemName = item->name();
        return false;
    }
    // The decoded frame is handed over: the session keeps it for the second pass without a
    // copy, and nothing here changes it afterwards.
    if (!session.AddOwnedImage(image.zqImage())) {
        result.code = m_stop ? kStopped : kRefused;
        result.itemName = item->name();
        return false;
    }
    return true;
}

bool CPB_FocusStackingPrivate::keepsDirection(FocusResult& result, ZD_Session& session, MagnificationTrend& trend,
                                              size_t index, const ZQImageFile& first)
{
    const std::unique_ptr<ZDLayerInfo> info(session.GetCurrentLayerInfo());
    if (!info)
        return true;
    Logger() << QR_LOG_FUNCTION << "detected magnification X" << info->params.scaleX;
    trend.add(static_cast<double>(index), static_cast<double>(info->params.scaleX));
    if (trend.change(static_cast<double>(index)) <= session.GetMagnificationNoise())
        return true;
    Logger() << QR_LOG_FUNCTION << "Decreasing size detected, aborting focus stacking";
    result.code = kMagnifying;
    sendResultImage(first);
    return false;
}

void CPB_FocusStackingPrivate::finishFocused(FocusResult& result, ZD_Session& session,
                                             const std::vector<std::shared_ptr<CPB_DS_Item>>& items,
                                             ZQImageFile& resultImage, ZQI_DataFormat format)
{
    session.GetResults(resultImage.zqImage().get(), ZQRectT<int>());
    result.code = kDone;
    if (const std::shared_ptr<CPB_FocusStacking> owner = m_owner.lock())
        owner->setProgressValue(100.0f);
    Logger() << QR_LOG_FUNCTION << "Focus stacking finished";
    sendResultImage(resultImage);
    const CString saved = saveResult(session, items, format);
    {
        std::lock_guard<std::mutex> guard(m_resultMutex);
        m_lastResultPath = saved;
    }
    if (saved.isEmpty() && std::dynamic_pointer_cast<CPB_DataSourceFile>(
                               items.front()->album() ? items.front()->album()->dataSource() : nullptr)) {
        CMessageShower::showBalloon(CString("CC_Stacking_Result_Not_Saved"), CMessageShower::mtWarning);
    }
}

void CPB_FocusStackingPrivate::stackingThread(std::shared_ptr<CPB_Clipboard> clipboard)
{
    struct EndOfRun
    {
        CPB_FocusStackingPrivate* self;
        ~EndOfRun()
        {
            self->m_inProgress = false;
            const std::shared_ptr<CPB_FocusStacking> owner = self->m_owner.lock();
            if (!owner)
                return;
            owner->hideProgress();
            std::weak_ptr<CPB_OperationBase> weakOwner = owner;
            std::weak_ptr<CPB_FocusStackingPrivate> weakSelf = self->weak_from_this();
            owner->queue().invokeQueued([weakOwner, weakSelf] {
                const std::shared_ptr<CPB_OperationBase> op = weakOwner.lock();
                const std::shared_ptr<CPB_BrowserAccess> browser = op ? op->browser() : nullptr;
                if (!browser)
                    return;
                if (browser->hasGridView()) {
                    browser->clearSelection();
                    browser->setEnableSelectMode(false);
                }
                const std::shared_ptr<CPB_FocusStackingPrivate> p = weakSelf.lock();
                if (p && p->m_stop)
                    browser->showPhotoView(false);
            });
            owner->signal_finished().invoke();
        }
    } endOfRun{this};

    if (!m_owner.lock())
        return;
    if (!clipboard) {
        m_stop = true;
        return;
    }
    if (clipboard->empty())
        return;
    std::vector<std::shared_ptr<CPB_DS_Item>> items = makeItemsFromData(clipboard);
    if (items.empty())
        return;
    if (items.size() == 1) {
        CMessageShower::showBalloon(CApplication::translate("CC_Stacking_Two_Or_More_Images_Required"),
                                    CMessageShower::mtInfo);
        return;
    }
    if (const std::shared_ptr<CPB_FocusStacking> owner = m_owner.lock()) {
        owner->showProgress(CApplication::translate("CC_Stacking_Stop"), CApplication::translate("CC_Stacking_Progress"));
        std::weak_ptr<CPB_OperationBase> weakOwner = owner;
        owner->queue().invokeQueued([weakOwner] {
            const std::shared_ptr<CPB_OperationBase> op = weakOwner.lock();
            if (const std::shared_ptr<CPB_BrowserAccess> browser = op ? op->browser() : nullptr) {
                browser->showPhotoView(true);
                browser->setImageInPhotoView(CPixelBuffer(ZQImageFile()));
            }
        });
    }
    Logger() << QR_LOG_FUNCTION << "Starting focus stacking. Number of threads: "
             << ZQMultiThreading::GetNumberOfProcessors(true);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return CString::naturalSortLessThanComparison(b->name(), a->name());
    });
    auto started = std::chrono::steady_clock::now();
    FocusResult result;
    compileFocused(result, items);
    if (result.code == kMagnifying) {
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return CString::naturalSortLessThanComparison(a->name(), b->name());
        });
        result = FocusResult();
        started = std::chrono::steady_clock::now();
        Logger() << QR_LOG_FUNCTION << "Decreasing size detected, restarting stacking with inverse file order";
        compileFocused(result, items);
    }
    switch (result.code) {
    case kDone: {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        Logger() << QR_LOG_FUNCTION << CString(static_cast<int>(items.size())) + " images stacked successfully in " +
                                          CString(static_cast<int>(seconds)) + " seconds";
        break;
    }
    case kStopped:
        // A stopped stack is no result: nothing was saved, and the user is told so.
        if (m_owner.lock())
            CMessageShower::showBalloon(CString("CC_Stacking_Stopped"), CMessageShower::mtInfo);
        m_stop = true;
        break;
    case kLoadFailed:
    case kSizeDiffers:
        CMessageShower::showBalloon(CApplication::translate(result.code == kLoadFailed ? "CC_Stacking_Error_Loading_Image"
                                                                                        : "Compilation.Invalid_size") +
                                        " " + result.itemName,
                                    CMessageShower::mtInfo);
        m_stop = true;
        break;
    case kMagnifying:
        CMessageShower::showBalloon(CApplication::translate("CC_Stacking_Direction_Mismatch"), CMessageShower::mtInfo);
        break;
    default:
        CMessageShower::showBalloon(CApplication::translate("CC_Stacking_Failed"), CMessageShower::mtInfo);
        m_stop = true;
        break;
    }
}
