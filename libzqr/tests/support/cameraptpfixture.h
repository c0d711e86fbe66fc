#pragma once
// A PTP camera bound to a scripted device, with stand-ins for the layers above the camera
// model: a program (its role and the completions it received) and a device-list node (its
// name, stack folder and store requests). The stand-ins reach the camera through the
// hooks the camera exposes for those layers, so no class of theirs is defined here.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ccameraproperties.h"
#include "core/zqvariant.h"
#include "csession.h"
#include "ptp/ccameraptp.h"
#include "support/nikonfixture.h"

namespace qrtest {

// What a running program sees of the camera.
struct ScriptedProgram
{
    int role = 0;
    std::vector<int> completions;
    // Failures of downloads the camera started by itself, told apart from completions.
    std::vector<int> downloadFailures;

    // The handle the camera keeps: the same object under the program type's name.
    std::shared_ptr<CCameraProgram> handle(const std::shared_ptr<ScriptedProgram>& self) const
    {
        return std::shared_ptr<CCameraProgram>(self, reinterpret_cast<CCameraProgram*>(self.get()));
    }
    static ScriptedProgram* of(const std::shared_ptr<CCameraProgram>& p)
    {
        return reinterpret_cast<ScriptedProgram*>(p.get());
    }
};

// What the device-list node does for the camera.
struct ScriptedNode
{
    std::string name;
    std::string stackPath;
    int stores = 0;
    std::vector<float> percentHooks;

    std::shared_ptr<CDeviceListInfo> handle(const std::shared_ptr<ScriptedNode>& self) const
    {
        return std::shared_ptr<CDeviceListInfo>(self, reinterpret_cast<CDeviceListInfo*>(self.get()));
    }
    static ScriptedNode* of(const std::shared_ptr<CDeviceListInfo>& n) { return reinterpret_cast<ScriptedNode*>(n.get()); }
};

// The program layer's own hooks, put back when a test's stand-ins go.
inline CCamera::ProgramHooks& savedProgramHooks()
{
    static CCamera::ProgramHooks saved;
    return saved;
}

inline void installStandIns(std::map<std::string, ZQVariant>* settings)
{
    savedProgramHooks() = CCamera::installedProgramHooks();
    CCamera::ProgramHooks hooks;
    hooks.requestComplete = [](const std::shared_ptr<CCameraProgram>& p, int result) {
        ScriptedProgram::of(p)->completions.push_back(result);
    };
    hooks.downloadFailed = [](const std::shared_ptr<CCameraProgram>& p, int result) {
        ScriptedProgram::of(p)->downloadFailures.push_back(result);
    };
    hooks.role = [](const std::shared_ptr<CCameraProgram>& p) { return ScriptedProgram::of(p)->role; };
    CCamera::setProgramHooks(hooks);

    CCameraPtp::DeviceListHooks node;
    node.setName = [](const std::shared_ptr<CDeviceListInfo>& n, const CString& name) {
        ScriptedNode::of(n)->name = name.isEmpty() ? std::string() : std::string(name.data(), size_t(name.dataSize()));
    };
    node.stackPath = [](const std::shared_ptr<CDeviceListInfo>& n) {
        return n ? CString(ScriptedNode::of(n)->stackPath) : CString();
    };
    node.storeImages = [](const std::shared_ptr<CDeviceListInfo>& n) { ++ScriptedNode::of(n)->stores; };
    CCameraPtp::setDeviceListHooks(node);

    CCameraPtp::setSettingsReader([settings](const char* key, const ZQVariant& def) {
        auto it = settings->find(key);
        return it == settings->end() ? def : it->second;
    });
}

inline void removeStandIns()
{
    CCamera::setProgramHooks(savedProgramHooks());
    CCameraPtp::setDeviceListHooks(CCameraPtp::DeviceListHooks());
    CCameraPtp::setSettingsReader(CCameraPtp::SettingsReader());
}

inline std::string text(const CString& s)
{
    return s.isEmpty() ? std::string() : std::string(s.data(), size_t(s.dataSize()));
}

// A writable descriptor with an enumeration, as the camera reports one.
inline DevicePropDesc enumDesc(uint16_t code, uint32_t current, std::vector<uint32_t> values, bool writable = true)
{
    DevicePropDesc d;
    d.propCode = code;
    d.currentValue = ZQVariant(current);
    d.setAllowed = writable;
    d.formFlag = DevicePropDesc::ffEnumeration;
    for (uint32_t v : values) {
        d.enumeration.push_back(ZQVariant(v));
    }
    return d;
}

// A drive-mode property as a body reports it, the mode asked for, and the id it gives.
struct DriveModeCase
{
    const char* what;
    uint32_t current;
    std::vector<uint32_t> values;
    bool writable;
    CCamera::ShootingMode mode;
    uint32_t id;
};

// A DeviceInfo dataset with the given properties and texts.
inline std::vector<uint8_t> deviceInfoBytes(const std::string& manufacturer, const std::string& model,
                                            std::initializer_list<uint16_t> props = {})
{
    PtpBytes b;
    b.u16(100).u32(0).u16(0).str("").u16(0);
    b.arr16({0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1008, 0x1009, 0x100B, 0x1014, 0x1015, 0x1016, 0x101B});
    b.arr16({0x4002});
    b.u32(uint32_t(props.size()));
    for (uint16_t p : props) {
        b.u16(p);
    }
    b.arr16({}).arr16({0x3801});
    b.str(manufacturer).str(model).str("1.0").str("42");
    return b.bytes();
}

// An ObjectInfo dataset.
inline std::vector<uint8_t> objectInfoBytes(uint32_t storage, uint16_t format, uint32_t size)
{
    PtpBytes b;
    b.u32(storage).u16(format).u16(0).u32(size).u16(0).u32(0).u32(0).u32(0).u32(6000).u32(4000).u32(24).u32(0);
    b.u16(0).u32(0).u32(0).str("IMG_0001.JPG");
    return b.bytes();
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 7)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(i * 31 + seed + (i >> 10));
    }
    return v;
}

