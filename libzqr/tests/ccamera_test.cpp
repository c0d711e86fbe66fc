// The abstract camera: focus devices by role with the default-priority rule, the image
// list, property queries and the network mirror of the camera and its properties.
#include "ccamera.h"
#include "ccameralv.h"
#include "ccameraproperties.h"
#include "socket/csocketname.h"
#include "support/nettree.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace qrtest;

namespace {

using Fd = std::shared_ptr<CFocusDevice>;

struct CameraTest : ::testing::Test
{
    void SetUp() override
    {
        camera = std::make_shared<TestCamera>();
        camera->init();
        slots += camera->signalDefaultFDChnaged().connect([this](CFocusDevice::Role role, Fd now, Fd before) {
            defaults.emplace_back(role, now, before);
        });
        slots += camera->added().connect([this](Fd fd) { added.push_back(fd); });
        slots += camera->removed().connect([this](Fd fd) { removed.push_back(fd); });
    }

    std::shared_ptr<TestFocusDevice> device(int type)
    {
        auto fd = std::make_shared<TestFocusDevice>(type);
        fd->setRole(CFocusDevice::rlFocus);
        return fd;
    }

    std::shared_ptr<TestCamera> camera;
    std::vector<std::tuple<CFocusDevice::Role, Fd, Fd>> defaults;
    std::vector<Fd> added;
    std::vector<Fd> removed;
    CSlotHolder slots;
};

} // namespace

TEST_F(CameraTest, DefaultFocusDeviceFollowsThePriorityOfItsKind)
{
    auto lens = device(0), rail = device(1), tube = device(4), rail2 = device(2);
    const struct
    {
        std::shared_ptr<TestFocusDevice> add;
        Fd expectedDefault;
        size_t defaultSignals;
    } steps[] = {
        { lens, lens, 1 },   // first device
        { rail, rail, 2 },   // a rail beats the lens
        { tube, rail, 2 },   // the tube ranks below rails
        { rail2, rail2, 3 }, // a later device of equal priority replaces the default
    };
    for (const auto& s : steps) {
        EXPECT_EQ(camera->addFocusDevice(s.add), ZQ_OK);
        EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), s.expectedDefault);
        EXPECT_EQ(defaults.size(), s.defaultSignals);
        EXPECT_EQ(s.add->camera(), camera);
    }
    EXPECT_EQ(std::get<2>(defaults[1]), Fd(lens));
    EXPECT_EQ(camera->focusDevices(CFocusDevice::rlFocus).size(), 4u);
    EXPECT_EQ(added.size(), 4u);

    // Adding again changes nothing and emits nothing.
    EXPECT_EQ(camera->addFocusDevice(rail), ZQ_OK);
    EXPECT_EQ(added.size(), 4u);
    EXPECT_EQ(camera->addFocusDevice(nullptr), ZQ_ERR_ARGUMENT);

    // A lens added after a rail does not displace it.
    auto lens2 = device(0);
    camera->addFocusDevice(lens2);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail2);
}

TEST_F(CameraTest, RemovalMakesTheLastRemainingDeviceTheDefault)
{
    auto lens = device(0), rail = device(1), tube = device(4);
    for (auto& fd : { lens, rail, tube }) {
        camera->addFocusDevice(fd);
    }
    ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);
    defaults.clear();

    // Removing a device that is not the default: the last one (the tube) becomes default.
    EXPECT_EQ(camera->removeFocusDevice(lens), ZQ_OK);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), tube);
    EXPECT_EQ(lens->camera(), nullptr);
    ASSERT_EQ(removed.size(), 1u);
    ASSERT_EQ(defaults.size(), 1u);

    // Removing the default, with the new default already the last one: no signal.
    EXPECT_EQ(camera->removeFocusDevice(rail), ZQ_OK);
    EXPECT_EQ(defaults.size(), 1u);
    EXPECT_EQ(camera->removeFocusDevice(rail), ZQ_ERR_FAILED);

    // The last device: the signal carries an empty new default.
    EXPECT_EQ(camera->removeFocusDevice(tube), ZQ_OK);
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(std::get<1>(defaults[1]), nullptr);
    EXPECT_EQ(std::get<2>(defaults[1]), Fd(tube));
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr);
    EXPECT_EQ(camera->removeFocusDevice(nullptr), ZQ_ERR_ARGUMENT);
}

