#include "controllers/remote/eventtriggers/ccnteventtriggers.h"

#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/eventtriggers/caudiocapture.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers_p.h"
#include "controllers/remote/eventtriggers/cmotiongrid.h"
#include "controllers/remote/liveview/caudiotriggerui.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/cmotiondetectionui.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqimagefile.h"

#include <cstring>

namespace {

constexpr const char* kSource = "src/controllers/remote/eventtriggers/ccnteventtriggers";

constexpr const char* kMotionEnabled = "Preferences/Internal/Events/MotionDetectionEnabled";
constexpr const char* kMotionSource = "Preferences/Internal/Events/MotionDetectionSource";
constexpr const char* kGridSize = "Preferences/Internal/Events/MotionDetectionGridSize";
constexpr const char* kZones = "Preferences/Internal/Events/MotionDetectionEnabledGridZones";
constexpr const char* kMotionThreshold = "Preferences/Internal/Events/MotionDetectionThreshold";
constexpr const char* kMicrophoneEnabled = "Preferences/Internal/Events/MicrophoneEnabled";
constexpr const char* kMicrophoneThreshold = "Preferences/Internal/Events/MicrophoneThreshold";

// The zone list's element: a variant (kind 0) holding a point (type 9).
constexpr uint32_t kVariantElement = 0;
constexpr uint32_t kPointType = 9;
constexpr size_t kElementBytes = 16;

bool settingBool(const char* key)
{
    return CSettings(false).value(key, ZQVariant(false)).toBool(false);
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v = 0;
    std::memcpy(&v, &f, sizeof(v));
    putU32(out, v);
}

uint32_t getU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float getFloat(const uint8_t* p)
{
    const uint32_t v = getU32(p);
    float f = 0.0f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}

// A stored coordinate as a cell index: rounded, and kept within int.
int cellCoordinate(float v)
{
    if (!(v > -1.0e9f && v < 1.0e9f))
        return -1;
    return int(std::lround(v));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntEventTriggers::CCntEventTriggers() : CController(std::make_shared<CCntEventTriggersPrivate>()) {}

CCntEventTriggers::~CCntEventTriggers() = default;

CCntEventTriggersPrivate& CCntEventTriggers::p() const
{
    return *privateAs<CCntEventTriggersPrivate>();
}

void CCntEventTriggers::updateUI() { p().updateUI(); }
void CCntEventTriggers::checkBoxToggled(ControlType control, bool on) { p().checkBoxToggled(control, on); }
void CCntEventTriggers::currentItemChanged(ControlType control, int id) { p().currentItemChanged(control, id); }
bool CCntEventTriggers::motionDetectionEnabled() const { return p().motionDetectionEnabled(); }
CCntEventTriggers::MotionSource CCntEventTriggers::currentMotionSource() const { return p().currentMotionSource(); }
CSizex<int> CCntEventTriggers::motionDetectionGridSize() const { return p().motionDetectionGridSize(); }
std::unordered_set<CPointx<int>> CCntEventTriggers::selectedMotionDetectionZones() const
{
    return p().selectedMotionDetectionZones();
}
bool CCntEventTriggers::audioTriggerEnabled() const { return p().audioTriggerEnabled(); }
void CCntEventTriggers::setMotionDetectionEnabled(bool on) { p().setMotionDetectionEnabled(on); }
void CCntEventTriggers::setMotionDetectionThreshold(unsigned int threshold) { p().setMotionDetectionThreshold(threshold); }
void CCntEventTriggers::setMotionDetectionSource(MotionSource source) { p().setMotionDetectionSource(source); }
void CCntEventTriggers::setMotionDetectionGridSize(const CSizex<int>& size) { p().setMotionDetectionGridSize(size); }
void CCntEventTriggers::setMotionDetectionZoneEnabled(const CPointx<int>& cell, bool on)
{
    p().setMotionDetectionZoneEnabled(cell, on);
}
void CCntEventTriggers::setAudioTriggerEnabled(bool on) { p().setAudioTriggerEnabled(on); }
void CCntEventTriggers::imageReceived(const CSizex<int>& size, const CByteArray& data, ImageFormat format, int rotation)
{
    p().imageDataReceived(size, data, format, rotation);
}
void CCntEventTriggers::audioDataReceived(const CByteArray& data) { p().audioDataReceived(data); }

CSignal<CCntEventTriggers::ControlType, CString, int>& CCntEventTriggers::signalAddCBItem() { return p().signalAddCBItem; }
CSignal<CCntEventTriggers::ControlType>& CCntEventTriggers::signalClearCB() { return p().signalClearCB; }
CSignal<CCntEventTriggers::ControlType, int>& CCntEventTriggers::signalSetCurrentItem() { return p().signalSetCurrentItem; }
CSignal<CCntEventTriggers::MotionSource>& CCntEventTriggers::signal_startExternalCameraPreview()
{
    return p().signal_startExternalCameraPreview;
}
CSignal<>& CCntEventTriggers::signal_stopExternalCameraPreview() { return p().signal_stopExternalCameraPreview; }
CSignal<>& CCntEventTriggers::signal_startAudioStreaming() { return p().signal_startAudioStreaming; }
CSignal<>& CCntEventTriggers::signal_StopAudioStreaming() { return p().signal_StopAudioStreaming; }

void CCntEventTriggers::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntEventTriggers, CController>(
        engine, "CCntEventTriggers", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Construction, settings and controls

CCntEventTriggersPrivate::CCntEventTriggersPrivate()
{
    CSettings settings(false);
    setPushed(CCntEventTriggers::ctMotionDetection, settingBool(kMotionEnabled));
    setCurrentItem(CCntEventTriggers::ctMotionSource, settings.value(kMotionSource, ZQVariant(0)).toInt32(false));
    const ZQVariant grid = settings.value(kGridSize, ZQVariant(CSizex<int>(4, 3)));
    m_gridSize = grid.type() == ZQVariant::Size ? motiongrid::bounded(grid.toSize()) : CSizex<int>(4, 3);

    bool absent = false;
    const std::vector<CPointx<int>> zones = readZoneList(settings.value(kZones, ZQVariant()).toByteArray(), &absent);
    if (absent) {
        // No list yet (or nothing readable in it): every cell of the grid is watched.
        for (int x = 0; x < m_gridSize.width(); ++x)
            for (int y = 0; y < m_gridSize.height(); ++y)
                m_selectedZones.insert(CPointx<int>(x, y));
        writeZones();
    } else {
        m_selectedZones.insert(zones.begin(), zones.end());
    }

    setPushed(CCntEventTriggers::ctMicrophone, settingBool(kMicrophoneEnabled));
    m_microphoneThreshold = settings.value(kMicrophoneThreshold, ZQVariant(50u)).toUInt32(false);
    m_audioSamples.assign(size_t(kWindowSamples), 0);
}

CCntEventTriggersPrivate::~CCntEventTriggersPrivate() = default;

bool CCntEventTriggersPrivate::pushed(ControlType control) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[int(control)].pushed;
}

void CCntEventTriggersPrivate::setPushed(ControlType control, bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[int(control)].pushed = on;
}

int CCntEventTriggersPrivate::currentItem(ControlType control) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[int(control)].currentItemId;
}

void CCntEventTriggersPrivate::setCurrentItem(ControlType control, int id)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[int(control)].currentItemId = id;
}

