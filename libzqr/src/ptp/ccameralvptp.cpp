#include "ptp/ccameralvptp.h"

#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "cptp.h"
#include "csession.h"
#include "io/cnetmsg.h"
#include "ptp/cptpliveview.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Property codes the Nikon live view follows: recording media and live-view status.
constexpr uint16_t kNikonRecordingMedia = 0xD10B;
constexpr uint16_t kNikonLiveViewStatus = 0xD1A2;
constexpr uint16_t kCanonEvfOutputDevice = 0xD1B0;
// A model number no name maps to; it has no live-view registrations.
constexpr int32_t kModelWithoutLiveViewCodes = 27;

// A coordinate computed in double, brought into int range; NaN gives 0.
int toIntClamped(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    if (v <= double(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (v >= double(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return int(v);
}

int saturatingSub(int a, int b)
{
    return toIntClamped(double(int64_t(a) - int64_t(b)));
}

int32_t readInt32(CNetMsg& msg)
{
    return int32_t(msg.readUInt32());
}

float readFloat(CNetMsg& msg)
{
    const uint32_t bits = msg.readUInt32();
    float f = 0;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

CCameraLVPtp::CCameraLVPtp(const std::shared_ptr<CCameraPtp>& camera) : m_camera(camera)
{
    if (camera && camera->isNikon() && int32_t(camera->model()) != kModelWithoutLiveViewCodes) {
        camera->addPropertyId(kNikonRecordingMedia, std::weak_ptr<CCameraPropBase>());
        camera->addPropertyId(kNikonLiveViewStatus, std::weak_ptr<CCameraPropBase>());
        m_available = true;
    }
}

CCameraLVPtp::~CCameraLVPtp()
{
    // Only the publishing side stops the camera: a mirror goes when its client leaves,
    // which must not end the live view of the instance that owns the camera.
    if (!isVirtualObject()) {
        stopLiveView();
    }
    releaseCallbacks();
}

uint32_t CCameraLVPtp::objectType() const
{
    return kObjectType;
}

std::shared_ptr<CPtp> CCameraLVPtp::getPtp()
{
    return static_cast<const CCameraLVPtp*>(this)->getPtp();
}

std::shared_ptr<CPtp> CCameraLVPtp::getPtp() const
{
    if (!isServer()) {
        triggerAssertion("isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    if (isVirtualObject()) {
        return nullptr;
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    return cam ? cam->ptp() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Queries

bool CCameraLVPtp::isAvailable()
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_available;
}

bool CCameraLVPtp::isStarted() const
{
    if (isVirtualObject()) {
        std::lock_guard<CMutex> guard(m_mutex);
        return m_remoteStarted;
    }
    if (m_switching) {
        return !m_switchingOn;
    }
    std::shared_ptr<CPtp> ptp = getPtp();
    return ptp && ptp->isInLiveView();
}

int32_t CCameraLVPtp::zoom()
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_zoom;
}

int32_t CCameraLVPtp::numZoomModes() const
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    std::shared_ptr<CCameraPropBase> prop = cam ? cam->property(ptLvZoom) : nullptr;
    return prop ? prop->numItems() : 0;
}

CString CCameraLVPtp::zoomModeByOrd(int32_t ord)
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    std::shared_ptr<CCameraPropBase> prop = cam ? cam->property(ptLvZoom) : nullptr;
    return prop ? prop->itemName(ord) : CString();
}

CPoint CCameraLVPtp::position()
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_position;
}

CSize CCameraLVPtp::displayAreaSize()
{
    triggerAssertion("need implement send data to client", QR_ASSERT_FUNCTION, kFile,
                     __LINE__);
    std::lock_guard<CMutex> guard(m_mutex);
    return m_displayAreaSize;
}

CSize CCameraLVPtp::wholeSize()
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_wholeSize;
}

CSize CCameraLVPtp::frameSize()
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_frameSize;
}

// ---------------------------------------------------------------------------------------
// Starting and stopping

bool CCameraLVPtp::startLiveView()
{
    if (isVirtualObject()) {
        sendToPeer(MsgStart);
        return true;
    }
    return switchLiveView(true);
}

bool CCameraLVPtp::stopLiveView()
{
    if (isVirtualObject()) {
        sendToPeer(MsgStop);
        return true;
    }
    return switchLiveView(false);
}

bool CCameraLVPtp::switchLiveView(bool on)
{
    std::shared_ptr<CPtp> ptp = getPtp();
    if (!ptp) {
        sendFakeRequest(ZQ_ERR_FAILED);
        return false;
    }
    if (ptp->isInLiveView() == on) {
        if (!on) {
            m_switching = false;
            m_switchingOn = false;
            if (!m_camera.lock()) {
                triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
            }
            updateSessionState(QR_ASSERT_FUNCTION);
        }
        sendFakeRequest(ZQ_OK);
        return false;
    }
    m_switching = true;
    m_switchingOn = on;
    m_switchResult = 0;
    m_switchElapsedMs = 0;
    const CCallback<int> done(this, &CCameraLVPtp::liveViewSwitched);
    const int rc = on ? ptp->startLiveView(done) : ptp->endLiveView(done);
    if (rc != ZQ_OK) {
        m_switching = false;
        m_switchingOn = false;
        sendFakeRequest(ZQ_ERR_FAILED);
        return false;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    m_zoom = 0;
    return true;
}

void CCameraLVPtp::liveViewSwitched(int result)
{
    m_switchResult = result;
}

void CCameraLVPtp::onUpdate(float ms)
{
    if (!m_switching) {
        return;
    }
    if (ms > 0) {
        m_switchElapsedMs += ms;
    }
    // The camera's own answer, not the state before the switch.
    m_switching = false;
    const bool started = isStarted();
    if (started != m_switchingOn && m_switchResult == 0) {
        if (m_switchElapsedMs < kSwitchTimeLimitMs) {
            m_switching = true;
            // The camera's report is looked for at the quarter-second beat at least.
            coretickpace::noteDueWithin(float(coretickpace::kIdleBeatMs));
            return;
        }
        // A start whose command succeeded while the camera never reports live view on (or a
        // command that never completes) must not leave the program waiting for good.
        Logger() << QR_LOG_FUNCTION << (m_switchingOn ? "live view did not start within" : "live view did not stop within")
                 << kSwitchTimeLimitMs << "ms";
        m_switchResult = ZQ_ERR_TIMEOUT;
    }
    const int result = m_switchResult;
    m_switchingOn = false;
    m_switchResult = 0;
    m_switchElapsedMs = 0;
    sendFakeRequest(result);
    sendByteToClients(MsgRemoteStarted, started);
    if (!m_camera.lock()) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    updateSessionState(QR_ASSERT_FUNCTION);
}

// ---------------------------------------------------------------------------------------
// Frames

bool CCameraLVPtp::downloadImage()
{
    if (m_downloading || !isStarted()) {
        return false;
    }
    std::shared_ptr<CPtp> ptp = getPtp();
    if (!ptp || ptp->numQueues() > kMaxQueuesForFrame) {
        return false;
    }
    std::shared_ptr<CCamSkeleton> core = camSkeleton();
    if ((core && core->isInBackground()) || !m_camera.lock()) {
        return false;
    }
    m_downloading = true;
    if (ptp->getLiveViewImage(CCallback<const CByteArray&>(this, &CCameraLVPtp::liveViewImageReceived)) != ZQ_OK) {
        m_downloading = false;
        return false;
    }
    return true;
}

void CCameraLVPtp::liveViewImageReceived(const CByteArray& data)
{
    m_downloading = false;
    if (data.isEmpty()) {
        return;
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    std::lock_guard<CMutex> guard(m_mutex);
    CPTPNikonLiveView frame(cam);
    frame.assignLvObject(data);
    if (!frame.headerValid()) {
        // The reader logged why; nothing of the frame is trusted.
        return;
    }
    CCameraLV::LiveViewInfo info;
    frame.makeLvInfo(info);
    m_displayAreaSize = frame.displayAreaSize();
    m_wholeSize = frame.picSize();
    m_frameSize = frame.frameSize();
    if (m_focusDriveDuringDownload) {
        m_focusDriveDuringDownload = false;
    } else {
        m_focusDrive = frame.focusDriving();
    }
    const CPoint previous = m_position;
    m_position = frame.zoomPos();
    if (m_position != previous) {
        sendPositionToClients(m_position);
    }
    m_zoomFactor = m_zoom != 0 ? 2 * m_zoom : 1;
    if (!cam) {
        triggerAssertion("camera", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (!cam->deviceListInfo()) {
        triggerAssertion("deviceInfo", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (std::shared_ptr<CSession> s = session(QR_ASSERT_FUNCTION)) {
        s->onDownloadedLiveView(info);
    }
}

void CCameraLVPtp::makeLvinfo(CCameraLV::LiveViewInfo& info)
{
    info.focusDriving = m_focusDrive;
    info.rotation = CCameraLV::rtNone;
}

bool CCameraLVPtp::focusDriving()
{
    CCameraLV::LiveViewInfo info;
    makeLvinfo(info);
    return info.focusDriving;
}

void CCameraLVPtp::setFocusDrive()
{
    m_focusDrive = true;
}

void CCameraLVPtp::focusDriveStarted()
{
    if (m_downloading) {
        m_focusDriveDuringDownload = true;
    }
    m_focusDrive = true;
}

// ---------------------------------------------------------------------------------------
// Zoom and the zoomed area

bool CCameraLVPtp::setZoom(int32_t ord)
{
    if (isVirtualObject()) {
        sendToPeer(MsgSetZoom, ord);
        return true;
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    std::shared_ptr<CCameraPropBase> prop = cam ? cam->property(ptLvZoom) : nullptr;
    if (!prop) {
        return false;
    }
    // An ordinal outside the list (a peer may send any number) would write "no item".
    if (ord < 0 || ord >= prop->numItems()) {
        Logger() << QR_LOG_FUNCTION << "zoom" << ord << "is not in the list";
        return false;
    }
    prop->setValue(prop->itemId(ord));
    std::lock_guard<CMutex> guard(m_mutex);
    m_zoom = ord;
    sendZoomToClients(m_zoom);
    signal_zoomChanged().invoke();
    return true;
}

void CCameraLVPtp::setPosition(const CPointf& offset)
{
    if (isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgMoveTarget);
        uint32_t bits[2] = {0, 0};
        std::memcpy(&bits[0], &offset.x, sizeof(float));
        std::memcpy(&bits[1], &offset.y, sizeof(float));
        msg.writeUInt32(bits[0]);
        msg.writeUInt32(bits[1]);
        sendMsg(msg, CClient(nullptr));
        return;
    }
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) {
        Logger() << QR_LOG_FUNCTION << "offset that is not a number ignored";
        return;
    }
    int x = 0;
    int y = 0;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (m_zoom == 0) {
            triggerAssertion("m_zoom", QR_ASSERT_FUNCTION, kFile, __LINE__);
            return;
        }
        // Before the first zoomed frame the factor is not known yet: take it from the zoom.
        const double factor = m_zoomFactor > 0 ? m_zoomFactor : (m_zoom > 0 ? 2.0 * m_zoom : 1.0);
        x = toIntClamped(m_target.x + double(offset.x) * 5.0 / factor);
        y = toIntClamped(m_target.y + double(offset.y) * 5.0 / factor);
        x = std::max(0, std::min(x, m_wholeSize.width() - 1));
        y = std::max(0, std::min(y, m_wholeSize.height() - 1));
        m_target = CPoint(x, y);
    }
    setZoomPosition(x, y);
}

void CCameraLVPtp::setPosition(const CPoint& point, const CSize& view)
{
    if (isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgSetPosition);
        msg.writeUInt32(uint32_t(point.x_sc()));
        msg.writeUInt32(uint32_t(point.y_sc()));
        msg.writeUInt32(uint32_t(view.width()));
        msg.writeUInt32(uint32_t(view.height()));
        sendMsg(msg, CClient(nullptr));
        return;
    }
    int x = point.x_sc();
    int y = point.y_sc();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (m_zoom == 0) {
            // A point in the client's view, scaled to the whole picture. A view without
            // area (a client may send any size) has no scale.
            if (view.width() <= 0 || view.height() <= 0) {
                Logger() << QR_LOG_FUNCTION << "view of size" << view << "has no area; position ignored";
                return;
            }
            x = toIntClamped(double(point.x_sc()) * double(m_wholeSize.width()) / double(view.width()));
            y = toIntClamped(double(m_wholeSize.height()) * double(point.y_sc()) / double(view.height()));
        }
        x = std::max(0, x);
        y = std::max(0, y);
        m_target = CPoint(x, y);
    }
    setZoomPosition(x, y);
}

void CCameraLVPtp::positionMove(const CPoint& offset)
{
    if (isVirtualObject()) {
        CNetMsg msg = createNetMsg(MsgPositionMove);
        msg.writeUInt32(uint32_t(offset.x_sc()));
        msg.writeUInt32(uint32_t(offset.y_sc()));
        sendMsg(msg, CClient(nullptr));
        return;
    }
    CPoint moved;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        moved = CPoint(saturatingSub(m_position.x_sc(), offset.x_sc()), saturatingSub(m_position.y_sc(), offset.y_sc()));
    }
    setZoomPosition(moved.x_sc(), moved.y_sc());
    std::lock_guard<CMutex> guard(m_mutex);
    m_position = moved;
    sendPositionToClients(m_position);
}

void CCameraLVPtp::setZoomPosition(int x, int y)
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        return;
    }
    if (cam->isCanon()) {
        // The camera takes the corner of its AF frame; the point asked for is its centre.
        std::lock_guard<CMutex> guard(m_mutex);
        x = saturatingSub(x, m_frameSize.width() / 2);
        y = saturatingSub(y, m_frameSize.height() / 2);
    }
    std::shared_ptr<CPtp> ptp = getPtp();
    CQueueHelper helper(ptp, nullptr);
    if (helper.error() != 0 || !ptp) {
        Logger() << QR_LOG_FUNCTION << ": error creating CQueueRunner";
        return;
    }
    const int rc = ptp->setAFArea(x, y, helper.runner());
    if (rc != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": failed to set zoom position to (" << x << ", " << y << ")";
        // An empty runner would finish with 0: the program learns the refusal instead.
        operationComplete(rc);
        return;
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraLVPtp::operationComplete));
}