// A default device lost (gone without the user's choice): the role has no default until a
// device of its kind comes or the user makes one the default; a lens that comes or a device
// let go meanwhile changes nothing. Losing a device that is not the default changes nothing.
TEST_F(CameraTest, ALostDefaultIsReplacedOnlyByItsKindOrTheUsersPick)
{
    auto lens = device(0), tube = device(4);
    auto rail = std::make_shared<TestFocusDevice>(1, "rail");
    rail->setRole(CFocusDevice::rlFocus);
    for (auto& fd : {lens, tube, rail})
        camera->addFocusDevice(fd);
    ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);
    defaults.clear();
    const auto lost = [&] { return camera->lostFocusDeviceName(CFocusDevice::rlFocus).toStdString(); };

    EXPECT_EQ(camera->loseFocusDevice(tube), ZQ_OK);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);
    EXPECT_EQ(lost(), "");
    EXPECT_TRUE(defaults.empty());

    EXPECT_EQ(camera->loseFocusDevice(rail), ZQ_OK);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr);
    EXPECT_EQ(lost(), "rail");
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(std::get<1>(defaults[0]), nullptr);
    EXPECT_EQ(std::get<2>(defaults[0]), Fd(rail));
    EXPECT_EQ(removed.back(), Fd(rail));
    EXPECT_EQ(camera->loseFocusDevice(rail), ZQ_ERR_FAILED);
    EXPECT_EQ(camera->loseFocusDevice(nullptr), ZQ_ERR_ARGUMENT);

    auto tube2 = device(4);
    camera->addFocusDevice(tube2);
    camera->removeFocusDevice(tube2);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr) << "a device took the lost rail's place";
    EXPECT_EQ(lost(), "rail");

    // The user's pick ends the loss; lost again, the rail's return ends it too.
    EXPECT_EQ(camera->setDefaultFocusDevice(CFocusDevice::rlFocus, lens), ZQ_OK);
    EXPECT_EQ(lost(), "");
    auto rail2 = std::make_shared<TestFocusDevice>(2, "rail 2");
    rail2->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail2);
    EXPECT_EQ(camera->loseFocusDevice(rail2), ZQ_OK);
    EXPECT_EQ(lost(), "rail 2");
    camera->addFocusDevice(rail);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);
    EXPECT_EQ(lost(), "");
}

TEST_F(CameraTest, DefaultMustBeADeviceOfThatRoleOfThisCamera)
{
    auto lens = device(0);
    camera->addFocusDevice(lens);
    auto other = device(1);
    EXPECT_EQ(camera->setDefaultFocusDevice(CFocusDevice::rlFocus, other), ZQ_ERR_FAILED);
    EXPECT_EQ(camera->setDefaultFocusDevice(CFocusDevice::rlNone, lens), ZQ_ERR_FAILED);
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), lens);

    // An empty default is always accepted and always announced.
    defaults.clear();
    EXPECT_EQ(camera->setDefaultFocusDevice(CFocusDevice::rlNone, nullptr), ZQ_OK);
    EXPECT_EQ(defaults.size(), 1u);
}

TEST_F(CameraTest, LensMovesOnlyInLiveViewAndManualModeReadsTheFocusMode)
{
    struct LiveView : CCameraLV
    {
        bool isStarted() const override { return started; }
        bool started = false;
    };
    struct LvCamera : TestCamera
    {
        std::shared_ptr<CCameraLV> liveView() override { return lv; }
        std::shared_ptr<LiveView> lv = std::make_shared<LiveView>();
    };
    auto cam = std::make_shared<LvCamera>();
    cam->init();
    EXPECT_TRUE(cam->canMoveFocus()); // no focus device: not the camera's lens
    auto lens = device(0);
    cam->addFocusDevice(lens);
    EXPECT_TRUE(cam->focusDeviceIsCamera());
    EXPECT_FALSE(cam->canMoveFocus());
    cam->lv->started = true;
    EXPECT_TRUE(cam->canMoveFocus());

    EXPECT_FALSE(cam->lensInManualMode());
    for (const auto& [text, manual] : { std::pair { "MF", true }, { "AF/MF", true }, { "AF-S", false }, { "", false } }) {
        cam->properties()->removeAllProperties();
        cam->properties()->addProperty(std::make_shared<TestProperty>(ptFocusMode, std::vector<std::string> { text },
                                                                      std::vector<uint32_t> { 1 }, 0));
        EXPECT_EQ(cam->lensInManualMode(), manual) << text;
    }
}

TEST_F(CameraTest, PropertyQueriesWithAndWithoutContainer)
{
    auto bare = std::make_shared<TestCamera>();
    EXPECT_FALSE(bare->hasProperty(ptIso));
    EXPECT_EQ(bare->currentPropertyValueId(ptIso), 0u);
    EXPECT_TRUE(bare->currentPropertyValueText(ptIso).isEmpty());
    EXPECT_EQ(bare->setPropertyValue(ptIso, 100), ZQ_ERR_FAILED);

    auto iso = std::make_shared<TestProperty>(ptIso, std::vector<std::string> { "100", "200" },
                                              std::vector<uint32_t> { 100, 200 }, 0);
    camera->properties()->addProperty(iso);
    EXPECT_TRUE(camera->hasProperty(ptIso));
    EXPECT_EQ(camera->setPropertyValue(ptIso, 200), ZQ_OK);
    EXPECT_EQ(camera->currentPropertyValueId(ptIso), 200u);
    EXPECT_EQ(toStd(camera->currentPropertyValueText(ptIso)), "200");
    EXPECT_EQ(camera->setPropertyValue(ptAperture, 1), ZQ_ERR_FAILED);
}

