// The decoder's links to its session and camera: the signals that feed its inputs.
#include "cliveviewunpacker.h"

#include "ccamera.h"
#include "ccameralv.h"
#include "csession.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "imagedata.h"

void CLiveViewUnpacker::init(const std::shared_ptr<CSession>& session)
{
    {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_session = session;
    }
    if (!session)
        return;
    m_slotCameraChanged = session->signal_cameraChanged().connect(this, &CLiveViewUnpacker::cameraChanged);
    m_slotSessionStarted = session->signalSessionStarted().connect(this, &CLiveViewUnpacker::sessionStarted);
    m_slotLiveViewData = session->signalDownloadedLV().connect(this, &CLiveViewUnpacker::liveViewData);
    if (!session->deviceListInfo())
        triggerAssertion("info.get()", QR_ASSERT_FUNCTION,
                         "src/cliveviewunpacker", __LINE__);
    cameraChanged();
}

std::shared_ptr<CSession> CLiveViewUnpacker::session() const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    return m_session.lock();
}

void CLiveViewUnpacker::cameraChanged()
{
    const auto owner = session();
    if (!owner) {
        m_slotNewImage.disconnect();
        return;
    }
    const auto cam = owner->camera();
    if (!cam)
        return;
    m_slotNewImage = cam->signalNewImageDownloaded().connect(this, &CLiveViewUnpacker::newImageDownloaded);
}

void CLiveViewUnpacker::sessionStarted()
{
    const auto owner = session();
    const auto cam = owner ? owner->camera() : nullptr;
    const auto lv = cam ? cam->liveView() : nullptr;
    if (lv)
        setLiveViewZoom(lv->zoom(), lv->position());
}

void CLiveViewUnpacker::liveViewData(const CCameraLV::LiveViewInfo& info)
{
    // The live view is asked for its zoom on the delivering thread, never on the worker.
    if (const auto owner = session())
        if (const auto cam = owner->camera())
            if (const auto lv = cam->liveView())
                setLiveViewZoom(lv->zoom(), lv->position());
    liveViewFrame(info.image, static_cast<Rotation>(info.rotation), info.frameFormat);
}

void CLiveViewUnpacker::newImageDownloaded(ImageData& image)
{
    if (!m_reviewEnabled.load() || !image.reviewAllowed || m_unpackingDisabled.load() || applicationInBackground())
        return;
    const auto owner = session();
    const auto cam = owner ? owner->camera() : nullptr;
    const uint16_t format = image.ptpObjectInfo.objectFormat;
    if (cam && cam->isDoubleImage() && (format == 0xB103 || format == 0x3000 || format == 0x3800))
        return;
    if (image.ptpObjectInfo.isVideo())
        return;
    if (m_runningProgramRole) {
        const int role = m_runningProgramRole();
        if (role == 1 || role == 4 || role == 5 || role == 10)
            return;
    }
    reviewImage(image.data.data());
}
