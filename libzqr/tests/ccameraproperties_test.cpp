// The property container: registration, names, change notices, the tick and mirrors.
#include "ccameraproperties.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qrtest;

namespace {

std::shared_ptr<TestProperty> prop(enPropType type, int32_t current = 0)
{
    return std::make_shared<TestProperty>(type, std::vector<std::string> { "a", "b" }, std::vector<uint32_t> { 1, 2 },
                                          current);
}

} // namespace

TEST(CameraProperties, NamesOfEveryKind)
{
    const struct
    {
        uint32_t type;
        const char* name;
    } cases[] = {
        { 0, "Exposure mode" },  { 1, "ISO" },          { 2, "Shutter speed" },         { 15, "LV zoom" },
        { 16, "DOF (Canon)" },   { 17, "WB" },          { 25, "Flash card capacity" }, { 27, "Auto ISO" },
        { 29, "High ISO NR" },   { 26, nullptr },       { 30, nullptr },               { 1000, nullptr },
    };
    for (const auto& c : cases) {
        PtpLogCapture log;
        const std::string name = toStd(CCameraProperties::propertyName(enPropType(c.type)));
        EXPECT_EQ(name, c.name ? c.name : "Unknown property type") << c.type;
        EXPECT_EQ(log.contains({ "Invalid prop type" }), c.name == nullptr) << c.type;
    }
}

TEST(CameraProperties, RegistrationLookupAndReplacement)
{
    auto props = std::make_shared<CCameraProperties>();
    EXPECT_FALSE(props->addProperty(nullptr));
    EXPECT_FALSE(props->propertyExists(ptAperture));
    EXPECT_EQ(props->propertyByType(ptAperture), nullptr);

    auto first = prop(ptAperture);
    EXPECT_TRUE(props->addProperty(first));
    EXPECT_EQ(first->initedCalls, 1);
    EXPECT_EQ(first->owner(), props);

    auto second = prop(ptAperture);
    PtpLogCapture log;
    EXPECT_TRUE(props->addProperty(second));
    EXPECT_TRUE(log.contains({ "m_props.count(prop->type()) == 0", "Adding second instance of 3 type property" }));
    EXPECT_EQ(props->propertyByType(ptAperture), second);

    props->addProperty(prop(ptIso));
    EXPECT_EQ(props->propertyTypes(), (std::vector<enPropType> { ptIso, ptAperture }));
    props->removeAllProperties();
    EXPECT_FALSE(props->propertyExists(ptIso));
    EXPECT_FALSE(props->propertyExists(ptAperture));
}

TEST(CameraProperties, ChangesReachTheCameraAndTheSignalEvenWithoutCamera)
{
    struct Watching : TestCamera
    {
        void propertyChanged(const std::shared_ptr<CCameraPropBase>& p) override { seen.push_back(p); }
        std::vector<std::shared_ptr<CCameraPropBase>> seen;
    };
    auto camera = std::make_shared<Watching>();
    camera->init();
    auto props = camera->properties();
    std::vector<enPropType> kinds;
    CSlot slot = props->signalPropertyChanged().connect([&](enPropType t) { kinds.push_back(t); });

    auto iso = prop(ptIso);
    props->addProperty(iso);
    iso->setValue(2);
    ASSERT_EQ(camera->seen.size(), 1u);
    EXPECT_EQ(camera->seen[0], iso);
    EXPECT_EQ(kinds, std::vector<enPropType> { ptIso });

    camera.reset();
    iso->setValue(1);
    EXPECT_EQ(kinds.size(), 2u);

    // A property whose container is gone reports nowhere.
    props.reset();
    iso->setValue(2);
    EXPECT_EQ(kinds.size(), 2u);
}

TEST(CameraProperties, TickReadsEveryPropertyAndChangesAreAnnouncedFromInsideTheWalk)
{
    auto props = std::make_shared<CCameraProperties>();
    auto iso = prop(ptIso), wb = prop(ptWb);
    props->addProperty(iso);
    props->addProperty(wb);
    wb->pendingChange = true;
    std::vector<enPropType> kinds;
    CSlot slot = props->signalPropertyChanged().connect([&](enPropType t) {
        kinds.push_back(t);
        EXPECT_NE(props->propertyByType(t), nullptr); // the lock is recursive
    });
    props->onUpdate();
    EXPECT_EQ(iso->reads, 1);
    EXPECT_EQ(wb->reads, 1);
    EXPECT_EQ(kinds, std::vector<enPropType> { ptWb });
}

TEST(CameraProperties, MirrorsAreMadeOnlyForRegisteredPropertyClasses)
{
    EXPECT_FALSE(CCameraProperties::registerMirrorFactory(27, [](const std::shared_ptr<CCamera>&) {
        return std::make_shared<TestProperty>();
    }));
    EXPECT_FALSE(CCameraProperties::registerMirrorFactory(11, [](const std::shared_ptr<CCamera>&) {
        return std::make_shared<TestProperty>();
    }));
    ASSERT_TRUE(CCameraProperties::registerMirrorFactory(14, [](const std::shared_ptr<CCamera>&) {
        return std::make_shared<TestProperty>(ptShutterSpeed);
    }));
    auto props = std::make_shared<CCameraProperties>();
    EXPECT_EQ(props->createNetObject(27), nullptr);
    EXPECT_EQ(props->createNetObject(11), nullptr);
    auto mirror = props->createNetObject(14);
    ASSERT_NE(mirror, nullptr);
    props->addedNewNetObject(mirror);
    auto stored = props->propertyByType(ptShutterSpeed);
    EXPECT_EQ(stored, mirror);
    EXPECT_EQ(std::static_pointer_cast<TestProperty>(stored)->initedCalls, 0);
    props->removedNetObject(mirror);
    EXPECT_FALSE(props->propertyExists(ptShutterSpeed));

    PtpLogCapture log;
    props->addedNewNetObject(nullptr);
    props->removedNetObject(nullptr);
    EXPECT_EQ(log.count("obj.get()"), 2u);
    CCameraProperties::unregisterMirrorFactory(14);
}

// Mirrors arrive on the connection's thread while the tick walks the map.
TEST(CameraProperties, MirrorArrivalDuringTickRace)
{
    auto props = std::make_shared<CCameraProperties>();
    props->addProperty(prop(ptIso));
    std::atomic<bool> stop { false };
    std::thread network([&] {
        for (int i = 0; i < 2000; ++i) {
            auto mirror = prop(ptWb);
            props->addedNewNetObject(mirror);
            props->removedNetObject(mirror);
        }
        stop = true;
    });
    int walks = 0;
    while (!stop) {
        props->onUpdate();
        for (enPropType t : props->propertyTypes()) {
            props->propertyByType(t);
        }
        ++walks;
    }
    network.join();
    EXPECT_GT(walks, 0);
    EXPECT_FALSE(props->propertyExists(ptWb));
}
