#include "controllers/remote/ccntmain.h"

#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntmain_p.h"
#include "core/assertfunction.h"
#include "cshoot.h"
#include "program/ccameraprogram.h"
#include "program/cprogramrunner.h"

namespace {
constexpr const char* kSource = "src/controllers/remote/ccntmain";
} // namespace

CCntMain::CCntMain() : CController(std::make_shared<CCntMainPrivate>()) {}

CCntMain::~CCntMain() = default;

bool CCntMain::programRunning() const
{
    const CCntMainPrivate* d = privateAs<CCntMainPrivate>();
    return d && d->programRunning();
}

void CCntMain::stopWaitingForImage(bool stop)
{
    if (CCntMainPrivate* d = privateAs<CCntMainPrivate>())
        d->stopWaitingForImage(stop);
}

CSignal<CDownloadedData, CString>& CCntMain::signalImageDownloaded()
{
    return privateAs<CCntMainPrivate>()->m_signalImageDownloaded;
}

void CCntMain::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    CCntMainPrivate::registerInScriptEngine(engine);
}

// ---------------------------------------------------------------------------------------

CCntMainPrivate::~CCntMainPrivate()
{
    m_slotStoreImage.disconnect();
}

void CCntMainPrivate::currentDeviceListInfoChanged()
{
    if (const std::shared_ptr<CShoot> shoot = getShoot()) {
        m_slotStoreImage = shoot->signal_storeImage().connect(std::function<void(ImageData, ImageNamingParams)>(
            [this](ImageData image, ImageNamingParams params) { imageReceived(image, params); }));
    } else {
        m_slotStoreImage.disconnect();
    }
    CControllerPrivate::currentDeviceListInfoChanged();
}

void CCntMainPrivate::imageReceived(const ImageData& image, const ImageNamingParams& params)
{
    m_executionQueue.invokeQueued(m_signalImageDownloaded, image.data, params.extension);
}

bool CCntMainPrivate::programRunning() const
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    return runner && runner->isRunningProgram();
}

void CCntMainPrivate::stopWaitingForImage(bool stop)
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const std::shared_ptr<CShoot> shoot = getShoot();
    const std::shared_ptr<CCameraProgram> shootProgram = shoot ? shoot->shootProgram() : nullptr;
    const std::shared_ptr<CCameraProgram> running = runner ? runner->runningProgram() : nullptr;
    if (stop) {
        if (runner) {
            const CCameraProgram::ProgramRole role = runner->runningProgramRole();
            // Bursts (a burst shot, continuous shooting, a frame-rate measurement) are left
            // to end by themselves.
            if (role != CCameraProgram::prContinuousShooting && role != CCameraProgram::prFpsMeasurement)
                runner->terminateProgram();
        }
        if (shootProgram) {
            shootProgram->terminateGracefully();
            shootProgram->cancelWaitingForImages();
        }
        return;
    }
    CCameraProgram::extendTimeout();
    if (running)
        running->resumeExecution();
    if (shootProgram)
        shootProgram->resumeExecution();
}

void CCntMainPrivate::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    const bool gen = engine && engine->isUseGeneric();
    controllerscript::registerType<CCntMain, CController>(
        engine, "CCntMain", "CController", QR_ASSERT_FUNCTION, kSource,
        {{"void stopWaitingForImage(bool)", QRAS_SPCALL(gen, &CCntMain::stopWaitingForImage, CCntMain)}});
}