CCntEventTriggers::MotionSource CCntEventTriggersPrivate::currentMotionSource() const
{
    return MotionSource(currentItem(CCntEventTriggers::ctMotionSource));
}

CSizex<int> CCntEventTriggersPrivate::motionDetectionGridSize() const
{
    std::lock_guard<CMutex> lock(m_motionMutex);
    return m_gridSize;
}

std::unordered_set<CPointx<int>> CCntEventTriggersPrivate::selectedMotionDetectionZones() const
{
    std::lock_guard<CMutex> lock(m_motionMutex);
    return m_selectedZones;
}

unsigned int CCntEventTriggersPrivate::microphoneThreshold() const
{
    std::lock_guard<CMutex> lock(m_audioMutex);
    return m_microphoneThreshold;
}

bool CCntEventTriggersPrivate::motionSourceAvailable(MotionSource source) const
{
    return source == CCntEventTriggers::msLiveView;
}

bool CCntEventTriggersPrivate::microphoneAvailable() const
{
    return m_capture && m_capture->available();
}

void CCntEventTriggersPrivate::updateUI()
{
    const bool camera = getSession() && getCamera();
    const bool microphone = microphoneAvailable();
    std::vector<CController::ComboboxItem> items{{CCntEventTriggers::msLiveView, CString("Live view")}};
    if (motionSourceAvailable(CCntEventTriggers::msBackCamera))
        items.emplace_back(CCntEventTriggers::msBackCamera, CApplication::translate("CC_Back_Camera"));
    if (motionSourceAvailable(CCntEventTriggers::msFrontCamera))
        items.emplace_back(CCntEventTriggers::msFrontCamera, CApplication::translate("CC_Front_Camera"));
    const int source = CSettings(false).value(kMotionSource, ZQVariant(0)).toInt32(false);
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState.clear();
        CController::ControlState& motion = m_controlState[CCntEventTriggers::ctMotionDetection];
        motion.enabled = camera;
        motion.pushed = settingBool(kMotionEnabled);
        CController::ControlState& mic = m_controlState[CCntEventTriggers::ctMicrophone];
        mic.enabled = microphone && camera;
        mic.pushed = settingBool(kMicrophoneEnabled);
        m_controlState[CCntEventTriggers::ctMotionSource].enabled = true;
    }
    refillCombobox(CCntEventTriggers::ctMotionSource, items, source, signalClearCB, signalAddCBItem,
                   signalSetCurrentItem);
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntEventTriggersPrivate::checkBoxToggled(ControlType control, bool on)
{
    if (control == CCntEventTriggers::ctMotionDetection)
        setMotionDetectionEnabled(on);
    else if (control == CCntEventTriggers::ctMicrophone)
        setAudioTriggerEnabled(on);
    else
        triggerAssertion_u("unhandled checkbox", QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
}

void CCntEventTriggersPrivate::currentItemChanged(ControlType control, int id)
{
    if (control == CCntEventTriggers::ctMotionSource)
        setMotionDetectionSource(MotionSource(id));
    else
        triggerAssertion_u("unhandled combobox", QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
}

void CCntEventTriggersPrivate::enableLiveViewFrames(bool on)
{
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (const std::shared_ptr<CCntLiveView> liveView = set ? set->liveView() : nullptr)
        liveView->setEnableImageUnpackedSignal(on);
}

void CCntEventTriggersPrivate::setMotionDetectionEnabled(bool on)
{
    {
        std::lock_guard<CMutex> lock(m_motionMutex);
        m_detector.reset();
    }
    const bool was = pushed(CCntEventTriggers::ctMotionDetection);
    setPushed(CCntEventTriggers::ctMotionDetection, on);
    CSettings(false).setValue(kMotionEnabled, ZQVariant(on));
    const MotionSource source = currentMotionSource();
    if (!was && on && source != CCntEventTriggers::msLiveView)
        m_executionQueue.invokeQueued(signal_startExternalCameraPreview, source);
    else if (was && !on)
        stopExternalCameraPreview();
    enableLiveViewFrames(on && source == CCntEventTriggers::msLiveView);
}

void CCntEventTriggersPrivate::setMotionDetectionSource(MotionSource source)
{
    const MotionSource previous = currentMotionSource();
    setCurrentItem(CCntEventTriggers::ctMotionSource, source);
    CSettings(false).setValue(kMotionSource, ZQVariant(int(source)));
    const bool on = motionDetectionEnabled();
    if (on && source != CCntEventTriggers::msLiveView && source != previous) {
        m_executionQueue.invokeQueued(signal_stopExternalCameraPreview);
        m_executionQueue.invokeQueued(signal_startExternalCameraPreview, source);
    }
    enableLiveViewFrames(on && source == CCntEventTriggers::msLiveView);
}

void CCntEventTriggersPrivate::setAudioTriggerEnabled(bool on)
{
    const bool was = pushed(CCntEventTriggers::ctMicrophone);
    setPushed(CCntEventTriggers::ctMicrophone, on);
    CSettings(false).setValue(kMicrophoneEnabled, ZQVariant(on));
    if (!was && on) {
        {
            std::lock_guard<CMutex> lock(m_audioMutex);
            std::fill(m_audioSamples.begin(), m_audioSamples.end(), int16_t(0));
        }
        m_executionQueue.invokeQueued(signal_startAudioStreaming);
    } else if (was && !on) {
        stopAudioStreaming();
    }
}

void CCntEventTriggersPrivate::setMotionDetectionGridSize(const CSizex<int>& size)
{
    {
        std::lock_guard<CMutex> lock(m_motionMutex);
        m_gridSize = motiongrid::bounded(size);
    }
    CSettings(false).setValue(kGridSize, ZQVariant(motiongrid::bounded(size)));
}

void CCntEventTriggersPrivate::setMotionDetectionZoneEnabled(const CPointx<int>& cell, bool on)
{
    std::lock_guard<CMutex> lock(m_motionMutex);
    if (on)
        m_selectedZones.insert(cell);
    else
        m_selectedZones.erase(cell);
    writeZones();
}

void CCntEventTriggersPrivate::writeZones()
{
    std::lock_guard<CMutex> lock(m_motionMutex);
    CSettings(false).setValue(kZones, ZQVariant(writeZoneList(m_selectedZones)));
}

void CCntEventTriggersPrivate::setMotionDetectionThreshold(unsigned int threshold)
{
    if (const std::shared_ptr<CMotionDetectionUI> ui = motionDetectionUi())
        ui->setThreshold(int(threshold));
    motionThresholdChanged(threshold);
}

void CCntEventTriggersPrivate::motionThresholdChanged(unsigned int threshold)
{
    CSettings(false).setValue(kMotionThreshold, ZQVariant(threshold));
}

void CCntEventTriggersPrivate::microphoneThresholdChanged(int threshold)
{
    std::lock_guard<CMutex> lock(m_audioMutex);
    m_microphoneThreshold = threshold < 0 ? 0u : unsigned(threshold);
    CSettings(false).setValue(kMicrophoneThreshold, ZQVariant(threshold));
    m_audioVolumes.clear();
}

CByteArray CCntEventTriggersPrivate::writeZoneList(const std::unordered_set<CPointx<int>>& zones)
{
    std::vector<uint8_t> out;
    out.reserve(4 + kElementBytes * zones.size());
    putU32(out, uint32_t(zones.size()));
    for (const CPointx<int>& zone : zones) {
        putU32(out, kVariantElement);
        putU32(out, kPointType);
        putFloat(out, float(zone.x_sc()));
        putFloat(out, float(zone.y_sc()));
    }
    return CByteArray(out.data(), out.size());
}

std::vector<CPointx<int>> CCntEventTriggersPrivate::readZoneList(const CByteArray& bytes, bool* absent)
{
    std::vector<CPointx<int>> zones;
    const size_t size = bytes.getSize();
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    bool readable = size >= 4 && data;
    if (size > 0 && !readable)
        triggerAssertion("read(&count, 4) == 4", QR_ASSERT_FUNCTION, kSource, __LINE__);
    if (readable) {
        const uint32_t count = getU32(data);
        // The count is checked against the bytes that are there before anything is kept.
        const size_t room = (size - 4) / kElementBytes;
        if (count > room)
            triggerAssertion("count <= available elements", QR_ASSERT_FUNCTION, kSource, __LINE__);
        const size_t n = std::min<size_t>(count, room);
        zones.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = data + 4 + i * kElementBytes;
            if (getU32(e) != kVariantElement || getU32(e + 4) != kPointType) {
                triggerAssertion("element is a point variant", QR_ASSERT_FUNCTION, kSource, __LINE__);
                continue;
            }
            zones.emplace_back(cellCoordinate(getFloat(e + 8)), cellCoordinate(getFloat(e + 12)));
        }
        // A list the user emptied (count 0) stays empty; a damaged one that gave nothing
        // counts as absent.
        readable = count == 0 || !zones.empty();
    }
    if (absent)
        *absent = !readable;
    return zones;
}

// ---------------------------------------------------------------------------------------
// Panels

std::shared_ptr<CMotionDetectionUI> CCntEventTriggersPrivate::motionDetectionUi() const
{
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    const std::shared_ptr<CCntLiveView> liveView = set ? set->liveView() : nullptr;
    return liveView ? liveView->motionDetectionUI() : nullptr;
}

std::shared_ptr<CAudioTriggerUI> CCntEventTriggersPrivate::audioTriggerUi() const
{
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    const std::shared_ptr<CCntLiveView> liveView = set ? set->liveView() : nullptr;
    return liveView ? liveView->audioTriggerUI() : nullptr;
}

void CCntEventTriggersPrivate::setupMotionDetectionUi()
{
    const std::shared_ptr<CMotionDetectionUI> ui = motionDetectionUi();
    if (!ui)
        return;
    const unsigned int threshold = CSettings(false).value(kMotionThreshold, ZQVariant(50u)).toUInt32(false);
    ui->setGridSize(motionDetectionGridSize());
    ui->setThreshold(int(threshold));
    ui->setValue(0.0f);
    ui->setDetectionEnabled(false);
    // The panel's selection is filled before its signals are connected, so that the set-up
    // does not write the list back once per cell.
    for (const CPointx<int>& cell : selectedMotionDetectionZones())
        ui->selectCell(cell);
    m_motionThresholdSlot = ui->signal_thresholdChanged().connect(
        std::function<void(int)>([this](int value) { motionThresholdChanged(value < 0 ? 0u : unsigned(value)); }));
    m_motionCellSlot = ui->signal_cellSelectionChange().connect(std::function<void(CPointx<int>, bool)>(
        [this](CPointx<int> cell, bool on) { setMotionDetectionZoneEnabled(cell, on); }));
}

void CCntEventTriggersPrivate::setupAudioTriggerUi()
{
    const std::shared_ptr<CAudioTriggerUI> ui = audioTriggerUi();
    if (!ui) {
        triggerAssertion("ui.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    m_audioThresholdSlot = ui->signal_thresholdChanged().connect(
        std::function<void(int)>([this](int value) { microphoneThresholdChanged(value); }));
    ui->setDetectionEnabled(false);
    ui->setThreshold(int(microphoneThreshold()));
}

void CCntEventTriggersPrivate::stopExternalCameraPreview()
{
    m_executionQueue.invokeQueued(signal_stopExternalCameraPreview);
    std::lock_guard<CMutex> lock(m_motionMutex);
    m_detector.reset();
    if (const std::shared_ptr<CMotionDetectionUI> ui = motionDetectionUi(); ui && ui->isVisible())
        ui->setVisible(false);
}

void CCntEventTriggersPrivate::stopAudioStreaming()
{
    m_executionQueue.invokeQueued(signal_StopAudioStreaming);
    if (const std::shared_ptr<CAudioTriggerUI> ui = audioTriggerUi())
        ui->setVisible(false);
}

// ---------------------------------------------------------------------------------------
// Life cycle

void CCntEventTriggersPrivate::init()
{
    CControllerPrivate::init();
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set || !set->liveView()) {
        triggerAssertion("controllers && controllers->liveView()", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
    } else {
        m_liveViewSlot = set->liveView()->signal_imageUnpacked().connect(std::function<void(ZQImageFile, unsigned short)>(
            [this](ZQImageFile image, unsigned short rotation) { liveViewImageReceived(image, rotation); }));
    }
    // The system's sound input feeds the sample path while the sound trigger streams.
    m_capture = CAudioCapture::create();
    if (m_capture) {
        m_captureSlots += signal_startAudioStreaming.connect(std::function<void()>([this] {
            if (m_capture && !m_capture->isRunning())
                m_capture->start([this](const CByteArray& block) { audioDataReceived(block); });
        }));
        m_captureSlots += signal_StopAudioStreaming.connect(std::function<void()>([this] {
            if (m_capture)
                m_capture->stop();
        }));
    }
}

void CCntEventTriggersPrivate::deinit()
{
    std::lock_guard<CMutex> lock(m_frameMutex);
    m_liveViewSlot.disconnect();
    stopAudioStreaming();
    if (m_capture)
        m_capture->stop();
    m_captureSlots = CSlotHolder();
}

// The session's signals come on the thread that emits them; their work is done on the GUI
// thread, at the controller's next tick.
void CCntEventTriggersPrivate::sessionStarted()
{
    m_executionQueue.invokeQueued([this] {
        const MotionSource source = currentMotionSource();
        const bool motion = motionDetectionEnabled();
        if (motion && source != CCntEventTriggers::msLiveView)
            m_executionQueue.invokeQueued(signal_startExternalCameraPreview, source);
        if (audioTriggerEnabled())
            m_executionQueue.invokeQueued(signal_startAudioStreaming);
        enableLiveViewFrames(motion && source == CCntEventTriggers::msLiveView);
        updateUI();
    });
}

void CCntEventTriggersPrivate::sessionClosing()
{
    m_executionQueue.invokeQueued([this] {
        stopExternalCameraPreview();
        stopAudioStreaming();
        if (const std::shared_ptr<CMotionDetectionUI> ui = motionDetectionUi())
            ui->setDetectionEnabled(false);
        if (const std::shared_ptr<CAudioTriggerUI> ui = audioTriggerUi())
            ui->setDetectionEnabled(false);
        updateUI();
    });
}

void CCntEventTriggersPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (state != CSession::enStates(0) || on)
        return;
    m_executionQueue.invokeQueued([this] {
        if (currentMotionSource() == CCntEventTriggers::msLiveView)
            stopExternalCameraPreview();
    });
}
