#include "cstackinfo.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {
const char* const kStackFile = "src/cstackinfo";
const char* const kAutoModeKey = "Focusbracketing/DoFCalcAutoMode";
} // namespace

CStackInfo::CStackInfo(const std::shared_ptr<CDeviceListInfo>& info) : m_deviceListInfo(info)
{
    if (!info) {
        triggerAssertion("info", QR_ASSERT_FUNCTION, kStackFile,
                         __LINE__);
    } else if (std::shared_ptr<CSession> session = info->session()) {
        m_slotSessionStarted = session->signalSessionStarted().connect(this, &CStackInfo::sessionStarted);
        m_slotSessionClosing = session->signalStopSessionStarted().connect(this, &CStackInfo::sessionClosing);
    }
    loadSettings();
}

CStackInfo::~CStackInfo() = default;

void CStackInfo::loadSettings()
{
    m_autoDistanceMode = programsettings::value(kAutoModeKey, ZQVariant(true)).toBool(true);
    signalAutoDistanceModeChanged.invoke(m_autoDistanceMode);
}

std::shared_ptr<CDeviceListInfo> CStackInfo::deviceListInfo() const
{
    return m_deviceListInfo.lock();
}

void CStackInfo::lock()
{
    m_mutex.lock();
}

void CStackInfo::unlock()
{
    m_mutex.unlock();
}

void CStackInfo::sessionStarted()
{
    std::lock_guard<CMutex> guard(m_mutex);
    std::shared_ptr<CDeviceListInfo> info = deviceListInfo();
    std::shared_ptr<CCamera> cam = info ? info->camera() : nullptr;
    if (!cam) {
        return;
    }
    m_slotDefaultFocusDevice = cam->signalDefaultFDChnaged().connect(this, &CStackInfo::defaultFocusDeviceChanged);
    defaultFocusDeviceChanged(CFocusDevice::rlFocus, cam->defaultFocusDevice(CFocusDevice::rlFocus), nullptr);
    if (cam->isNikon()) {
        if (std::shared_ptr<CCameraPropBase> focal = cam->property(ptFocalLength)) {
            focal->requestUpdate();
        }
    }
}

void CStackInfo::sessionClosing()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_nearestStored = false;
    m_farthestStored = false;
    m_nearestPos = 0;
    m_farthestPos = 0;
    m_slotFocusDriven.disconnect();
}

