#include "csession.h"

#include "ccamera.h"
#include "cliveviewunpacker.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "core/zqerrors.h"
#include "server/cbasenetobject.h"

#include <mutex>

namespace {
constexpr const char* kSessionFile = "src/csession";
constexpr uint32_t kNoCamera = 0xFFFFFFFFu;
// A camera that never answers must not keep the session opening or closing for ever.
constexpr float kSessionTimeoutMs = 30000.0f;
} // namespace

CSession::CSession() = default;

CSession::~CSession()
{
    deinit();
}

uint32_t CSession::objectType() const
{
    return 4;
}

bool CSession::isMirror() const
{
    return isVirtualObject();
}

bool CSession::hasVirtualCamera() const
{
    const auto cam = camera();
    return cam && cam->cameraType() == CCamera::ctVirtual;
}

void CSession::sendToClients(uint32_t msgId)
{
    CNetMsg msg = createNetMsg(msgId);
    sendMsg(msg, CClient(nullptr));
}

int CSession::startSession(const CCallback<>& callback)
{
    return startSession(callback, CCallback<int>());
}

int CSession::startSession(const CCallback<>& callback, const CCallback<int>& failed)
{
    CCallback<> done;
    std::shared_ptr<CCamera> opening;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_startCallback = callback;
        m_startFailedCallback = failed;
        if (isMirror() && !hasVirtualCamera()) {
            sendToClients(msgStartSession);
            return 0;
        }
        const auto cam = camera();
        if (!cam)
            return -4;
        if (!isStartedSession()) {
            m_closedWithoutCamera.store(false);
            m_startingSession.store(true);
            m_startingMs.store(0);
            opening = cam;
        }
    }
    // The camera is asked outside the session's lock: a camera that reports its session at
    // once completes the request, whose requester takes its own locks and then the session's.
    if (opening)
        return opening->startSession();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        done = m_startCallback;
        m_startCallback = CCallback<>();
        m_startFailedCallback = CCallback<int>();
    }
    // A session already running completes the request at once, outside the session's lock:
    // the requester takes its own locks and then reads the session.
    done.invoke();
    return 0;
}

int CSession::stopSession()
{
    if (isMirror() && !hasVirtualCamera()) {
        sendToClients(msgStopSession);
        return 0;
    }
    std::shared_ptr<CCamera> cam;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (m_stoppingSession.load())
            return 0;
        cam = camera();
        if (cam) {
            if (cam->isVideoRecInProgress())
                cam->stopVideoRecording();
            const auto lv = cam->liveView();
            const bool liveViewOn = lv && lv->isStarted();
            m_liveViewStopAsked.store(liveViewOn);
            if (liveViewOn)
                lv->stopLiveView();
            m_stoppingMs.store(0);
            m_stoppingSession.store(true);
        }
    }
    // Emitted without the session's lock: listeners take their own locks and then read the
    // session, as they do when a start is reported from the camera's thread.
    m_signalStopSessionStarted.invoke();
    if (!cam)
        m_signalSessionClosed.invoke();
    return 0;
}

bool CSession::isStartedSession()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (isMirror() && !hasVirtualCamera())
        return m_remoteSessionStarted.load();
    const auto cam = camera();
    return cam ? cam->isSessionStarted() && !m_closedWithoutCamera.load() : false;
}

void CSession::setCamera(const std::shared_ptr<CCamera>& cam)
{
    if (isMirror() && cam && cam->cameraType() != CCamera::ctVirtual)
        triggerAssertion("camera->cameraType() == CCamera::ctVirtual",
                         QR_ASSERT_FUNCTION, kSessionFile, __LINE__);
    if (const auto previous = camera()) {
        if (previous->isSessionStarted() && !m_cameraStopRequested.load())
            previous->stopSession();
        m_cameraSessionSlot.disconnect();
        m_cameraFailedSlot.disconnect();
        m_startingSession.store(false);
        m_stoppingSession.store(false);
        m_cameraStopRequested.store(false);
    }
    m_closedWithoutCamera.store(false);
    {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_camera = cam;
    }
    if (numClients() > 0 && !isMirror()) {
        CNetMsg msg = createNetMsg(msgCameraChanged);
        msg.writeUInt32(cam ? cam->netId() : kNoCamera);
        sendMsg(msg, CClient(nullptr));
    }
    m_signalCameraChanged.invoke();
    if (cam) {
        m_cameraSessionSlot = cam->signalSessionStarted().connect(this, &CSession::sessionStarted);
        const std::weak_ptr<CCamera> weak = cam;
        m_cameraFailedSlot = cam->signalSessionStartFailed().connect(std::function<void(int)>([this, weak](int error) {
            if (const std::shared_ptr<CCamera> failed = weak.lock(); failed && failed == camera())
                openingFailed(failed, error);
        }));
    }
}

