// The host tests' entry point. The Qt application is made by the first test that needs a
// window (hostsupport.cpp), so that listing the tests needs no display.
#include <gtest/gtest.h>

// Read before the environment's options, which keep every flag they name themselves.
extern "C" const char* __asan_default_options()
{
    return "suppressions=" QR_HOST_TEST_DIR "/asan.supp";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
