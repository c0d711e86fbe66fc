#include <gtest/gtest.h>

#include <cstring>

#include "core/baseversion.h"
#include "qr_version.h"

TEST(BaseVersion, MatchesTheBuild)
{
    EXPECT_STREQ(base::libraryVersion(), QR_VERSION_STRING);
}
