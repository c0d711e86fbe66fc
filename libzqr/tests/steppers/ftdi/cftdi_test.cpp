// Opening FTDI chips and the handle operations, over a libftdi stand-in: result codes,
// contexts released on every failure, and the one-time message when access is refused.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>
#include <ftdi.h>

#include "core/cmessageshower.h"
#include "cusb.h"
#include "steppers/ftdi/cftdi.h"
#include "support/ptplogcapture.h"
#include "support/tokenusbdev.h"

namespace {

class FakeFtdi : public CFtdi::Backend
{
public:
    ftdi_context* newContext() override
    {
        ++created;
        return ftdi_new();
    }
    void freeContext(ftdi_context* ftdi) override
    {
        ++freed;
        calls.push_back("free");
        ftdi_free(ftdi);
    }
    int usbClose(ftdi_context* ftdi) override
    {
        calls.push_back("release");
        return CFtdi::Backend::usbClose(ftdi);
    }
    int getStrings(ftdi_context*, libusb_device*, char*, int, char* description, int descLen, char*, int) override
    {
        if (stringsResult == 0) {
            std::snprintf(description, size_t(descLen), "%s", "StackShot 3X");
        }
        return stringsResult;
    }
    int openDev(ftdi_context*, libusb_device*) override { return openResult; }
    const char* errorString(ftdi_context*) override { return "stand-in error"; }
    int nodeAccessError(libusb_device*) override { return accessError; }
    int writeData(ftdi_context*, const unsigned char*, int size) override { return transferResult < 0 ? transferResult : std::min(size, transferResult); }
    int readData(ftdi_context*, unsigned char*, int size) override { return transferResult < 0 ? transferResult : std::min(size, transferResult); }
    int purgeBuffers(ftdi_context*) override { return ++purges; }

    int created = 0;
    int freed = 0;
    std::vector<std::string> calls;
    int stringsResult = 0;
    int openResult = 0;
    int accessError = 0;
    int transferResult = 0;
    int purges = 0;
};

struct FtdiFixture : ::testing::Test
{
    FtdiFixture()
    {
        CFtdi::setBackendForTesting(&fake);
        CFtdi::resetAccessMessageForTesting();
        dialogSlot = CMessageShower::instance().signalShowDialog.connect(
            [this](const CMessageShower::Dialog& d) { dialogs.push_back(toStd(d.text)); });
    }
    ~FtdiFixture() override { CFtdi::setBackendForTesting(nullptr); }

    FakeFtdi fake;
    std::shared_ptr<CUsbDevice> device = std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>());
    std::vector<std::string> dialogs;
    CSlot dialogSlot;
    PtpLogCapture log;
};

} // namespace

TEST_F(FtdiFixture, OpenResults)
{
    struct Case
    {
        int strings;
        int open;
        int access;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0},          // opened
        {-1, 0, 0, -1},        // strings unreadable: final
        {0, -6, 0, -1},        // reset failed: final
        {0, -5, 0, -18},       // interface busy: try again later
        {0, -3, 0, -18},       // anything else: try again later
        {0, -8, EACCES, -1},   // refused by the system: final, the user is told
        {-4, 0, EACCES, -1},   // refused while reading the strings
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strings << " " << c.open << " " << c.access);
        fake.stringsResult = c.strings;
        fake.openResult = c.open;
        fake.accessError = c.access;
        log.clear();
        FT_HANDLE handle = nullptr;
        CString description;
        EXPECT_EQ(CFtdi::openFtdiDevice(device, handle, description), c.expected);
        EXPECT_EQ(log.contains({"Attempting to open FTDI device"}), c.strings == 0);
        if (c.expected == 0) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(toStd(description), "StackShot 3X");
            fake.calls.clear();
            CFtdi::close(handle);
            // The chip is released (which gives it back to its serial driver) before its
            // context goes.
            EXPECT_EQ(fake.calls, (std::vector<std::string>{"release", "free"}));
        } else {
            EXPECT_EQ(handle, nullptr);
        }
        EXPECT_EQ(fake.created, fake.freed) << "a context was left behind";
    }
    // Two refusals, one message naming the rule that grants access.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find(CFtdi::kUdevRule), std::string::npos) << dialogs[0];
}

TEST_F(FtdiFixture, TransfersReportCountsAndFailures)
{
    ftdi_context* ctx = ftdi_new();
    unsigned char data[8] = {};
    int count = -1;
    fake.transferResult = 5;
    EXPECT_EQ(CFtdi::FT_Write(ctx, data, 8, &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(CFtdi::FT_Read(ctx, data, 8, nullptr), 0);
    fake.transferResult = -666;
    count = -1;
    EXPECT_EQ(CFtdi::FT_Read(ctx, data, 8, &count), -666);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(log.contains({"CFtdi::FT_Read",
                              ": failed to read data, error: ", "-666"}));
    EXPECT_EQ(CFtdi::FT_SetTimeouts(ctx, 1000, 700), 0);
    EXPECT_EQ(ctx->usb_read_timeout, 1000);
    EXPECT_EQ(ctx->usb_write_timeout, 700);
    EXPECT_EQ(CFtdi::purgeBuffers(ctx), 1);
    ftdi_free(ctx);
    CFtdi::close(nullptr);
    EXPECT_TRUE(log.contains({"handle", "CFtdi::close"}));
}

TEST(CFtdi, CallbackListsDropEmptyEntriesOnAddition)
{
    struct Target : CCallableObject<>
    {
        void added(ftdi_context*, CString, bool&) {}
    };
    CFtdi ftdi;
    EXPECT_EQ(ftdi.init(), 0);
    auto target = std::make_shared<Target>();
    CCallback<ftdi_context*, CString, bool&> callback(target.get(), &Target::added);
    ftdi.addDeviceAddedCallback(CCallback<ftdi_context*, CString, bool&>());
    ftdi.addDeviceAddedCallback(callback);
    ftdi.addDeviceAddedCallback(callback);
    EXPECT_EQ(ftdi.deviceAddedCallbackCount(), 2u);
    ftdi.addDeviceRemovedCallback(CCallback<ftdi_context*>());
    EXPECT_EQ(ftdi.deviceRemovedCallbackCount(), 1u);
    ftdi.addDeviceRemovedCallback(CCallback<ftdi_context*>());
    EXPECT_EQ(ftdi.deviceRemovedCallbackCount(), 1u);
}
