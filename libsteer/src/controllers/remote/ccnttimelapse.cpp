#include "controllers/remote/ccnttimelapse.h"

#include "ccamera.h"
#include "ccameralv.h"
#include "cebdata.h"
#include "cshoot.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/ccontrollersbase.h"
#include "controllers/remote/ccnttimelapse_p.h"
#include "controllers/remote/preferences/ccntprefshooting.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickpace.h"
#include "core/logfunction.h"
#include "cstackinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "utilities/ccorefiles.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccnttimelapse";
constexpr const char* kIntervalKey = "TimeLapse/Interval";
constexpr const char* kNumShotsKey = "TimeLapse/NumShots";
constexpr const char* kDelayKey = "TimeLapse/Delay";
constexpr const char* kFocusKey = "TimeLapse/EnableFocusBracketing";
constexpr const char* kExposureKey = "TimeLapse/EnableExposureBracketing";
constexpr const char* kNewStackKey = "Preferences/General/AutoCreateNewStack";
// What a single exposure needs besides the exposure itself before a step has been measured:
// the shot's command, the camera's answer and the download of its file.
constexpr float kShotWorkMs = 500.0f;

using C = CCntTimeLapse;

int wholeMs(std::chrono::steady_clock::duration d)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

float msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<float, std::milli>(to - from).count();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntTimeLapse::CCntTimeLapse() : CController(std::make_shared<CCntTimeLapsePrivate>()) {}

CCntTimeLapse::~CCntTimeLapse() = default;

CCntTimeLapsePrivate& CCntTimeLapse::p() const
{
    return *privateAs<CCntTimeLapsePrivate>();
}

void CCntTimeLapse::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntTimeLapse, CController>(
        engine, "CCntTimeLapse", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

void CCntTimeLapse::onShow() { p().onShow(); }
void CCntTimeLapse::close() { p().close(); }
void CCntTimeLapse::setInterval(int seconds) { p().setInterval(seconds); }
int CCntTimeLapse::interval() const { return p().m_interval; }
void CCntTimeLapse::setDelay(int seconds) { p().setDelay(seconds); }
int CCntTimeLapse::delay() const { return p().m_delay; }
void CCntTimeLapse::setNumberOfShots(int steps) { p().setNumberOfShots(steps); }
int CCntTimeLapse::numberOfShots() const { return p().m_numShots; }
void CCntTimeLapse::setEnableFocusBracketing(bool on) { p().setEnableBracketing(ctEnableFocusBracketing, on); }
void CCntTimeLapse::setEnableExposureBracketing(bool on) { p().setEnableBracketing(ctEnableExposureBracketing, on); }
bool CCntTimeLapse::working() const { return p().m_working; }
void CCntTimeLapse::startShooting() { p().startShooting(); }
void CCntTimeLapse::stopShooting() { p().stopShooting(); }
void CCntTimeLapse::preview() { p().preview(); }
void CCntTimeLapse::updateUI() { p().updateUI(); }
int CCntTimeLapse::numFailedSteps() const { return p().m_numStepsFailed; }
int CCntTimeLapse::numStoppedSteps() const { return p().m_numStepsStopped; }

CSignal<>& CCntTimeLapse::signalCloseWindow() { return p().m_signalCloseWindow; }
CSignal<int>& CCntTimeLapse::signalNumFBShotsChanged() { return p().m_signalNumFBShotsChanged; }
CSignal<int>& CCntTimeLapse::signalNumEBShotsChanged() { return p().m_signalNumEBShotsChanged; }
CSignal<int64_t>& CCntTimeLapse::signalTotalShotsChanged() { return p().m_signalTotalShotsChanged; }
CSignal<CString>& CCntTimeLapse::signalTotalTimeChanged() { return p().m_signalTotalTimeChanged; }
CSignal<CString>& CCntTimeLapse::signalTimeLeftChanged() { return p().m_signalTimeLeftChanged; }
CSignal<CString>& CCntTimeLapse::signalNumShotsLeftChanged() { return p().m_signalNumShotsLeftChanged; }
CSignal<bool>& CCntTimeLapse::signalSwitchView() { return p().m_signalSwitchView; }
CSignal<int>& CCntTimeLapse::signalProgressChanged() { return p().m_signalProgressChanged; }
CSignal<CString>& CCntTimeLapse::signalTimeToNextShotChanged() { return p().m_signalTimeToNextShotChanged; }
CSignal<int, int>& CCntTimeLapse::signalStepOutcomesChanged() { return p().m_signalStepOutcomesChanged; }
CSignal<int>& CCntTimeLapse::signalShortestIntervalChanged() { return p().m_signalShortestIntervalChanged; }

// ---------------------------------------------------------------------------------------
// Private part: settings and estimates

CCntTimeLapsePrivate::CCntTimeLapsePrivate()
{
    setClock(nullptr);
    m_lastTick = m_clock();
    m_stepStart = m_lastTick;
    m_waitFrom = m_lastTick;
    CSettings settings(false);
    m_interval = settings.value(kIntervalKey, ZQVariant(1000)).toInt32(false);
    // A series has at least one step; a damaged count would make every estimate negative.
    m_numShots = std::max(1, settings.value(kNumShotsKey, ZQVariant(7)).toInt32(false));
    m_delay = settings.value(kDelayKey, ZQVariant(0)).toInt32(false);
    for (int control : {C::ctEnableFocusBracketing, C::ctEnableExposureBracketing}) {
        m_controlState[control].enabled = false;
        m_controlState[control].pushed = false;
    }
}

CCntTimeLapsePrivate::~CCntTimeLapsePrivate()
{
    for (CSlot* slot : {&m_slotStoreImage, &m_slotNumPhotos, &m_slotPlanShots, &m_slotPlanAutoDistance, &m_slotDownloadComplete})
        slot->disconnect();
    releaseCallbacks();
}

void CCntTimeLapsePrivate::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
    m_lastTick = m_clock();
}

