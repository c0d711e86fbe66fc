#include "cfocusdevice.h"

#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cpreferencesnotice.h"

#include <mutex>

namespace {
const char* const kFdFile = "src/cfocusdevice";

struct ReaderHolder
{
    CMutex mutex;
    CFocusDevice::SettingsReader reader;
};

ReaderHolder& readerHolder()
{
    static ReaderHolder holder;
    return holder;
}

ZQVariant readSetting(const char* key, const ZQVariant& defaultValue)
{
    CFocusDevice::SettingsReader reader;
    {
        ReaderHolder& holder = readerHolder();
        std::lock_guard<CMutex> guard(holder.mutex);
        reader = holder.reader;
    }
    if (reader) {
        return reader(key, defaultValue);
    }
    CSettings settings(false);
    return settings.value(key, defaultValue);
}
} // namespace

CFocusDevice::CFocusDevice()
    : m_lastMovementTime(std::chrono::steady_clock::now())
{
    if (CSignal<>* preferences = corepreferences::changedSignal()) {
        m_preferencesSlot = preferences->connect([this] { onPreferencesChanged(); });
    }
}

CFocusDevice::~CFocusDevice()
{
    m_preferencesSlot.disconnect();
}

ZQVariant CFocusDevice::setting(const char* key, const ZQVariant& defaultValue)
{
    return readSetting(key, defaultValue);
}

CStringList CFocusDevice::settingList(const char* key)
{
    return readSetting(key, ZQVariant()).toStringList();
}

double CFocusDevice::physicalStepSize() const
{
    return 0.0;
}

void CFocusDevice::init()
{
}

void CFocusDevice::close()
{
    m_preferencesSlot.disconnect();
}

int CFocusDevice::driveLens(Direction, int)
{
    return ZQ_ERR_STATE;
}

bool CFocusDevice::isBusy()
{
    return false;
}

int CFocusDevice::shoot()
{
    return ZQ_ERR_STATE;
}

bool CFocusDevice::hasShutterRelease() const
{
    return false;
}

int CFocusDevice::setMovementSpeed(double)
{
    triggerAssertion_u("Not implemented.", QR_ASSERT_FUNCTION, kFdFile, __LINE__);
    return ZQ_ERR_STATE;
}

double CFocusDevice::maxMovementSpeed() const
{
    triggerAssertion_u("Not implemented.", QR_ASSERT_FUNCTION, kFdFile, __LINE__);
    return 0.0;
}

double CFocusDevice::minMovementSpeed() const
{
    triggerAssertion_u("Not implemented.", QR_ASSERT_FUNCTION, kFdFile, __LINE__);
    return 0.0;
}

double CFocusDevice::movementSpeed() const
{
    return 0.0;
}

const char* CFocusDevice::failureTextKey(int error)
{
    switch (error) {
    case ZQ_ERR_FAILED:
        return "CC_Focus_Device_Refused";
    case ZQ_ERR_TIMEOUT:
        return "CC_Focus_Device_Not_Answering";
    default:
        return "CC_Focus_Device_Lost";
    }
}

int CFocusDevice::lastError() const
{
    return ZQ_OK;
}

void CFocusDevice::onPreferencesChanged()
{
}

void CFocusDevice::updateTime(float)
{
}

void CFocusDevice::setCamera(const std::shared_ptr<CCamera>& camera)
{
    m_camera = camera;
}

std::shared_ptr<CCamera> CFocusDevice::camera() const
{
    return m_camera.lock();
}

void CFocusDevice::setRole(const Role& role)
{
    if (role == m_role) {
        return;
    }
    m_role = role;
    auto thisPtr = std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow());
    if (!thisPtr.get()) {
        triggerAssertion("thisPtr.get()", QR_ASSERT_FUNCTION, kFdFile, __LINE__);
    }
    m_signalRoleChanged.invoke(thisPtr);
}

int CFocusDevice::stepSize(Step step)
{
    switch (step) {
    case ssSingle:
        return 1;
    case ssMedium:
        return readSetting("Preferences/General/MediumStepSize", ZQVariant(5)).toInt32(true);
    case ssBig:
        return readSetting("Preferences/General/BigStepSize", ZQVariant(25)).toInt32(true);
    case ssHuge:
        return readSetting("Preferences/General/HugeStepSize", ZQVariant(50)).toInt32(true);
    }
    triggerAssertion("Unhandled step size", QR_ASSERT_FUNCTION, kFdFile, __LINE__);
    return 1;
}

int CFocusDevice::driveLens(Direction direction, int count, Step step)
{
    const int steps = count * stepSize(step);
    Logger() << QR_LOG_FUNCTION
             << "Driving lens: " << steps << "steps " << (direction == dirToCamera ? "to camera" : "to infinity");
    return driveLens(direction, steps);
}

void CFocusDevice::setSettingsReader(const SettingsReader& reader)
{
    ReaderHolder& holder = readerHolder();
    std::lock_guard<CMutex> guard(holder.mutex);
    holder.reader = reader;
}

bool CFocusDevice::settling(uint32_t pauseMs)
{
    if (!m_pausing) {
        m_lastMovementTime = std::chrono::steady_clock::now();
        m_pausing = true;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_lastMovementTime);
    if (elapsed.count() < int64_t(pauseMs)) {
        return true;
    }
    m_pausing = false;
    return false;
}
