// The first focus stack over USB: the cases of e2e/firststack.cpp with our test camera
// behind the mocked USB bus (../shared/tools/usb-ptp-mock --ptpip, under umockdev). The camera
// core, the rail and the image saver run inside the mock's test bed, in this program started
// again by it; the tests skip, with their reason, without ../shared or umockdev.
#include "e2e/firststack.h"

#include <gtest/gtest.h>

using firststack::Case;
using firststack::Road;
using qrtest::Rail;

INSTANTIATE_TEST_SUITE_P(OverUsb, FirstStack,
                         ::testing::Values(Case{Road::Usb, Rail::TrinamicOnPty}, Case{Road::Usb, Rail::StackShotOverFtdi}),
                         firststack::railName);