bool CCntTimeLapsePrivate::pushed(C::ControlType control) const
{
    return m_controlState[control].pushed;
}

int64_t CCntTimeLapsePrivate::exposuresPerStep() const
{
    // Each count alone fits an int; their products need 64 bits.
    const int64_t fb = pushed(C::ctEnableFocusBracketing) ? m_numFbShots : 1;
    const int64_t eb = pushed(C::ctEnableExposureBracketing) ? m_numEbShots : 1;
    return fb * eb;
}

float CCntTimeLapsePrivate::stepDurationEstimate() const
{
    if (m_stepDuration != 0)
        return m_stepDuration;
    const std::shared_ptr<CCamera> camera = getCamera();
    const float exposure = camera ? camera->currentExposureTime() : 1.0f;
    const float n = float(exposuresPerStep());
    // A single shot is its exposure and its download; each further exposure of a stack or
    // bracket adds its own and the move or setting change before it.
    return n * exposure * 1000.0f + kShotWorkMs + (n - 1.0f) * 5000.0f;
}

float CCntTimeLapsePrivate::idleGap(float step) const
{
    return step < float(m_interval) ? float(m_interval) - step : 0.0f;
}

CString CCntTimeLapsePrivate::formatTime(float ms)
{
    if (!(ms >= 0)) {
        triggerAssertion("time >= 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
        ms = 0;
    }
    const uint64_t s = uint64_t(ms / 1000.0f);
    return CString("%1:%2:%3")
        .arg(CString(s / 3600, 2, 10, '0'))
        .arg(CString((s / 60) % 60, 2, 10, '0'))
        .arg(CString(s % 60, 2, 10, '0'));
}

void CCntTimeLapsePrivate::queueTotalShots()
{
    m_executionQueue.invokeQueued(m_signalTotalShotsChanged, exposuresPerStep() * int64_t(m_numShots));
}

void CCntTimeLapsePrivate::recomputeTotalTime()
{
    const float t = stepDurationEstimate();
    const float n = float(m_numShots);
    const float total = t * n + (n - 1.0f) * idleGap(t) + float(m_delay);
    m_executionQueue.invokeQueued(m_signalTotalTimeChanged, formatTime(total));
    // A step that needs longer than the interval makes the interval longer: the window says
    // so before the start, in whole seconds as the interval is set.
    const int shortest = t > float(m_interval) ? int(std::ceil(t / 1000.0f)) : 0;
    m_executionQueue.invokeQueued(m_signalShortestIntervalChanged, shortest);
}

void CCntTimeLapsePrivate::recomputeTimeLeft()
{
    const float t = stepDurationEstimate();
    const float g = idleGap(t);
    const float r = float(m_numShots - m_numStepsDone);
    float left = r >= 2 ? (r - 1.0f) * g + r * t : r * t;
    if (!m_stepRunning && m_waitTime - m_elapsed > 0)
        left += m_waitTime - m_elapsed;
    m_executionQueue.invokeQueued(m_signalTimeLeftChanged, formatTime(std::max(left, 0.0f)));
}

void CCntTimeLapsePrivate::recomputeExposuresDone()
{
    const int64_t n = exposuresPerStep();
    const std::shared_ptr<CCamera> camera = getCamera();
    const int64_t current = camera && camera->isDoubleImage() ? m_numDownloaded / 2 : m_numDownloaded;
    const int64_t done = n * m_numStepsDone + current;
    const int64_t total = n * m_numShots;
    const int progress = total > 0 ? int(double(done) / double(total) * 100.0) : 0;
    m_executionQueue.invokeQueued(m_signalProgressChanged, progress);
    m_executionQueue.invokeQueued(m_signalNumShotsLeftChanged,
                                  CString("%1/%2").arg(CString(done)).arg(CString(total)));
}

void CCntTimeLapsePrivate::checkFocusBracketing()
{
    CController::ControlState& state = m_controlState[C::ctEnableFocusBracketing];
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!plan) {
        state.enabled = false;
        state.pushed = false;
        m_numFbShots = 1;
    } else {
        state.enabled = plan->isAvailStackShooting();
        state.pushed = state.enabled && CSettings(false).value(kFocusKey, ZQVariant(false)).toBool(false);
        m_numFbShots = plan->numShots();
        if (m_numFbShots <= 0 || !state.enabled)
            m_numFbShots = 1;
    }
    m_executionQueue.invokeQueued(m_signalNumFBShotsChanged, m_numFbShots);
    queueTotalShots();
    recomputeTotalTime();
}

