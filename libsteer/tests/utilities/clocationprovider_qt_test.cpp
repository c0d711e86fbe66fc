#include "utilities/clocationprovider_qt.h"

#include "core/csettings.h"

#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNmeaPositionInfoSource>

#include <cmath>
#include <cstdio>
#include <string>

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

} // namespace

// The real source behind the provider, fed by recorded NMEA sentences instead of a receiver:
// two fixes, one second apart, at 48 deg 30' N, 2 deg 15' E, 123.4 m.
TEST(LocationProviderQt, DeliversFixesFromNmeaSentences)
{
    PrivateSettings settings;
    static int argc = 1;
    static char name[] = "libsteer_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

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