void CStackInfo::defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                           std::shared_ptr<CFocusDevice> oldDevice)
{
    if (role != CFocusDevice::rlFocus) {
        return;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    clearPointInfo();
    if (oldDevice) {
        m_slotFocusDriven.disconnect();
    }
    if (newDevice) {
        m_slotFocusDriven = newDevice->signalLensDriven().connect(this, &CStackInfo::focusDriven);
    }
}

bool CStackInfo::shootingFlagSet() const
{
    std::shared_ptr<CDeviceListInfo> info = deviceListInfo();
    std::shared_ptr<CSession> session = info ? info->session() : nullptr;
    return session && session->state(CSession::stShooting);
}

bool CStackInfo::focusStackRunning() const
{
    std::shared_ptr<CDeviceListInfo> info = deviceListInfo();
    std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr;
    return runner && runner->runningProgramRole() == CCameraProgram::prFocusStack;
}

void CStackInfo::focusDriven(std::shared_ptr<CFocusDevice>, CFocusDevice::Direction direction, int steps)
{
    // The session and the runner are asked before the plan's lock is taken: a program drives
    // the rail while its runner's lock is held, so that lock comes first.
    const bool shooting = shootingFlagSet();
    const bool stackRunning = !shooting && focusStackRunning();
    std::lock_guard<CMutex> guard(m_mutex);
    const int d0 = m_distance;
    const int delta = direction == CFocusDevice::dirToInfinity ? steps : -steps;
    if (m_nearestStored) {
        m_nearestPos += delta;
    }
    if (m_farthestStored) {
        m_farthestPos += delta;
    }
    if (shooting) {
        signalDistanceChanged.invoke(m_distance, positionLocked());
        return;
    }
    if (stackRunning) {
        return;
    }
    calcDistance();
    if (m_nearestStored != m_farthestStored) {
        const bool swap = m_nearestStored ? m_nearestPos < 0 : m_farthestPos > 0;
        if (swap) {
            std::swap(m_nearestStored, m_farthestStored);
            std::swap(m_nearestPos, m_farthestPos);
            signalPointsChanged.invoke();
        }
    }
    if (m_distance != d0) {
        recalcNumShots();
        signalDistanceChanged.invoke(m_distance, INVALID_DISTANCE);
    } else {
        signalDistanceChanged.invoke(m_distance, positionLocked());
    }
}

void CStackInfo::storeNearestPoint()
{
    std::lock_guard<CMutex> guard(m_mutex);
    Logger() << QR_LOG_FUNCTION << "Nearest point set";
    const int d0 = m_distance;
    m_nearestStored = true;
    m_nearestPos = 0;
    if (m_farthestStored && m_farthestPos > 0) {
        m_nearestPos = m_farthestPos;
        m_farthestPos = 0;
    }
    calcDistance();
    if (m_distance != d0) {
        recalcNumShots();
    }
    if (m_farthestStored) {
        recalcNumShots();
    }
    signalPointsChanged.invoke();
    signalDistanceChanged.invoke(m_distance, INVALID_DISTANCE);
}

void CStackInfo::storeFarPoint()
{
    std::lock_guard<CMutex> guard(m_mutex);
    Logger() << QR_LOG_FUNCTION << "Far point set";
    const int d0 = m_distance;
    m_farthestStored = true;
    m_farthestPos = 0;
    if (m_nearestStored && m_nearestPos < 0) {
        m_farthestPos = m_nearestPos;
        m_nearestPos = 0;
    }
    calcDistance();
    if (m_distance != d0) {
        recalcNumShots();
        signalDistanceChanged.invoke(m_distance, INVALID_DISTANCE);
    }
    if (m_nearestStored) {
        recalcNumShots();
    }
    signalPointsChanged.invoke();
}

void CStackInfo::clearOnePoint(bool nearest)
{
    std::lock_guard<CMutex> guard(m_mutex);
    const int d0 = m_distance;
    (nearest ? m_nearestStored : m_farthestStored) = false;
    calcDistance();
    (nearest ? m_nearestPos : m_farthestPos) = 0;
    if (m_distance != d0) {
        recalcNumShots();
        signalDistanceChanged.invoke(m_distance, INVALID_DISTANCE);
    }
    signalPointsChanged.invoke();
}

void CStackInfo::clearNearestPoint()
{
    Logger() << QR_LOG_FUNCTION << "Nearest point cleared";
    clearOnePoint(true);
}

void CStackInfo::clearFarthestPoint()
{
    Logger() << QR_LOG_FUNCTION << "Far point cleared";
    clearOnePoint(false);
}

void CStackInfo::clearPointInfo()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_nearestStored = false;
    m_farthestStored = false;
    m_nearestPos = 0;
    m_farthestPos = 0;
    m_distance = INVALID_DISTANCE;
    signalPointsChanged.invoke();
    signalDistanceChanged.invoke(INVALID_DISTANCE, INVALID_DISTANCE);
}

bool CStackInfo::isStoredNearest() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_nearestStored;
}

bool CStackInfo::isStoredFarthest() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_farthestStored;
}

bool CStackInfo::somePointSet() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_nearestStored || m_farthestStored;
}

bool CStackInfo::bothPointsSet() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_nearestStored && m_farthestStored;
}

int CStackInfo::numStepsToNearest() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_nearestPos;
}

int CStackInfo::numStepsToFarthest() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_farthestPos;
}

int CStackInfo::positionLocked() const
{
    if (m_nearestStored) {
        return m_nearestPos;
    }
    return m_farthestStored ? m_farthestPos : 0;
}

int CStackInfo::currentFocusPosition()
{
    std::lock_guard<CMutex> guard(m_mutex);
    return positionLocked();
}

