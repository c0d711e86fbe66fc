#pragma once
// The private part of CCntMain.

#include "controllers/ccontroller.h"
#include "imagedata.h"

class CCntMainPrivate : public CControllerPrivate
{
public:
    CCntMainPrivate() = default;
    ~CCntMainPrivate() override;

    void currentDeviceListInfoChanged() override;

    bool programRunning() const;
    void stopWaitingForImage(bool stop);
    void imageReceived(const ImageData& image, const ImageNamingParams& params);

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    CSignal<CDownloadedData, CString> m_signalImageDownloaded;

private:
    CSlot m_slotStoreImage;
};