TEST_F(CameraTest, TickAndPreferencesReachTheFocusDevices)
{
    auto rail = device(1);
    auto unassigned = std::make_shared<TestFocusDevice>(2);
    camera->addFocusDevice(rail);
    camera->addFocusDevice(unassigned);
    camera->onUpdate(16);
    EXPECT_EQ(rail->elapsed, 16);
    EXPECT_EQ(unassigned->elapsed, 0); // only role-1 devices are ticked
    camera->preferencesChanged();
    EXPECT_EQ(rail->preferenceChanges, 1);
    EXPECT_EQ(unassigned->preferenceChanges, 1);
}

TEST_F(CameraTest, StubsReportAndAnswerNeutrally)
{
    PtpLogCapture log;
    EXPECT_EQ(camera->terminateShooting(), ZQ_ERR_STATE);
    EXPECT_EQ(camera->shootingModeId(CCamera::SingleShot), 0xFFFFFFFFu);
    EXPECT_EQ(camera->startBulbCapture(), ZQ_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(camera->downloadImage(0), ZQ_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(camera->memoryCardsNumber(), ZQ_ERR_STATE);
    EXPECT_TRUE(camera->memoryCardName(1).isEmpty());
    EXPECT_EQ(log.count("Not implemented"), 4u);
    EXPECT_EQ(log.count("This method is a stub"), 2u);
    EXPECT_TRUE(log.contains({ "virtual int CCamera::terminateShooting()", "src/ccamera" }));

    std::shared_ptr<CCamera> started;
    CSlot slot = camera->signalSessionStarted().connect([&](std::shared_ptr<CCamera> c) { started = c; });
    EXPECT_EQ(camera->startSession(), ZQ_OK);
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_EQ(started, camera);
    camera->stopSession();
    EXPECT_FALSE(camera->isSessionStarted());
    EXPECT_EQ(toStd(camera->name()), "Unknown camera");
    EXPECT_EQ(camera->model(), cmUnknown);
}

TEST(DownloadedImages, RecordsDefaultsCopiesAndMoves)
{
    CCamera::IMAGE image;
    EXPECT_FALSE(image.data.data.isValid());
    EXPECT_FALSE(image.data.data.isInMemory());
    EXPECT_EQ(image.data.ptpObjectInfo.handle, 0u);
    EXPECT_TRUE(image.data.reviewAllowed);
    EXPECT_TRUE(image.extension.isEmpty());
    EXPECT_EQ(image.burstNumber, 0u);
    EXPECT_FALSE(image.inContinuousShooting || image.isRAW);

    // A copy taken out of the list keeps its bytes after the list is cleared.
    auto camera = std::make_shared<TestCamera>();
    CCamera::IMAGE shot;
    shot.data = ImageData();
    shot.data.data = CDownloadedData(CString(), true);
    ASSERT_TRUE(shot.data.data.appendData(CByteArray("JPEGDATA", 8)));
    shot.extension = CString("jpg");
    camera->addImage(shot);
    shot = CCamera::IMAGE();
    ASSERT_EQ(camera->numDownloadedImages(), 1);
    CCamera::IMAGE out;
    EXPECT_FALSE(camera->downloadedImageByOrd(1, out));
    EXPECT_TRUE(out.extension.isEmpty());
    ASSERT_TRUE(camera->downloadedImageByOrd(0, out));
    camera->clearDownloadedImages();
    EXPECT_EQ(camera->numDownloadedImages(), 0);
    EXPECT_EQ(out.data.data.data().getSize(), 8u);
    EXPECT_EQ(toStd(out.extension), "jpg");

    // A move takes the name and handle; the source's name is left empty.
    ImageData source;
    source.ptpObjectInfo.filename = CString("IMG_0001.JPG");
    source.ptpObjectInfo.handle = 42;
    ImageData target;
    target = std::move(source);
    EXPECT_EQ(toStd(target.ptpObjectInfo.filename), "IMG_0001.JPG");
    EXPECT_EQ(target.ptpObjectInfo.handle, 42u);
    EXPECT_TRUE(source.ptpObjectInfo.filename.isEmpty());
}

// ---------------------------------------------------------------------------------------
// Mirroring between two instances on loopback

namespace {

class CameraRoot : public CBaseNetObject
{
public:
    explicit CameraRoot(ChangeWaiter* waiter) : m_waiter(waiter) {}
    CString netType() const override { return CString("TestTree"); }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        if (type == 5) {
            return std::make_shared<TestCamera>();
        }
        return type == TestObject::kType ? std::make_shared<TestObject>(m_waiter) : nullptr;
    }
    void addedNewNetObject(const std::shared_ptr<CNetObject>&) override { m_waiter->notify(); }

private:
    ChangeWaiter* m_waiter;
};

std::shared_ptr<TestCamera> cameraIn(const std::shared_ptr<CBaseNetObject>& root)
{
    for (uint32_t i = 0; i < root->numNetObjects(); ++i) {
        if (auto cam = std::dynamic_pointer_cast<TestCamera>(root->netObjectByOrd(int(i)))) {
            return cam;
        }
    }
    return nullptr;
}

// The same kinds with the same items and current values on both sides.
bool sameProperties(const std::shared_ptr<CCamera>& a, const std::shared_ptr<CCamera>& b)
{
    auto pa = a->properties(), pb = b->properties();
    if (!pa || !pb || pa->propertyTypes() != pb->propertyTypes()) {
        return false;
    }
    for (enPropType type : pa->propertyTypes()) {
        auto x = pa->propertyByType(type), y = pb->propertyByType(type);
        if (!x || !y || x->numItems() != y->numItems() || x->currentItem() != y->currentItem()) {
            return false;
        }
        for (int32_t i = 0; i < x->numItems(); ++i) {
            if (!(x->itemName(i) == y->itemName(i)) || x->itemId(i) != y->itemId(i)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(CameraMirror, SecondInstanceShowsTheSameProperties)
{
    // The ISO and aperture property classes' object types.
    CCameraProperties::registerMirrorFactory(15, [](const std::shared_ptr<CCamera>&) {
        return std::make_shared<TestProperty>(ptIso);
    });
    CCameraProperties::registerMirrorFactory(13, [](const std::shared_ptr<CCamera>&) {
        return std::make_shared<TestProperty>(ptAperture, std::vector<std::string> {}, std::vector<uint32_t> {}, -1, 13);
    });

    Instance a { CString("secret") };
    Instance b { CString("other") };
    auto camera = std::make_shared<TestCamera>();
    camera->init();
    camera->properties()->addProperty(std::make_shared<TestProperty>(
        ptIso, std::vector<std::string> { "100", "200", "400" }, std::vector<uint32_t> { 100, 200, 400 }, 1));
    a.root->addNetObject(camera);
    // A property registered after the camera joined the tree is announced as well.
    camera->properties()->addProperty(std::make_shared<TestProperty>(
        ptAperture, std::vector<std::string> { "f/2.8", "f/8" }, std::vector<uint32_t> { 28, 80 }, 0, 13));

    auto root = std::make_shared<CameraRoot>(&b.waiter);
    RootLink link(b, root, CString("secret"));
    ASSERT_EQ(link.connectTo(a), ZQ_OK);

    std::shared_ptr<TestCamera> mirror;
    const bool mirrored = b.waiter.waitFor([&] {
        mirror = cameraIn(root);
        return mirror && sameProperties(camera, mirror) && mirror->properties()->propertyTypes().size() == 2;
    });
    ASSERT_TRUE(mirrored);
    EXPECT_TRUE(mirror->isVirtualObject());
    EXPECT_EQ(mirror->properties()->camera(), mirror);
    EXPECT_EQ(toStd(mirror->currentPropertyValueText(ptIso)), "200");
    EXPECT_EQ(mirror->currentPropertyValueId(ptAperture), 28u);

    // Removing every property on the serving side removes the mirrors.
    camera->properties()->removeAllProperties();
    EXPECT_TRUE(b.waiter.waitFor([&] { return mirror->properties()->propertyTypes().empty(); }));

    link.disconnect();
    CCameraProperties::unregisterMirrorFactory(15);
    CCameraProperties::unregisterMirrorFactory(13);
}

TEST(CameraMirror, ContainerChildOnAClientComesAndGoes)
{
    auto camera = std::make_shared<TestCamera>();
    auto child = camera->createNetObject(9);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(camera->properties(), nullptr);
    camera->addedNewNetObject(child);
    ASSERT_NE(camera->properties(), nullptr);
    EXPECT_EQ(camera->properties()->camera(), camera);
    camera->removedNetObject(child);
    EXPECT_EQ(camera->properties(), nullptr);

    PtpLogCapture log;
    EXPECT_EQ(camera->createNetObject(27), nullptr);
    EXPECT_TRUE(log.contains({ "unknown net object type" }));
}
