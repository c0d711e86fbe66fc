#include "utilities/clocationprovider.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::mutex g_providerMutex;
std::shared_ptr<CLocationProviderImplementationBase> g_provider;

} // namespace

std::shared_ptr<CLocationProviderImplementationBase> installedLocationProvider()
{
    std::lock_guard<std::mutex> guard(g_providerMutex);
    return g_provider;
}

void installLocationProvider(std::shared_ptr<CLocationProviderImplementationBase> provider)
{
    std::lock_guard<std::mutex> guard(g_providerMutex);
    g_provider = std::move(provider);
}

void CLocationProviderImplementationBase::preferencesChanged()
{
    CSettings settings(false);
    const int mode = settings.value("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(0)).toInt32();
    if (mode == 0) {
        stopUpdates();
        return;
    }
    const auto interval = static_cast<unsigned int>(
        settings.value("Preferences/ImageSaving/GeoTaggingUpdateInterval", ZQVariant(10)).toInt32());
    if (isStarted() && interval == m_interval)
        return;
    startUpdates(interval);
}

void CLocationProviderImplementationBase::locationReceived(float accuracy, float altitude, float verticalAccuracy,
                                                           float latitude, float longitude, float speed, int64_t time)
{
    // A fix without a place is no fix: the last good one stays.
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return;
    m_location.accuracy = accuracy;
    m_location.altitude = altitude;
    m_location.verticalAccuracy = verticalAccuracy;
    m_location.latitude = Location::normalisedLatitude(latitude);
    m_location.longitude = Location::normalisedLongitude(longitude);
    m_location.speed = speed;
    m_location.time = time;
    const bool poor = accuracy > 100.0f;
    if (!poor && m_lastFixPoor)
        CMessageShower::showBalloon(CApplication::translate("CC_Geotagging_Accuracy_Is_Ok"), CMessageShower::mtInfo);
    m_lastFixPoor = poor;
}

float Location::normalisedLatitude(float degrees)
{
    return std::clamp(degrees, -90.0f, 90.0f);
}

float Location::normalisedLongitude(float degrees)
{
    if (degrees >= -180.0f && degrees <= 180.0f)
        return degrees;
    // Whole turns off, into -180..180; a place on the date line keeps the sign it came with.
    double wrapped = std::fmod(double(degrees) + 180.0, 360.0);
    if (wrapped < 0.0)
        wrapped += 360.0;
    wrapped -= 180.0;
    if (wrapped == -180.0 && degrees > 0.0f)
        wrapped = 180.0;
    return float(wrapped);
}

CString Location::degreesToDegreesAndMinutesStr(double degrees)
{
    const int whole = static_cast<int>(degrees);
    return CString(whole) + "," + CString((degrees - whole) * 60.0);
}