void CCntTimeLapsePrivate::checkExposureBracketing()
{
    CController::ControlState& state = m_controlState[C::ctEnableExposureBracketing];
    const std::shared_ptr<CEbData> eb = getEbData();
    if (!eb) {
        state.enabled = false;
        state.pushed = false;
        m_numEbShots = 1;
    } else {
        m_numEbShots = eb->numPhotos();
        state.enabled = m_numEbShots > 1;
        state.pushed = state.enabled && CSettings(false).value(kExposureKey, ZQVariant(false)).toBool(false);
        if (m_numEbShots <= 0 || !state.enabled) {
            m_numEbShots = 1;
            state.enabled = false;
        }
    }
    m_executionQueue.invokeQueued(m_signalNumEBShotsChanged, m_numEbShots);
    queueTotalShots();
    recomputeTotalTime();
}

// ---------------------------------------------------------------------------------------
// Setters

void CCntTimeLapsePrivate::setInterval(int seconds)
{
    m_interval = seconds * 1000;
    CSettings(false).setValue(kIntervalKey, ZQVariant(m_interval));
    recomputeTotalTime();
}

void CCntTimeLapsePrivate::setDelay(int seconds)
{
    m_delay = seconds * 1000;
    CSettings(false).setValue(kDelayKey, ZQVariant(m_delay));
    recomputeTotalTime();
}

void CCntTimeLapsePrivate::setNumberOfShots(int steps)
{
    m_numShots = steps > 0 ? steps : 1;
    CSettings(false).setValue(kNumShotsKey, ZQVariant(m_numShots));
    // The number of steps does not change what one step needs: its measured time stays.
    queueTotalShots();
    recomputeTotalTime();
}