std::shared_ptr<CCamera> CSession::camera() const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    return m_camera.lock();
}

void CSession::setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info)
{
    {
        std::lock_guard<CMutex> guard(m_linkMutex);
        if (!m_info.expired())
            triggerAssertion("m_info.expired()",
                             QR_ASSERT_FUNCTION,
                             kSessionFile, __LINE__);
        m_info = info;
    }
    if (m_lvUnpacker)
        m_lvUnpacker->deinit();
    m_lvUnpacker = std::make_shared<CLiveViewUnpacker>();
    m_lvUnpacker->init(std::static_pointer_cast<CSession>(shared_from_this()));
}

std::shared_ptr<CDeviceListInfo> CSession::deviceListInfo() const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    return m_info.lock();
}

std::shared_ptr<CLiveViewUnpacker> CSession::lvUnpacker() const
{
    return m_lvUnpacker;
}

void CSession::setPathToStack(const CString& path)
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    m_pathToStack = path;
}

CString CSession::pathToStack() const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    return m_pathToStack;
}

int CSession::setState(enStates st, bool on)
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto cam = camera();
    const bool virtualCamera = cam && cam->cameraType() == CCamera::ctVirtual;
    if (!isServer() && !virtualCamera)
        triggerAssertion("isServer() || (camera && camera->cameraType() == CCamera::ctVirtual)",
                         QR_ASSERT_FUNCTION, kSessionFile, __LINE__);
    if (st > stShooting || m_states[st] == on)
        return 0;
    m_states[st] = on;
    m_signalStateChanged.invoke(st, on);
    if (numClients() > 0 && !virtualCamera) {
        CNetMsg msg = createNetMsg(msgStateChanged);
        msg.writeUInt32(st);
        const uint8_t value = on ? 1 : 0;
        msg.write(&value, 1);
        sendMsg(msg, CClient(nullptr));
    }
    return 0;
}

bool CSession::state(enStates st) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return st <= stShooting && m_states[st];
}

void CSession::sessionStarted(std::shared_ptr<CCamera> cam)
{
    const auto current = camera();
    if (cam != current)
        triggerAssertion("camera == m_camera.lock()", QR_ASSERT_FUNCTION,
                         kSessionFile, __LINE__);
    if (!cam)
        return;
    CCallback<> done;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        done = m_startCallback;
        m_startCallback = CCallback<>();
        m_startFailedCallback = CCallback<int>();
    }
    done.invoke();
    m_startingSession.store(false);
    m_closedWithoutCamera.store(false);
    m_signalSessionStarted.invoke();
    if (numClients() > 0 && cam->cameraType() != CCamera::ctVirtual) {
        if (!isServer())
            triggerAssertion("isServer()", QR_ASSERT_FUNCTION, kSessionFile,
                             __LINE__);
        sendToClients(msgSessionStarted);
    }
    if (const auto lv = cam->liveView())
        setState(stLiveView, lv->isStarted());
}

void CSession::onDownloadedLiveView(const CCameraLV::LiveViewInfo& info)
{
    if (info.image.isEmpty())
        return;
    m_signalDownloadedLV.invoke(info);
    if (isServer() && numClients() > 0) {
        CNetMsg msg = createNetMsg(msgLiveViewFrame);
        const uint8_t driving = info.focusDriving ? 1 : 0;
        msg.write(&driving, 1);
        msg.writeUInt32(info.frameFormat);
        msg.writeUInt32(static_cast<uint32_t>(info.rotation));
        msg << info.image;
        sendMsg(msg, CClient(nullptr));
    }
}

