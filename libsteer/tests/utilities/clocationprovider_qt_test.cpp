#include "utilities/clocationprovider_qt.h"

#include "core/csettings.h"

#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One NMEA sentence with its checksum.
std::string sentence(const std::string& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

int& appArgc()
{
    static int argc = 1;
    return argc;
}

char** appArgv()
{
    static char name[] = "libsteer_tests";
    static char* argv[] = {name, nullptr};
    return argv;
}

} // namespace

// The real source behind the provider, fed by recorded NMEA sentences instead of a receiver:
// two fixes, one second apart, at 48 deg 30' N, 2 deg 15' E, 123.4 m.
TEST(LocationProviderQt, DeliversFixesFromNmeaSentences)
{
    PrivateSettings settings;
    QCoreApplication app(appArgc(), appArgv());

    QByteArray nmea;
    for (const char* time : {"070809.00", "070810.00"}) {
        nmea += QByteArray::fromStdString(sentence(std::string("GPRMC,") + time
                                                   + ",A,4830.0000,N,00215.0000,E,1.0,90.0,050326,,,A"));
        nmea += QByteArray::fromStdString(
            sentence(std::string("GPGGA,") + time + ",4830.0000,N,00215.0000,E,1,08,0.9,123.4,M,47.0,M,,"));
    }
    auto* buffer = new QBuffer(&app);
    buffer->setData(nmea);
    buffer->open(QIODevice::ReadOnly);
    auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    source->setDevice(buffer);

    CLocationProvider_Qt provider(source);
    ASSERT_TRUE(provider.hasSource());
    EXPECT_FALSE(provider.isStarted());
    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(1));
    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingUpdateInterval", ZQVariant(1));
    provider.preferencesChanged();
    EXPECT_TRUE(provider.isStarted());

    QElapsedTimer waited;
    waited.start();
    while (provider.location().latitude == 0.0f && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_NE(provider.location().latitude, 0.0f) << "no fix within 20 s";

    const Location& fix = provider.location();
    EXPECT_NEAR(fix.latitude, 48.5, 1e-4);
    EXPECT_NEAR(fix.longitude, 2.25, 1e-4);
    EXPECT_NEAR(fix.altitude, 123.4, 1e-3);
    EXPECT_TRUE(fix.time == 1772694489 || fix.time == 1772694490) << fix.time;
    EXPECT_LT(provider.azimuth(), 0.0f) << "a course over ground is no direction of view";

    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(0));
    provider.preferencesChanged();
    EXPECT_FALSE(provider.isStarted());
}

// A receiver's log replayed from a file: fixes on the equator, on both sides of the date
// line and at both poles, each stored as the receiver gave it, one second apart.
TEST(LocationProviderQt, ReplaysALogFileWithFixesAtTheEquatorTheDateLineAndThePoles)
{
    PrivateSettings settings;
    QCoreApplication app(appArgc(), appArgv());

    struct Fix
    {
        const char* where;
        const char* latitude; // NMEA ddmm.mmmm and hemisphere
        const char* longitude;
        double expectLatitude;
        double expectLongitude;
    };
    const Fix fixes[] = {
        {"equator", "0000.0000,N", "03645.0000,E", 0.0, 36.75},
        {"date line east", "1530.0000,S", "18000.0000,E", -15.5, 180.0},
        {"date line west", "1530.0000,S", "18000.0000,W", -15.5, -180.0},
        {"north pole", "9000.0000,N", "00000.0000,E", 90.0, 0.0},
        {"south pole", "9000.0000,S", "04500.0000,W", -90.0, -45.0},
    };
    std::string log;
    int second = 10;
    for (const Fix& fix : fixes) {
        log += sentence(std::string("GPRMC,0708") + std::to_string(second++) + ".00,A," + fix.latitude + "," + fix.longitude
                        + ",0.0,0.0,050326,,,A");
    }
    TempDir folder;
    QFile file(QString::fromStdString(folder.write("receiver.nmea", log)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    source->setDevice(&file);

    CLocationProvider_Qt provider(source);
    // Every fix as the provider stored it, read when the source announces it (the provider
    // hears it first: it connected first).
    std::vector<Location> stored;
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated,
                     [&](const QGeoPositionInfo&) { stored.push_back(provider.location()); });
    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(1));
    // Interval 0: every fix is handed on, none held back for an interval.
    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingUpdateInterval", ZQVariant(0));
    provider.preferencesChanged();
    ASSERT_TRUE(provider.isStarted());

    QElapsedTimer waited;
    waited.start();
    while (stored.size() < std::size(fixes) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(stored.size(), std::size(fixes)) << "the log was not replayed within 60 s";
    for (size_t i = 0; i < std::size(fixes); ++i) {
        SCOPED_TRACE(fixes[i].where);
        EXPECT_NEAR(stored[i].latitude, fixes[i].expectLatitude, 1e-4);
        EXPECT_NEAR(stored[i].longitude, fixes[i].expectLongitude, 1e-4);
        EXPECT_EQ(stored[i].time, 1772694490 + int64_t(i));
    }
    provider.stopUpdates();
}