int CStackInfo::computeDistance() const
{
    // Offsets are kept far from the int limits by the moves that produce them; the
    // difference is formed in 64 bits so two extreme offsets cannot overflow.
    int64_t d;
    if (m_nearestStored && m_farthestStored) {
        d = std::llabs(int64_t(m_farthestPos) - int64_t(m_nearestPos));
    } else if (m_farthestStored) {
        d = std::llabs(int64_t(m_farthestPos));
    } else if (m_nearestStored) {
        d = std::llabs(int64_t(m_nearestPos));
    } else {
        return INVALID_DISTANCE;
    }
    return d >= INVALID_DISTANCE ? INVALID_DISTANCE - 1 : int(d);
}

void CStackInfo::calcDistance()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_distance = computeDistance();
}

int CStackInfo::distanceBeetwenPoints() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_distance;
}

int CStackInfo::distanceBeetwenShots() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_nearestStored || m_farthestStored) {
        return m_distance;
    }
    const int steps = numSteps();
    if (m_numShots < 2 || steps < 1) {
        return INVALID_DISTANCE;
    }
    const int64_t span = int64_t(steps) * int64_t(m_numShots - 1);
    return span >= INVALID_DISTANCE ? INVALID_DISTANCE : int(span);
}

int CStackInfo::numSteps() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_autoDistanceMode ? m_autoNumSteps : m_numSteps;
}

void CStackInfo::setNumSteps(int steps, bool recalc)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_autoDistanceMode) {
        m_numSteps = steps;
        if (m_autoNumSteps == steps) {
            return;
        }
        m_autoNumSteps = steps;
    } else {
        if (m_autoNumSteps == 0) {
            m_autoNumSteps = steps;
        }
        if (m_numSteps == steps) {
            return;
        }
        Logger() << QR_LOG_FUNCTION << steps;
        m_numSteps = steps;
    }
    if (recalc && m_distance != INVALID_DISTANCE) {
        recalcNumShots();
    }
    signalNumStepsChanged.invoke(numSteps());
    calcDistance();
}

int CStackInfo::numShots() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_numShots;
}

void CStackInfo::setNumShots(int shots, bool recalc)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (shots == m_numShots) {
        return;
    }
    if (shots > 0) {
        m_numShots = shots;
        if (recalc && !m_autoDistanceMode && m_distance != INVALID_DISTANCE) {
            recalcNumSteps();
        }
    }
    signalNumShotsChanged.invoke(m_numShots);
    calcDistance();
}

void CStackInfo::recalcNumShots()
{
    std::lock_guard<CMutex> guard(m_mutex);
    const int steps = numSteps();
    if (steps == 0) {
        const bool changed = m_numShots != 0;
        m_numShots = 0;
        if (changed) {
            signalNumShotsChanged.invoke(0);
        }
        return;
    }
    if (!m_nearestStored && !m_farthestStored) {
        return;
    }
    const int span = distanceBeetwenShots();
    if (span == 0 || span == INVALID_DISTANCE) {
        return;
    }
    const double q = std::fabs(double(span) / double(steps)) + 1.0 + 0.999;
    // A count beyond int cannot be shot; the plan keeps the largest count it can hold.
    const int n = q >= double(INVALID_DISTANCE) ? INVALID_DISTANCE : int(q);
    if (n == m_numShots) {
        return;
    }
    m_numShots = n;
    Logger() << QR_LOG_FUNCTION << "new number of shots calculated:" << n;
    signalNumShotsChanged.invoke(n);
}

void CStackInfo::recalcNumSteps()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_distance == 0 || (!m_nearestStored && !m_farthestStored)) {
        return;
    }
    if (m_autoDistanceMode) {
        return;
    }
    const int gaps = m_numShots - 1 > 1 ? m_numShots - 1 : 1;
    setNumSteps(int(std::ceil(std::fabs(double(m_distance) / double(gaps)))), false);
}