void CCntTimeLapsePrivate::setEnableBracketing(C::ControlType control, bool on)
{
    m_controlState[control].pushed = on;
    CSettings(false).setValue(control == C::ctEnableFocusBracketing ? kFocusKey : kExposureKey, ZQVariant(on));
    m_stepDuration = 0;
    queueTotalShots();
    recomputeTotalTime();
}

// ---------------------------------------------------------------------------------------
// The series

void CCntTimeLapsePrivate::startShooting()
{
    Logger() << QR_LOG_FUNCTION;
    m_working = true;
    // The delay counts from this moment, not from the tick before it.
    m_waitFrom = m_clock();
    m_elapsed = 0;
    m_waitTime = float(m_delay);
    m_numStepsDone = 0;
    m_numStepsFailed = 0;
    m_numStepsStopped = 0;
    m_liveViewBeforeSeries = liveViewRunning();
    startLiveViewForTheSeries();
    m_executionQueue.invokeQueued(m_signalProgressChanged, 0);
    m_executionQueue.invokeQueued(m_signalStepOutcomesChanged, 0, 0);
    m_executionQueue.invokeQueued(m_signalSwitchView, true);
    updateUI();
}

void CCntTimeLapsePrivate::stopShooting()
{
    Logger() << QR_LOG_FUNCTION;
    if (m_working) {
        // Only the series' own program: a video recording beside it goes on.
        if (const std::shared_ptr<CCameraProgram> step = m_stepProgram.lock(); step && m_stepRunning) {
            step->terminateGracefully();
            m_stepStopped = true;
        }
        if (const std::shared_ptr<CProgramRunner> runner = getRunner())
            runner->removeAllProgramsWithRole(CCameraProgram::prTimeLapse);
        restoreLiveViewAfterSeries();
    }
    m_working = false;
    m_executionQueue.invokeQueued(m_signalSwitchView, false);
}

void CCntTimeLapsePrivate::runStep()
{
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program)
        return;
    program->setRole(CCameraProgram::prTimeLapse);
    program->setEnableExposureBracketing(m_numEbShots >= 2 && pushed(C::ctEnableExposureBracketing));
    bool accepted = false;
    if (m_numFbShots >= 2 && pushed(C::ctEnableFocusBracketing)) {
        const std::shared_ptr<CControllersBase> set = controllers();
        const std::shared_ptr<CCoreFiles> files = set ? set->coreFiles() : nullptr;
        if (files && CSettings(false).value(kNewStackKey, ZQVariant(true)).toBool(false)) {
            files->setPathStack(CString());
            files->pathToStack(true, nullptr);
        }
        accepted = creator->takeStack(program, false);
    } else {
        // Live view stays as the shot leaves it until the series ends, instead of being
        // started and stopped around every shot.
        accepted = creator->takeSeriesShot(program);
    }
    // A step the builder refused holds no shot: it never reaches the runner.
    if (accepted) {
        m_stepRunning = true;
        m_stepProgram = program;
        m_stepStopped = false;
        m_stepImagesStored = 0;
        program->execAsync();
    }
    m_executionQueue.invokeQueued(m_signalTimeToNextShotChanged, formatTime(0));
}

bool CCntTimeLapsePrivate::liveViewRunning() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
    return lv && lv->isStarted();
}

void CCntTimeLapsePrivate::startLiveViewForTheSeries()
{
    // Only shots go through live view here: a focus-stack step switches it itself.
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || m_liveViewBeforeSeries || !camera->liveView() || !camera->useLiveViewForShooting() ||
        (m_numFbShots >= 2 && pushed(C::ctEnableFocusBracketing)))
        return;
    m_liveViewStartQueued = switchLiveView(true);
}

void CCntTimeLapsePrivate::restoreLiveViewAfterSeries()
{
    const bool wantOff =
        !m_liveViewBeforeSeries || CCntPrefShooting::liveViewOffAfterShooting();
    // A step still winding down may yet start live view for its shot: the stop queues
    // behind it.
    const bool queuedStart = m_liveViewStartQueued;
    m_liveViewStartQueued = false;
    if (!wantOff || (!liveViewRunning() && !m_stepRunning && !queuedStart))
        return;
    switchLiveView(false);
}