// ---------------------------------------------------------------------------------------
// Results and notifications

void CCameraLVPtp::operationComplete(int result)
{
    sendFakeRequest(result);
}

void CCameraLVPtp::sendFakeRequest(int result)
{
    if (!isVirtualObject() && numClients() > 0) {
        CNetMsg msg = createNetMsg(MsgRequestComplete);
        msg.writeUInt32(uint32_t(result));
        sendMsg(msg, CClient(nullptr));
    }
    if (std::shared_ptr<CCameraPtp> cam = m_camera.lock()) {
        cam->programRequestComplete(result);
    }
}

void CCameraLVPtp::sessionStarted()
{
    sendByteToClients(MsgRemoteStarted, isStarted());
}

void CCameraLVPtp::propertyChanged(const std::shared_ptr<CCameraPropBase>& prop)
{
    if (isVirtualObject() || !prop) {
        return;
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        return;
    }
    if (cam->isCanon() && prop->type() == ptExposureMode) {
        std::shared_ptr<CPtp> ptp = getPtp();
        std::lock_guard<CMutex> guard(m_mutex);
        m_available = ptp && ptp->isLiveViewAvailable();
        sendByteToClients(MsgAvailable, m_available);
    } else if (cam->isNikon() && prop->type() == ptLvZoom) {
        std::lock_guard<CMutex> guard(m_mutex);
        m_zoom = prop->currentItem();
    }
}

