// A download the camera starts by itself (an object it reported while a program ran) that
// fails while the program waits for a request of its own: a property write or a shot. The
// request ends with its own result, once; the download's failure is told to the program
// apart, so that the program reports it where it waits for images. Nikon and Canon alike.
#include "ptp/ccameraptp.h"

#include "ptp/ccameraptppropbase.h"
#include "support/canoncamerafixture.h"
#include "support/nikonfixture.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

// A plain property of the camera: its write completes through the camera as every
// property write of a program does.
class WrittenProp : public CCameraPtpPropBase
{
public:
    static constexpr uint16_t kCode = 0xD1F2;
    explicit WrittenProp(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, kCode) {}
    enPropType type() const override { return ptAperture; }
};

class NikonBackground : public CameraPtpFixtureT<TestNikon>
{
protected:
    const char* deviceName() const override { return "Scripted Nikon"; }
    void SetUp() override
    {
        CameraPtpFixtureT<TestNikon>::SetUp();
        for (uint16_t op : {0x1016, 0x90C0, 0x90C1, 0x90C8, 0x100B, 0x100E, 0x9207, 0x920A, 0x920C}) {
            transport->setDefaultAnswer(uint16_t(op), Answer());
        }
        transport->setDefaultAnswer(0x90C7, answer({0, 0}));
        ptp->markSessionOpen(true);
    }
    int shoot() { return camera->shoot(false); }
    static PtpDeviceType vendor() { return pdtNikon; }
};

class CanonBackground : public CanonCameraFixture
{
protected:
    void SetUp() override
    {
        CanonCameraFixture::SetUp();
        transport->setDefaultAnswer(0x1016, Answer());
        ptp->markSessionOpen(true);
    }
    int shoot() { return canon->shoot(false); }
    static PtpDeviceType vendor() { return pdtCanon; }
};

template <class Fixture>
class BackgroundDownload : public Fixture
{
protected:
    // The camera reports an object in its memory; the camera downloads it by itself, and
    // the download is refused after `delayMs` of tick time.
    void objectThatFailsToDownload(uint32_t handle, float delayMs)
    {
        typename Fixture::Answer refused;
        refused.retCode = 0x2002;
        refused.delayMs = delayMs;
        this->transport->queueAnswer(0x1009, refused);
        ObjectInfo info(Fixture::vendor(), handle);
        info.storageID = CCameraPtp::kRamStorageId;
        info.objectFormat = 0x3801;
        info.objectCompressedSize = 4000;
        info.filename = CString("IMG_0001.JPG");
        this->camera->receivedObjectInfo(info, false);
        ASSERT_EQ(this->camera->downloadsInProgress(), 1u);
    }
};

using Vendors = ::testing::Types<NikonBackground, CanonBackground>;
TYPED_TEST_SUITE(BackgroundDownload, Vendors);

} // namespace

TYPED_TEST(BackgroundDownload, AFailureDuringAPropertyWriteLeavesTheWriteItsOwnResult)
{
    auto prop = std::make_shared<WrittenProp>(this->camera);
    this->camera->properties()->addProperty(prop);
    DevicePropDesc desc = enumDesc(WrittenProp::kCode, 20, {10, 20, 30});
    desc.dataType = DevicePropDesc::dtUInt32;
    this->ptp->setProperty(WrittenProp::kCode, desc);
    ASSERT_EQ(prop->readProp(), ZQ_OK);
    this->runProgram(0);

    // The download is under way when the write is asked for, and fails while the write
    // waits for its turn and its answer.
    this->objectThatFailsToDownload(0x51, 20);
    const size_t before = this->transport->requests().size();
    ASSERT_EQ(prop->setValue(30), ZQ_OK);
    ASSERT_TRUE(this->settle());

    EXPECT_GE(this->transport->requestCount(0x1009), 1u);
    EXPECT_GT(this->transport->requests().size(), before + this->transport->requestCount(0x1009)) << "the write was sent";
    EXPECT_EQ(this->camera->downloadsInProgress(), 0u);
    EXPECT_EQ(this->program->completions, std::vector<int>{ZQ_OK}) << "only the write completes the request";
    EXPECT_EQ(this->program->downloadFailures, std::vector<int>{ZQ_ERR_FAILED});
    EXPECT_TRUE(this->images.empty());
}

TYPED_TEST(BackgroundDownload, AFailureDuringAShotLeavesTheShotItsOwnResult)
{
    this->runProgram(0);
    this->objectThatFailsToDownload(0x52, 20);
    ASSERT_EQ(this->shoot(), ZQ_OK);
    ASSERT_TRUE(this->settle());

    EXPECT_EQ(this->camera->downloadsInProgress(), 0u);
    EXPECT_EQ(this->program->completions, std::vector<int>{ZQ_OK}) << "only the shot completes the request";
    EXPECT_EQ(this->program->downloadFailures, std::vector<int>{ZQ_ERR_FAILED});
}