bool CCntTimeLapsePrivate::switchLiveView(bool on)
{
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program)
        return false;
    program->setComment(
        CString(on ? "time-lapse: live view on for the series" : "time-lapse: live view off after the series"));
    if (on)
        CProgramCreator::startLiveView(program);
    else
        CProgramCreator::stopLiveView(program);
    program->execAsync();
    return true;
}

bool CCntTimeLapsePrivate::runStepIfDue(std::chrono::steady_clock::time_point now)
{
    m_elapsed = msBetween(m_waitFrom, now);
    // A step that falls between two ticks starts on the nearer one: up to half a tick early
    // rather than up to a whole tick late.
    if (m_waitTime - m_elapsed > m_tickMs / 2)
        return false;
    runStep();
    m_waitFrom = now;
    m_elapsed = 0;
    if (!m_stepRunning) {
        // Refused (the camera cannot shoot now): tried again one interval later, not on
        // every tick with a message each time.
        Logger() << QR_LOG_FUNCTION
                 << "Time-lapse step refused, retrying in"
                 << m_interval << "ms";
        m_waitTime = float(std::max(m_interval, 1));
    }
    return true;
}

void CCntTimeLapsePrivate::onUpdateCore(float)
{
    const std::chrono::steady_clock::time_point now = m_clock();
    const float tick = msBetween(m_lastTick, now);
    m_tickMs = std::min(tick, m_previousTickMs);
    m_previousTickMs = tick;
    m_lastTick = now;
    if (!m_working)
        return;
    // The next step is due on the clock: the tick keeps its full pace for it.
    coretickpace::noteBusy();
    m_elapsed = msBetween(m_waitFrom, now);
    if (m_stepRunning)
        return;
    recomputeTimeLeft();
    if (!runStepIfDue(now))
        m_executionQueue.invokeQueued(m_signalTimeToNextShotChanged,
                                      formatTime(std::max(m_waitTime - m_elapsed, 0.0f)));
}

void CCntTimeLapsePrivate::programStarted()
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const std::shared_ptr<CCameraProgram> running = runner ? runner->runningProgram() : nullptr;
    if (running && running->role() == CCameraProgram::prTimeLapse)
        m_stepStart = m_clock();
}

void CCntTimeLapsePrivate::programExecutionCompleted(std::shared_ptr<CCameraProgram> program)
{
    if (!program || program->role() != CCameraProgram::prTimeLapse)
        return;
    const std::chrono::steady_clock::time_point now = m_clock();
    m_stepDuration = float(wholeMs(now - m_stepStart));
    m_stepRunning = false;
    // The next step is due one interval after this one started (when the runner took it),
    // at once after a step that took longer: however late a tick or a busy runner started
    // this one, the next keeps the whole interval after it.
    m_waitFrom = now;
    m_elapsed = 0;
    m_waitTime = std::max(msBetween(now, m_stepStart) + float(m_interval), 0.0f);
    ++m_numStepsDone;
    m_numDownloaded = 0;
    // A step that failed or was stopped is one of the series' steps, but not a finished one.
    const bool stopped = m_stepStopped && m_stepProgram.lock() == program;
    // A shot runs as the shot object's own program inside the step, whose failure does not
    // reach the step: a step that stored fewer pictures than its exposures failed too.
    const std::shared_ptr<CCamera> camera = getCamera();
    const int64_t expected = exposuresPerStep() * (camera && camera->isDoubleImage() ? 2 : 1);
    const bool failed = program->failed() || (!stopped && m_stepImagesStored < expected);
    if (failed || stopped) {
        if (failed)
            ++m_numStepsFailed;
        else
            ++m_numStepsStopped;
        Logger() << QR_LOG_FUNCTION
                 << "Time-lapse step" << m_numStepsDone << (failed ? "failed" : "was stopped");
        m_executionQueue.invokeQueued(m_signalStepOutcomesChanged, m_numStepsFailed, m_numStepsStopped);
    }
    // A picture that could not be saved ends the series: the next step would fail the same way.
    if (m_working && (m_numStepsDone >= m_numShots || program->stoppedForUnsavedPicture()))
        stopShooting();
    // A step that is already due (this one took longer than the interval) starts now rather
    // than on the next tick, when the camera is free for it.
    if (m_working) {
        const std::shared_ptr<CProgramRunner> runner = getRunner();
        const std::shared_ptr<CCamera> free = runner && !runner->isRunningProgram() ? getCamera() : nullptr;
        if (free && free->canShoot())
            runStepIfDue(now);
    }
    recomputeTotalTime();
    recomputeTimeLeft();
    recomputeExposuresDone();
}

