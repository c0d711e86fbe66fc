#pragma once
// Builds the shooting programs that the controllers ask for (a shot, a preview, a fast
// preview, a focus stack, a burst stack, a Nikon burst) from reusable fragments, and starts
// them on the camera's runner.

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "imagedata.h"
#include "program/ccameraprogram.h"
#include "text/cstring.h"

#include <memory>

class CCamera;
class CStackInfo;

class CProgramCreator : public CCallableObject<CDummy>
{
public:
    // The outcome of takeNikonBurstShot.
    struct NikonBurstShotStatus
    {
        enum Status : int32_t
        {
            nbsOk = 0,
            nbsInvalidRequest = 1,
            nbsTooManyShots = 2,
            nbsStartFailed = 3,
        };
        Status status = nbsOk;
        uint32_t maxBurstShots = 0;
    };

    CProgramCreator();
    virtual ~CProgramCreator();

    void setCamera(const std::shared_ptr<CCamera>& camera);
    std::shared_ptr<CCamera> camera() const;

    std::shared_ptr<CCameraProgram> createDefaultProgram();

    static bool startLiveView(const std::shared_ptr<CCameraProgram>& program);
    static bool stopLiveView(const std::shared_ptr<CCameraProgram>& program);
    static bool restoreLiveViewState(const std::shared_ptr<CCameraProgram>& program);
    static bool createProgramShootBegin(const std::shared_ptr<CCameraProgram>& program,
                                        const std::shared_ptr<CCamera>& camera);
    static bool createProgramShoot(const std::shared_ptr<CCameraProgram>& program, int count, bool flag);
    static bool createProgramShootEnd(const std::shared_ptr<CCameraProgram>& program,
                                      const std::shared_ptr<CCamera>& camera);

    bool takeShot(std::shared_ptr<CCameraProgram> program);
    // One shot of a series that keeps live view as the shot leaves it until the series ends
    // (the series puts it back once, after its last shot): no live-view restore and no hold
    // after the shot, so the series' own wait till its next shot is the only pause. Built
    // into `program`, which the caller starts.
    bool takeSeriesShot(const std::shared_ptr<CCameraProgram>& program);
    void takePreview(int tv, int iso, int av);
    void takeFastPreview(int tv, int iso, int av);
    void previewImage(ImageData& image, CString extension);
    void previewEnd();
    void fastPreviewImage(ImageData& image, CString extension);
    void disableShowFastPreview(bool disable);
    int calcPauseBeforeFocusMove();

    // A focus stack (or, with burst stacking enabled, a burst stack) built into `prg` or
    // into a new program; a new program is always started.
    bool takeStack(std::shared_ptr<CCameraProgram> prg, bool startProgram);
    bool moveFocusForStartStackShooting(const std::shared_ptr<CCameraProgram>& program);
    bool takeBurstStack(const std::shared_ptr<CCameraProgram>& program);
    void checkCamPropsForStackShooting();
    // Appends the body of the stack to the running program.
    void needMakeProgramForShootStack();
    // Appends the body of the stack to `program`, the stack program that asked for it.
    void makeStackBody(const std::shared_ptr<CCameraProgram>& program);
    NikonBurstShotStatus takeNikonBurstShot(CCamera::ShootingMode mode, unsigned int numShots, bool measureFps,
                                            std::shared_ptr<CCameraProgram> prg);

    CSignal<CByteArray, CString>& signal_previewImage() { return m_signalPreviewImage; }
    CSignal<>& signal_previewEnd() { return m_signalPreviewEnd; }
    CSignal<int>& signal_beginShooting() { return m_signalBeginShooting; }
    CSignal<int>& signal_stackContinued() { return m_signalStackContinued; }
    CSignal<const CByteArray&>& signal_fastPreviewImage() { return m_signalFastPreviewImage; }

private:
    // The single shot of takeShot, or of takeSeriesShot when `seriesStep` is set.
    bool buildShot(std::shared_ptr<CCameraProgram> program, bool seriesStep);
    // The steps of a stack before its first shot: shooting state, live view and the move to
    // the stack's first position.
    void addStackOpening(const std::shared_ptr<CCameraProgram>& prg, const std::shared_ptr<CCamera>& cam, bool burst,
                         bool startProgram);
    // Builds and starts the burst on `burstDevice`, whose speed goes back to `previousSpeed`
    // (when above 0) however the program ends.
    bool startBurstStack(const std::shared_ptr<CCameraProgram>& prg, const std::shared_ptr<CFocusDevice>& burstDevice,
                         double previousSpeed);
    // The first shot; the rest of the stack is appended once it is taken.
    bool startFocusStack(const std::shared_ptr<CCameraProgram>& prg, const std::shared_ptr<CCamera>& cam,
                         const std::shared_ptr<CStackInfo>& info, bool startProgram);
    std::shared_ptr<CCameraProgram> previewProgram(const char* comment, CCameraProgram::ProgramRole role,
                                                   std::shared_ptr<CCamera>& cam);
    CSignal<CByteArray, CString> m_signalPreviewImage;
    CSignal<> m_signalPreviewEnd;
    CSignal<int> m_signalBeginShooting;
    CSignal<int> m_signalStackContinued;
    std::weak_ptr<CCamera> m_camera;
    bool m_disableShowFastPreview = false;
    CSignal<const CByteArray&> m_signalFastPreviewImage;
};