void CSession::onUpdate(float ms)
{
    const auto cam = camera();
    if (cam) {
        // A camera whose session was closed without it is still ticked while it thinks it
        // open: its own requests end at their time limits.
        if ((cam->isSessionStarted() || m_startingSession.load() || m_stoppingSession.load()) && !cam->isVirtualObject())
            cam->onUpdate(ms);
        // An opening or closing counts its time limit at the quarter-second beat at least.
        if (m_startingSession.load() || m_stoppingSession.load())
            coretickpace::noteDueWithin(float(coretickpace::kIdleBeatMs));
        if (m_startingSession.load()) {
            m_startingMs.store(m_startingMs.load() + ms);
            if (m_startingMs.load() >= kSessionTimeoutMs) {
                Logger() << "CSession: the camera session did not open in time";
                openingFailed(cam, ZQ_ERR_TIMEOUT);
            }
        }
        if (m_stoppingSession.load()) {
            m_stoppingMs.store(m_stoppingMs.load() + ms);
            const bool timedOut = m_stoppingMs.load() >= kSessionTimeoutMs;
            if (timedOut) {
                Logger() << "CSession: the camera session did not close in time; closed without it";
                // The camera is told to stop even when the closing timed out before it was
                // asked, so that its session does not stay open behind a closed one.
                if (!m_cameraStopRequested.load()) {
                    m_cameraStopRequested.store(true);
                    cam->stopSession();
                }
                // Whoever waits for the session to end (the device list removing the camera's
                // node at the program's end) need not wait for a camera that does not answer:
                // asked again, it would only time out again.
                m_closedWithoutCamera.store(true);
                m_signalSessionFailed.invoke(ZQ_ERR_TIMEOUT);
            }
            if (!timedOut && !m_cameraStopRequested.load() && state(stLiveView)) {
                // Live view that came on after the closing began (a start queued with the
                // session's opening) is asked to stop as well, once each time it is seen on;
                // else the closing would wait for it until the time-out.
                if (!m_liveViewStopAsked.load()) {
                    if (const auto lv = cam->liveView(); lv && lv->isStarted()) {
                        m_liveViewStopAsked.store(true);
                        lv->stopLiveView();
                    }
                }
                return;
            }
            m_liveViewStopAsked.store(false);
            if (!timedOut && !m_cameraStopRequested.load()) {
                m_cameraStopRequested.store(true);
                cam->stopSession();
                return;
            }
            if (!timedOut && isStartedSession())
                return;
            // A closed (or given up) session has no live view, also when a start that came
            // after the camera was asked to close set the flag again.
            {
                std::lock_guard<CMutex> guard(m_mutex);
                if (m_states[stLiveView]) {
                    m_states[stLiveView] = false;
                    m_signalStateChanged.invoke(stLiveView, false);
                }
            }
            m_signalSessionClosed.invoke();
            m_stoppingSession.store(false);
            m_cameraStopRequested.store(false);
            if (numClients() > 0 && cam->cameraType() != CCamera::ctVirtual) {
                if (!isServer())
                    triggerAssertion("isServer()", QR_ASSERT_FUNCTION, kSessionFile, __LINE__);
                sendToClients(msgSessionClosed);
            }
        }
    } else if (m_stoppingSession.load()) {
        return;
    }
    if (!isMirror()) {
        if (m_lvUnpacker)
            m_lvUnpacker->onUpdate(ms);
        downloadLiveView();
    }
}

void CSession::openingFailed(const std::shared_ptr<CCamera>& cam, int error)
{
    // Ends the opening once: a camera's report after the time-out (or without an opening
    // asked for) changes nothing.
    if (!m_startingSession.exchange(false))
        return;
    Logger() << "CSession: the camera session could not be opened (error" << error << ")";
    CCallback<int> failed;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_startCallback = CCallback<>();
        failed = m_startFailedCallback;
        m_startFailedCallback = CCallback<int>();
    }
    // A camera that opens after this (for example once pairing is confirmed on it) must
    // not be left with a session nobody asked for any more.
    cam->stopSession();
    failed.invoke(error);
    m_signalSessionFailed.invoke(error);
    CMessageShower::showMessage(CString("ALS_ERROR"),
                                CString(cam->isCanon()   ? "CC_ErrorInitConnectionCanon"
                                        : cam->isNikon() ? "CC_ErrorInitConnectionNikon"
                                                         : "CC_ErrorInitConnectionCamera"),
                                CMessageShower::mtWarning);
}

