#pragma once
// The position for geotags: the last fix of a location provider, and the abstract provider
// that a platform location service is put behind.

#include "text/cstring.h"

#include <cstdint>
#include <memory>

struct Location
{
    float accuracy = 0.0f;         // metres; exactly 10000.0 marks an outdated fix
    float altitude = -20000.0f;    // metres above sea level; -20000.0 or less: unknown
    float verticalAccuracy = 0.0f; // kept for the record, not used for tags
    float latitude = 0.0f;         // degrees, north positive; 0.0: no fix
    float longitude = 0.0f;        // degrees, east positive; 0.0: no fix
    float speed = -1.0f;           // metres per second over ground, negative when unknown
    int64_t time = 0;              // seconds since 1970 UTC; 0: unknown

    // "48,30" for 48.5: whole degrees (towards zero), then the decimal minutes.
    static CString degreesToDegreesAndMinutesStr(double degrees);
    // A latitude held within -90..90; a longitude brought into -180..180 by whole turns.
    static float normalisedLatitude(float degrees);
    static float normalisedLongitude(float degrees);

    static constexpr float kOutdatedAccuracy = 10000.0f;
    static constexpr float kUnknownAltitude = -20000.0f;
};

class CLocationProviderImplementationBase
{
public:
    virtual ~CLocationProviderImplementationBase() = default;

    // Starts (or restarts) the platform service with a fix every `interval` seconds.
    virtual void startUpdates(unsigned int interval) = 0;
    virtual void stopUpdates() = 0;
    // Direction of view in degrees; negative when unknown.
    virtual float azimuth() { return -1.0f; }

    bool isStarted() const { return m_started; }
    const Location& location() const { return m_location; }

    // Follows "Preferences/ImageSaving/GeoTaggingMode" and "...GeoTaggingUpdateInterval".
    void preferencesChanged();

protected:
    void startedStateChanged(bool started) { m_started = started; }
    void locationReceived(float accuracy, float altitude, float verticalAccuracy, float latitude, float longitude,
                          float speed, int64_t time);
    // Marks the last fix as too old to trust.
    void locationOutdated() { m_location.accuracy = Location::kOutdatedAccuracy; }

    unsigned int m_interval = 0;

private:
    bool m_started = false;
    Location m_location;
    bool m_lastFixPoor = false;
};

// The process's provider, installed by the core runtime; empty while none is.
std::shared_ptr<CLocationProviderImplementationBase> installedLocationProvider();
void installLocationProvider(std::shared_ptr<CLocationProviderImplementationBase> provider);
