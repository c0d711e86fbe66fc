#pragma once
// Builds the shooting programs that the controllers ask for (a shot, a preview, a fast
// preview) from reusable fragments, and starts them on the camera's runner.

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "imagedata.h"
#include "program/ccameraprogram.h"
#include "text/cstring.h"

#include <memory>

class CCamera;

class CProgramCreator : public CCallableObject<CDummy>
{
public:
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
    void takePreview(int tv, int iso, int av);
    void takeFastPreview(int tv, int iso, int av);
    void previewImage(ImageData& image, CString extension);
    void previewEnd();
    void fastPreviewImage(ImageData& image, CString extension);
    void disableShowFastPreview(bool disable);
    int calcPauseBeforeFocusMove();

    CSignal<CByteArray, CString>& signal_previewImage() { return m_signalPreviewImage; }
    CSignal<>& signal_previewEnd() { return m_signalPreviewEnd; }
    CSignal<int>& signal_beginShooting() { return m_signalBeginShooting; }
    CSignal<int>& signal_stackContinued() { return m_signalStackContinued; }
    CSignal<const CByteArray&>& signal_fastPreviewImage() { return m_signalFastPreviewImage; }

private:
    CSignal<CByteArray, CString> m_signalPreviewImage;
    CSignal<> m_signalPreviewEnd;
    CSignal<int> m_signalBeginShooting;
    CSignal<int> m_signalStackContinued;
    std::weak_ptr<CCamera> m_camera;
    bool m_disableShowFastPreview = false;
    CSignal<const CByteArray&> m_signalFastPreviewImage;
};