void CCameraLVPtp::propertyUnpacked(uint16_t code)
{
    if (!isServer()) {
        triggerAssertion("isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    if (m_switching) {
        return;
    }
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if ((cam->isCanon() && code == kCanonEvfOutputDevice) || (cam->isNikon() && code == kNikonLiveViewStatus)) {
        updateSessionState(QR_ASSERT_FUNCTION);
    }
}

std::shared_ptr<CSession> CCameraLVPtp::session(const char* function) const
{
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    if (!cam) {
        return nullptr;
    }
    std::shared_ptr<CDeviceListInfo> info = cam->deviceListInfo();
    if (!info) {
        triggerAssertion("info.get()", function, kFile, __LINE__);
        return nullptr;
    }
    const CCameraPtp::DeviceListHooks hooks = CCameraPtp::deviceListHooks();
    return hooks.session ? hooks.session(info) : nullptr;
}

void CCameraLVPtp::updateSessionState(const char* function)
{
    if (std::shared_ptr<CSession> s = session(function)) {
        s->setState(CSession::stLiveView, isStarted());
    }
}

// ---------------------------------------------------------------------------------------
// Network mirror

void CCameraLVPtp::sendToPeer(uint32_t msgId)
{
    CNetMsg msg = createNetMsg(msgId);
    sendMsg(msg, CClient(nullptr));
}

void CCameraLVPtp::sendToPeer(uint32_t msgId, int32_t value)
{
    CNetMsg msg = createNetMsg(msgId);
    msg.writeUInt32(uint32_t(value));
    sendMsg(msg, CClient(nullptr));
}

void CCameraLVPtp::sendByteToClients(uint32_t msgId, bool value)
{
    if (isVirtualObject() || numClients() == 0) {
        return;
    }
    CNetMsg msg = createNetMsg(msgId);
    const uint8_t byte = value ? 1 : 0;
    msg.write(&byte, 1);
    sendMsg(msg, CClient(nullptr));
}

void CCameraLVPtp::sendZoomToClients(int32_t zoom)
{
    if (isVirtualObject() || numClients() == 0) {
        return;
    }
    CNetMsg msg = createNetMsg(MsgZoom);
    msg.writeUInt32(uint32_t(zoom));
    sendMsg(msg, CClient(nullptr));
}

void CCameraLVPtp::sendPositionToClients(const CPoint& p)
{
    if (isVirtualObject() || numClients() == 0) {
        return;
    }
    CNetMsg msg = createNetMsg(MsgPosition);
    msg.writeUInt32(uint32_t(p.x_sc()));
    msg.writeUInt32(uint32_t(p.y_sc()));
    sendMsg(msg, CClient(nullptr));
}

void CCameraLVPtp::sendState(CNetMsg& msg)
{
    CCameraLV::sendState(msg);
    const bool started = isVirtualObject() ? false : isStarted();
    std::shared_ptr<CCameraPtp> cam = m_camera.lock();
    std::lock_guard<CMutex> guard(m_mutex);
    // A mirror that links while live view runs learns it here, not only from message 11.
    const uint8_t bytes[2] = {uint8_t(m_available ? 1 : 0), uint8_t((isVirtualObject() ? m_remoteStarted : started) ? 1 : 0)};
    msg.write(bytes, 2);
    msg.writeUInt32(uint32_t(m_zoom));
    msg.writeUInt32(uint32_t(m_position.x_sc()));
    msg.writeUInt32(uint32_t(m_position.y_sc()));
    msg.writeUInt32(cam ? cam->netId() : 0xFFFFFFFFu);
}

void CCameraLVPtp::recvState(CNetMsg& msg)
{
    CCameraLV::recvState(msg);
    if (msg.dataLeft() < 2 + 4 * 4) {
        Logger() << QR_LOG_FUNCTION << "short state dropped";
        return;
    }
    uint8_t bytes[2] = {0, 0};
    msg.read(bytes, 2);
    const int32_t zoom = readInt32(msg);
    const int32_t x = readInt32(msg);
    const int32_t y = readInt32(msg);
    const uint32_t cameraId = msg.readUInt32();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_available = bytes[0] != 0;
        m_remoteStarted = bytes[1] != 0;
        m_zoom = zoom;
        m_position = CPoint(x, y);
    }
    if (cameraId == 0xFFFFFFFFu) {
        return;
    }
    std::shared_ptr<CBaseNetObject> base = baseNetObject();
    if (!base) {
        triggerAssertion("baseNetObject()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    if (auto cam = std::dynamic_pointer_cast<CCameraPtp>(base->findNetObjectById(cameraId))) {
        m_camera = cam;
    }
}

void CCameraLVPtp::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    // Bytes of payload each message needs, and whether it travels to the mirrors.
    struct Rule
    {
        uint32_t id;
        uint32_t size;
        bool toMirror;
    };
    static const Rule kRules[] = {
        {MsgAvailable, 1, true},     {MsgRemoteStarted, 1, true}, {MsgStart, 0, false},     {MsgStop, 0, false},
        {MsgRequestComplete, 4, true}, {MsgSetZoom, 4, false},    {MsgZoom, 4, true},       {MsgMoveTarget, 8, false},
        {MsgSetPosition, 16, false}, {MsgPositionMove, 8, false}, {MsgPosition, 8, true},
    };
    const Rule* rule = nullptr;
    for (const Rule& r : kRules) {
        if (r.id == msgId) {
            rule = &r;
        }
    }
    if (!rule) {
        CCameraLV::processNetMsg(msgId, msg, from);
        return;
    }
    if (!from.isAuthorised()) {
        Logger() << QR_LOG_FUNCTION << "message" << msgId << "from a connection that is not authorised dropped";
        return;
    }
    if (rule->toMirror != isVirtualObject()) {
        Logger() << QR_LOG_FUNCTION << "message" << msgId << "arrived in the wrong direction and is dropped";
        return;
    }
    if (msg.dataLeft() < rule->size) {
        Logger() << QR_LOG_FUNCTION << "short message" << msgId << "dropped";
        return;
    }
    switch (msgId) {
    case MsgAvailable:
    case MsgRemoteStarted: {
        uint8_t byte = 0;
        msg.read(&byte, 1);
        std::lock_guard<CMutex> guard(m_mutex);
        (msgId == MsgAvailable ? m_available : m_remoteStarted) = byte != 0;
        break;
    }
    case MsgStart:
        startLiveView();
        break;
    case MsgStop:
        stopLiveView();
        break;
    case MsgRequestComplete:
        sendFakeRequest(readInt32(msg));
        break;
    case MsgSetZoom:
        setZoom(readInt32(msg));
        break;
    case MsgZoom: {
        const int32_t zoom = readInt32(msg);
        std::lock_guard<CMutex> guard(m_mutex);
        m_zoom = zoom;
        break;
    }
    case MsgMoveTarget: {
        const float x = readFloat(msg);
        const float y = readFloat(msg);
        setPosition(CPointf(x, y));
        break;
    }
    case MsgSetPosition: {
        const int32_t x = readInt32(msg);
        const int32_t y = readInt32(msg);
        const int32_t w = readInt32(msg);
        const int32_t h = readInt32(msg);
        setPosition(CPoint(x, y), CSize(w, h));
        break;
    }
    case MsgPositionMove: {
        const int32_t dx = readInt32(msg);
        const int32_t dy = readInt32(msg);
        positionMove(CPoint(dx, dy));
        break;
    }
    case MsgPosition: {
        const int32_t x = readInt32(msg);
        const int32_t y = readInt32(msg);
        std::lock_guard<CMutex> guard(m_mutex);
        m_position = CPoint(x, y);
        break;
    }
    default:
        break;
    }
}
