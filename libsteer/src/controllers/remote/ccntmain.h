#pragma once
// The small controller through which scripts and the application shell reach the current
// camera's program: whether one runs, giving up or going on waiting for a shot's images,
// and every stored image republished on the controller's own tick.

#include "controllers/ccontroller.h"
#include "io/cdownloadeddata.h"

class CCntMain : public CController
{
public:
    CCntMain();
    ~CCntMain() override;

    // True while the current device's runner executes a program.
    bool programRunning() const;
    // true: gives up waiting (a burst or frame-rate program keeps running); false: doubles
    // the image-wait limit and resumes the waiting programs.
    void stopWaitingForImage(bool stop);
    // Every image the current device stores, with its file extension, delivered on this
    // controller's tick.
    CSignal<CDownloadedData, CString>& signalImageDownloaded();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
};
