// The first focus stack over Wi-Fi: the cases of e2e/firststack.cpp with the camera core,
// the camera and the rail in this process (the cases over USB run in
// libsteer_usbmock_tests).
#include "e2e/firststack.h"

#include <gtest/gtest.h>

using firststack::Case;
using firststack::Road;
using qrtest::Rail;

INSTANTIATE_TEST_SUITE_P(Rails, FirstStack,
                         ::testing::Values(Case{Road::WiFi, Rail::TrinamicOnPty}, Case{Road::WiFi, Rail::StackShotOverFtdi}),
                         firststack::railName);