void CCntTimeLapsePrivate::preview()
{
    Logger() << QR_LOG_FUNCTION;
    if (const std::shared_ptr<CProgramCreator> creator = getCreator())
        creator->takePreview(-1, -1, -1);
}

void CCntTimeLapsePrivate::updateUI()
{
    m_signalNumFBShotsChanged.invoke(m_numFbShots);
    m_signalNumEBShotsChanged.invoke(m_numEbShots);
    m_signalControlStateChanged.invoke();
    queueTotalShots();
    recomputeTotalTime();
    if (m_working) {
        recomputeTimeLeft();
        recomputeExposuresDone();
    } else {
        m_executionQueue.invokeQueued(m_signalControlStateChanged);
    }
}

// ---------------------------------------------------------------------------------------
// Window and session

void CCntTimeLapsePrivate::onShow()
{
    checkFocusBracketing();
    checkExposureBracketing();
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
    if (const std::shared_ptr<CCamera> camera = getCamera()) {
        m_slotDownloadComplete = camera->signalDownloadComplete().connect(std::function<void()>([this] {
            const std::shared_ptr<CProgramRunner> runner = getRunner();
            const std::shared_ptr<CCameraProgram> running =
                runner && runner->isRunningProgram() ? runner->runningProgram() : nullptr;
            if (running && running->role() != CCameraProgram::prTimeLapse)
                return;
            ++m_numDownloaded;
            recomputeExposuresDone();
        }));
        updateUI();
    }
    m_shown = true;
}

void CCntTimeLapsePrivate::close()
{
    if (m_working)
        stopShooting();
    m_executionQueue.invokeQueued(m_signalCloseWindow);
    m_shown = false;
    m_slotDownloadComplete.disconnect();
}

void CCntTimeLapsePrivate::sessionStarted()
{
    if (const std::shared_ptr<CShoot> shoot = getShoot()) {
        m_slotStoreImage = shoot->signal_storeImage().connect(
            std::function<void(ImageData, ImageNamingParams)>([this](ImageData, ImageNamingParams) {
                if (m_stepRunning)
                    ++m_stepImagesStored;
            }));
    }
    if (const std::shared_ptr<CEbData> eb = getEbData()) {
        m_slotNumPhotos = eb->signalNumPhotosChanged().connect(std::function<void(int)>([this](int) {
            checkExposureBracketing();
            m_executionQueue.invokeQueued(m_signalControlStateChanged);
        }));
    }
    if (const std::shared_ptr<CStackInfo> plan = getStackInfo()) {
        m_slotPlanShots = plan->signalNumShotsChanged.connect(std::function<void(int)>([this](int) {
            checkFocusBracketing();
            m_executionQueue.invokeQueued(m_signalControlStateChanged);
        }));
        m_slotPlanAutoDistance = plan->signalAutoDistanceModeChanged.connect(std::function<void(bool)>([this](bool) {
            checkFocusBracketing();
            m_executionQueue.invokeQueued(m_signalControlStateChanged);
        }));
    }
}

void CCntTimeLapsePrivate::sessionClosing()
{
    m_slotStoreImage.disconnect();
    m_slotNumPhotos.disconnect();
    m_slotPlanShots.disconnect();
    m_slotPlanAutoDistance.disconnect();
    if (m_shown)
        close();
}