// The camera over a device of type Device (CPtp for the generic device, or a vendor
// device) on the scripted camera with a property table.
template <class Device>
class CameraPtpFixtureT : public ::testing::Test
{
protected:
    using Answer = CPtpTestTransport::Answer;

    void SetUp() override
    {
        installStandIns(&settings);
        transport = std::make_shared<NikonTestTransport>();
        ASSERT_TRUE(transport->init());
        device = transport->addTestDevice(deviceName());
        ptp = makeDevice();
        ASSERT_NE(ptp, nullptr);
        camera = makeCamera();
        ASSERT_NE(camera, nullptr);
        program = std::make_shared<ScriptedProgram>();
        node = std::make_shared<ScriptedNode>();
        node->stackPath = ::testing::TempDir();
        nodeHandle = node->handle(node);
        camera->setDeviceListInfo(nodeHandle);
        // The fixture stands in for the image saver: every download counts as stored unless
        // a test says otherwise, or its folder could not take it while it arrived (the saver
        // keeps such a picture and answers that it is not stored).
        slots += camera->signalNewImageDownloaded().connect([this](ImageData& d) {
            images.push_back(d);
            d.stored.invoke(d.data.streamFailure() != 0 ? -1 : storeAnswer);
        });
        slots += camera->signalDownloadProgress().connect([this](int p) { progress.push_back(p); });
        slots += camera->signalSessionStarted().connect([this](std::shared_ptr<CCamera>) { ++sessionStarts; });
    }

    void TearDown() override
    {
        // A test may keep the camera beyond this point: unlink the stand-in program now, so the
        // program layer's own hooks never see it.
        if (camera) {
            camera->setProgram(std::weak_ptr<CCameraProgram>());
        }
        camera.reset();
        if (ptp) {
            ptp->deinit();
        }
        transport->deinit();
        removeStandIns();
        session.reset();
    }

    virtual const char* deviceName() const { return "Scripted camera"; }
    virtual std::shared_ptr<Device> makeDevice()
    {
        auto d = std::make_shared<Device>();
        d->setDevice(device);
        return d;
    }
    virtual std::shared_ptr<CCameraPtp> makeCamera() { return CCameraPtp::createCamera(ptp); }

    void runProgram(int role)
    {
        program->role = role;
        camera->setProgram(program->handle(program));
    }

    void tick(float ms = 10)
    {
        transport->onUpdate(ms);
        ptp->onUpdate(ms);
        camera->onUpdate(ms);
    }

    bool tickUntil(const std::function<bool()>& done, int limit = 3000, float ms = 10)
    {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            tick(ms);
        }
        return done();
    }

    bool idle() { return ptp->numQueues() == 0 && transport->pendingCount() == 0; }
    bool settle() { return tickUntil([this] { return idle(); }); }

    std::vector<uint16_t> codes() const
    {
        std::vector<uint16_t> out;
        for (const auto& r : transport->requests()) {
            out.push_back(r.code);
        }
        return out;
    }

    // The parameters of the last request of an operation; empty when none was sent.
    std::vector<uint32_t> lastParams(uint16_t code) const
    {
        const auto& r = transport->requests();
        for (auto it = r.rbegin(); it != r.rend(); ++it) {
            if (it->code == code) {
                return it->params;
            }
        }
        return {};
    }

    // Gives the stand-in node a real session and collects the live-view frames it is handed.
    void useSession()
    {
        session = std::make_shared<CSession>();
        CCameraPtp::DeviceListHooks hooks = CCameraPtp::deviceListHooks();
        hooks.session = [this](const std::shared_ptr<CDeviceListInfo>&) { return session; };
        CCameraPtp::setDeviceListHooks(hooks);
        slots += session->signalDownloadedLV().connect(
            [this](const CCameraLV::LiveViewInfo& info) { frames.push_back(info); });
    }

    static Answer answer(std::vector<uint8_t> data, uint16_t code = 0x2001)
    {
        Answer a;
        a.data = std::move(data);
        a.retCode = code;
        return a;
    }

    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<NikonTestTransport> transport;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<Device> ptp;
    std::shared_ptr<CCameraPtp> camera;
    std::shared_ptr<ScriptedProgram> program;
    std::shared_ptr<ScriptedNode> node;
    std::shared_ptr<CDeviceListInfo> nodeHandle;
    std::vector<ImageData> images;
    // What the stand-in saver answers for each download (0: stored).
    int storeAnswer = 0;
    std::vector<int> progress;
    int sessionStarts = 0;
    std::shared_ptr<CSession> session;
    std::vector<CCameraLV::LiveViewInfo> frames;
    CSlotHolder slots;
};

} // namespace qrtest
