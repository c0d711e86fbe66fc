// The location provider's base: every fix stored with its place brought into range (the
// preferences and the accuracy balloon are tested with the image saver's geotags).
#include "utilities/clocationprovider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

class ScriptedProvider : public CLocationProviderImplementationBase
{
public:
    void startUpdates(unsigned int) override {}
    void stopUpdates() override {}
    void fix(float accuracy, float latitude, float longitude)
    {
        locationReceived(accuracy, 120.0f, 5.0f, latitude, longitude, 1.5f, 1772694489);
    }
};

} // namespace

TEST(LocationProviderBase, BringsEveryPlaceIntoRange)
{
    const struct
    {
        float latitude, longitude;
        float expectLatitude, expectLongitude;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},        {48.5f, 2.25f, 48.5f, 2.25f},       {-33.9f, 151.2f, -33.9f, 151.2f},
        {10.0f, 180.0f, 10.0f, 180.0f}, {10.0f, -180.0f, 10.0f, -180.0f},   {10.0f, 190.0f, 10.0f, -170.0f},
        {10.0f, -190.0f, 10.0f, 170.0f}, {10.0f, 540.0f, 10.0f, 180.0f},    {10.0f, 725.0f, 10.0f, 5.0f},
        {90.0f, 0.0f, 90.0f, 0.0f},     {-90.0f, 45.0f, -90.0f, 45.0f},     {181.0f, 0.0f, 90.0f, 0.0f},
        {-95.0f, 0.0f, -90.0f, 0.0f},
    };
    ScriptedProvider provider;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + " " + std::to_string(c.longitude));
        provider.fix(10.0f, c.latitude, c.longitude);
        EXPECT_NEAR(provider.location().latitude, c.expectLatitude, 1e-3);
        EXPECT_NEAR(provider.location().longitude, c.expectLongitude, 1e-3);
        EXPECT_EQ(provider.location().time, 1772694489);
        EXPECT_EQ(provider.location().altitude, 120.0f);
    }
    // A fix without a place keeps the last one.
    provider.fix(10.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f);
    provider.fix(10.0f, 3.0f, std::numeric_limits<float>::infinity());
    EXPECT_NEAR(provider.location().latitude, -90.0f, 1e-3);
}
