#include "ptp/canon/ccameralvptpcanon.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "cptpcanon.h"
#include "cptpqueuerunner.h"
#include "csession.h"
#include "ptp/canon/cptpcanonliveview.h"

#include <mutex>

namespace {
// The magnification of each zoom level, as the camera takes and reports it.
constexpr uint32_t kZoomValues[CCameraLvPtpCanon::kNumLevels] = {1, 5, 10};
} // namespace

CCameraLvPtpCanon::CCameraLvPtpCanon(const std::shared_ptr<CCameraPtp>& camera) : CCameraLVPtp(camera)
{
}

CCameraLvPtpCanon::~CCameraLvPtpCanon() = default;

uint32_t CCameraLvPtpCanon::zoomValueOfLevel(int32_t level)
{
    return uint32_t(level) < uint32_t(kNumLevels) ? kZoomValues[level] : 0;
}

int32_t CCameraLvPtpCanon::levelOfZoomValue(int32_t value)
{
    for (int32_t level = 0; level < kNumLevels; ++level) {
        if (uint32_t(value) == kZoomValues[level]) {
            return level;
        }
    }
    return value;
}

uint32_t CCameraLvPtpCanon::objectType() const
{
    return kObjectType;
}

int32_t CCameraLvPtpCanon::zoomFactor() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_zoomFactor;
}

int32_t CCameraLvPtpCanon::numZoomModes() const
{
    return kOfferedLevels;
}

CString CCameraLvPtpCanon::zoomModeByOrd(int32_t ord)
{
    // The label of the level asked for, so a list of levels reads "1x", "5x".
    const uint32_t value = zoomValueOfLevel(ord);
    return value != 0 ? CString("%1x").arg(CString(value)) : CString();
}

void CCameraLvPtpCanon::focusDriveStarted()
{
    // A Canon frame carries no focus-drive state: nothing to carry over to the next frame.
}

bool CCameraLvPtpCanon::setZoom(int32_t level)
{
    // A refusal is reported like a refused command, so a program waiting for this request
    // learns it instead of waiting for a completion that never comes.
    auto refuse = [this](int error) {
        operationComplete(error);
        return false;
    };
    const uint32_t value = zoomValueOfLevel(level);
    if (value == 0) {
        triggerAssertion_u(CString("Unknown zoom level ") + CString(level), QR_ASSERT_FUNCTION, kCanonLvFile, __LINE__);
        return isVirtualObject() ? false : refuse(ZQ_ERR_ARGUMENT);
    }
    if (isVirtualObject()) {
        // A mirror has no device of its own to zoom.
        return false;
    }
    if (!isStarted()) {
        return refuse(ZQ_ERR_STATE);
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    std::shared_ptr<CPtpCanon> canon = std::dynamic_pointer_cast<CPtpCanon>(getPtp());
    if (!cam || !canon) {
        return refuse(ZQ_ERR_STATE);
    }
    CQueueHelper helper(canon, nullptr);
    if (helper.error() != 0 || !helper.runner()) {
        Logger() << QR_LOG_FUNCTION << "no command queue for the zoom";
        return refuse(helper.error() != 0 ? helper.error() : ZQ_ERR_ALLOC);
    }
    const int rc = canon->setZoom(value, helper.runner());
    if (rc != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << "zoom" << value << "refused:" << rc;
        return refuse(rc);
    }
    int32_t before = 0;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        before = m_zoom;
        m_zoom = level;
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, [this, level, before](int result) {
        zoomAnswered(level, before, result);
    }));
    // The mirrors learn the level from the next frame that shows it.
    signal_zoomChanged().invoke();
    return true;
}

void CCameraLvPtpCanon::zoomAnswered(int32_t asked, int32_t before, int result)
{
    if (result != ZQ_OK) {
        // The camera kept its zoom: the level shown goes back to the one in force, which the
        // last frame reported (or the one shown before the request, before any frame).
        bool changed = false;
        {
            std::lock_guard<CMutex> guard(m_mutex);
            if (m_zoom == asked) {
                const int32_t inForce = m_zoomFactor > 0 ? levelOfZoomValue(m_zoomFactor) : before;
                changed = inForce != m_zoom;
                m_zoom = inForce;
            }
        }
        if (changed) {
            signal_zoomChanged().invoke();
        }
    }
    operationComplete(result);
}

void CCameraLvPtpCanon::liveViewImageReceived(const CByteArray& block)
{
    m_downloading = false;
    if (block.isEmpty()) {
        return;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        triggerAssertion("camera", QR_ASSERT_FUNCTION, kCanonLvFile, __LINE__);
        return;
    }
    if (!cam->deviceListInfo()) {
        triggerAssertion("deviceInfo", QR_ASSERT_FUNCTION, kCanonLvFile, __LINE__);
        return;
    }
    const std::shared_ptr<CSession> sess = session(QR_ASSERT_FUNCTION);

    CPtpCanonLiveView frame(cam);
    frame.assignLvObject(block);
    CCameraLV::LiveViewInfo info;
    frame.makeLvInfo(info);

    m_zoomFactor = frame.zoomFactor();
    const int32_t previousZoom = m_zoom;
    m_zoom = levelOfZoomValue(m_zoomFactor);
    if (m_zoom != previousZoom) {
        sendZoomToClients(m_zoom);
    }

    m_displayAreaSize = frame.displayAreaSize();
    m_wholeSize = frame.picSize();
    const CPoint position = frame.zoomPos();
    if (position != m_position) {
        m_position = position;
        sendPositionToClients(m_position);
    }
    m_frameSize = frame.frameSize();

    info.rotation = frame.rotation();
    if (sess) {
        sess->onDownloadedLiveView(info);
    }
}