void CSession::downloadLiveView()
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto cam = camera();
    if (!cam || !m_states[stLiveView])
        return;
    // Live view counts every beat: the next frame is asked for on the beat after the last
    // one came.
    coretickpace::noteBusy();
    if (const auto lv = cam->liveView())
        lv->downloadImage();
}

void CSession::deinit()
{
    if (m_lvUnpacker) {
        m_lvUnpacker->deinit();
        m_lvUnpacker.reset();
    }
}

void CSession::sendState(CNetMsg& msg)
{
    CNetObject::sendState(msg);
    const auto cam = camera();
    uint8_t fields[6];
    fields[0] = m_startingSession.load();
    fields[1] = m_stoppingSession.load();
    fields[2] = m_cameraStopRequested.load();
    fields[3] = cam && cam->isSessionStarted();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        fields[4] = m_states[stLiveView];
        fields[5] = m_states[stShooting];
    }
    msg.write(fields, sizeof fields);
    msg.writeUInt32(cam ? cam->netId() : kNoCamera);
}

void CSession::recvState(CNetMsg& msg)
{
    CNetObject::recvState(msg);
    uint8_t fields[6] = {0, 0, 0, 0, 0, 0};
    msg.read(fields, sizeof fields);
    m_startingSession.store(fields[0] != 0);
    m_stoppingSession.store(fields[1] != 0);
    m_cameraStopRequested.store(fields[2] != 0);
    m_remoteSessionStarted.store(fields[3] != 0);
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_states[stLiveView] = fields[4] != 0;
        m_states[stShooting] = fields[5] != 0;
    }
    const uint32_t id = msg.readUInt32();
    const auto base = baseNetObject();
    if (!base || id == kNoCamera)
        return;
    if (const auto object = base->findNetObjectById(id)) {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_camera = std::dynamic_pointer_cast<CCamera>(object);
        if (m_camera.expired())
            triggerAssertion("!m_camera.expired()", QR_ASSERT_FUNCTION, kSessionFile,
                             __LINE__);
    }
}

void CSession::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    // Start and stop requests come only from a mirror that holds the session, the other
    // messages only from the serving side; anything else is dropped.
    const bool request = msgId == msgStartSession || msgId == msgStopSession;
    if (request && (isVirtualObject() || !isClientConneted(from))) {
        Logger() << "CSession: request" << msgId << "from a connection that does not hold the session, dropped";
        return;
    }
    if (!request && !isVirtualObject()) {
        Logger() << "CSession: message" << msgId << "reached the serving session, dropped";
        return;
    }
    switch (msgId) {
    case msgCameraChanged: {
        const uint32_t id = msg.readUInt32();
        const auto base = baseNetObject();
        std::shared_ptr<CCamera> cam;
        if (base && id != kNoCamera)
            cam = std::dynamic_pointer_cast<CCamera>(base->findNetObjectById(id));
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_camera = cam;
        break;
    }
    case msgStartSession:
        startSession(CCallback<>());
        break;
    case msgStopSession:
        stopSession();
        break;
    case msgSessionStarted:
        m_remoteSessionStarted.store(true);
        m_signalSessionStarted.invoke();
        break;
    case msgSessionClosed:
        m_remoteSessionStarted.store(false);
        m_signalSessionClosed.invoke();
        break;
    case msgStateChanged: {
        if (msg.dataLeft() < 5) {
            Logger() << "CSession: state message too short, dropped";
            break;
        }
        const uint32_t index = msg.readUInt32();
        uint8_t value = 0;
        msg.read(&value, 1);
        // The index comes from the peer and selects one of two flags.
        if (index > stShooting) {
            Logger() << "CSession: state message with unknown state" << index << "dropped";
            break;
        }
        std::lock_guard<CMutex> guard(m_mutex);
        m_states[index] = value != 0;
        m_signalStateChanged.invoke(static_cast<enStates>(index), value != 0);
        break;
    }
    case msgLiveViewFrame: {
        if (msg.dataLeft() < 9) {
            Logger() << "CSession: live view frame message too short, dropped";
            break;
        }
        CCameraLV::LiveViewInfo info;
        uint8_t driving = 0;
        msg.read(&driving, 1);
        info.focusDriving = driving != 0;
        info.frameFormat = msg.readUInt32();
        info.rotation = static_cast<CCameraLV::Rotation>(msg.readUInt32());
        msg >> info.image;
        onDownloadedLiveView(info);
        break;
    }
    default:
        break;
    }
}