std::vector<int> CStackInfo::shotOffsets(int span, int shots, int interval)
{
    std::vector<int> offsets;
    if (shots <= 0) {
        return offsets;
    }
    offsets.reserve(size_t(shots));
    const int64_t gaps = int64_t(shots) - 1;
    const bool bounded = span != INVALID_DISTANCE && span >= 0;
    if (!bounded || (gaps > 0 && int64_t(interval) * gaps == int64_t(span))) {
        for (int64_t i = 0; i < shots; ++i) {
            const int64_t at = i * int64_t(std::max(interval, 0));
            offsets.push_back(at >= INVALID_DISTANCE ? INVALID_DISTANCE - 1 : int(at));
        }
        return offsets;
    }
    if (gaps == 0) {
        offsets.push_back(0);
        return offsets;
    }
    // Rounded to the nearest step: the gaps differ by one step at most.
    for (int64_t i = 0; i < shots; ++i) {
        offsets.push_back(int((i * int64_t(span) * 2 + gaps) / (gaps * 2)));
    }
    return offsets;
}

std::vector<int> CStackInfo::shotOffsets() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const int span = (m_nearestStored || m_farthestStored) ? m_distance : INVALID_DISTANCE;
    return shotOffsets(span, m_numShots, numSteps());
}

bool CStackInfo::moreShotsThanSteps() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_nearestStored && !m_farthestStored) {
        return false;
    }
    return m_distance != INVALID_DISTANCE && int64_t(m_numShots) - 1 > int64_t(m_distance);
}

CFocusDevice::Direction CStackInfo::direction() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_direction;
}

void CStackInfo::setDirection(CFocusDevice::Direction direction)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (direction != m_direction) {
        m_direction = direction;
        m_signalDirectionChanged.invoke();
    }
}

bool CStackInfo::autoDistanceMode() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_autoDistanceMode;
}

void CStackInfo::setAutoDistanceMode(bool on)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (on == m_autoDistanceMode) {
        return;
    }
    m_autoDistanceMode = on;
    signalAutoDistanceModeChanged.invoke(on);
    programsettings::setValue(kAutoModeKey, ZQVariant(on));
    signalNumStepsChanged.invoke(numSteps());
    recalcNumShots();
}

bool CStackInfo::isAvailStackShooting() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_autoDistanceMode) {
        const int span = distanceBeetwenShots();
        return span != 0 && span != INVALID_DISTANCE;
    }
    return m_numShots >= 1 && numSteps() > 0;
}

int CStackInfo::moveTo(int offset)
{
    if (focusMoving()) {
        return 0;
    }
    std::shared_ptr<CDeviceListInfo> info = deviceListInfo();
    if (!info || !info->camera()) {
        return 0;
    }
    std::shared_ptr<CProgramCreator> creator = info->creator();
    std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program) {
        return -1;
    }
    program->setRole(CCameraProgram::prFocusDrive);
    program->driveLensAndWait(CFocusDevice::ssSingle,
                              offset > 0 ? CFocusDevice::dirToCamera : CFocusDevice::dirToInfinity,
                              std::abs(offset));
    program->invoke(CCallback<>(this, &CStackInfo::endFocusMoving));
    // A move that fails or is stopped never reaches the step above; the flag must not
    // outlive the program, or every later move would be refused.
    program->addEndedCallback(CCallback<>(this, &CStackInfo::endFocusMoving));
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_focusMoving = true;
    }
    if (program->execAsync() != ZQ_OK) {
        endFocusMoving();
        return -1;
    }
    return 0;
}

int CStackInfo::moveToNearest()
{
    int offset = 0;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (!m_nearestStored || m_nearestPos == 0) {
            return 0;
        }
        offset = m_nearestPos;
    }
    Logger() << QR_LOG_FUNCTION;
    return moveTo(offset);
}

int CStackInfo::moveToFar()
{
    int offset = 0;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (!m_farthestStored || m_farthestPos == 0) {
            return 0;
        }
        offset = m_farthestPos;
    }
    Logger() << QR_LOG_FUNCTION;
    return moveTo(offset);
}

void CStackInfo::endFocusMoving()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_focusMoving = false;
}

bool CStackInfo::focusMoving() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_focusMoving;
}
