#pragma once
// The controller behind the main window's shooting actions (live view, previews, a shot, a
// focus stack, stop, pause and resume, autofocus, video, a new stack folder, Zendrel) and
// the relay of what the camera core and the message broker report to the main window.

#include "controllers/ccontroller.h"
#include "core/cbytearray.h"
#include "core/cmessageshower.h"
#include "text/cstring.h"

#include <functional>
#include <memory>

class CScriptEngine;

class CCntMainWindow : public CController
{
public:
    // The main window's controls, keyed in the control-state map. Only `enabled` and
    // `pushed` are used.
    enum ControlType
    {
        ctLiveView = 0,
        ctFastPreview = 1,
        ctPreview = 2,
        ctAutofocus = 3,
        ctTakeShot = 4,
        ctTakeStack = 5,
        ctStop = 6,
        ctTimeLapse = 7,
        ctMirrorLockup = 8,
        ctVideoRecording = 9,
    };

    CCntMainWindow();
    ~CCntMainWindow() override;

    static void registerInScript(const std::shared_ptr<CScriptEngine>& engine);

    // Recomputes and republishes every control state.
    void updateUI();
    bool cameraConnected() const;
    // Progress counters of the shot or stack being counted; read without the lock.
    int numPhotosToShoot() const;
    int numPhotosShot() const;

    void showPhotoBrowser();
    void setLiveViewState(bool on);
    void toggleLiveViewState();
    void takePreview();
    void takeFastPreview();
    // Makes sure a stack folder is ready for new pictures. Note the result: true when the
    // current folder was kept (it is missing or still empty), false when a new folder was
    // chosen or none could be; callers rely on exactly this.
    bool newStack();
    void takeShot();
    void takeStack();
    void stopShooting();
    void pauseShooting();
    void resumeShooting();
    void toggleFullScreen();
    void toggleVideoRec();
    void startVideoRec();
    void stopVideoRec();
    bool videoRecAvailable();
    void performAutofocus();
    void performAutofocusAndShoot();
    // Recomputes the shot-counter text on the next core tick.
    void checkNumShots();
    CString pathToStack(bool create, CString* folderName) const;
    int numImagesInTheStackFolder() const;
    bool isPromptToOpenStackInZendrelAllowed() const;
    void openZendrel() const;

    // Signals towards the views. All are emitted from the controller's queue on the GUI
    // tick, except the autofocus, full-screen and browser signals, which are emitted directly.
    CSignal<>& signal_programStarted();
    CSignal<>& signal_programFinishedOrTerminated();
    CSignal<bool>& signal_showProgress();
    CSignal<int>& signal_setProgressValue();
    CSignal<int>& signal_memoryCardFreeSpaceChanged();
    CSignal<CString>& signal_showBusyIndicator();
    CSignal<>& signal_hideBusyIndicator();
    CSignal<bool>& signal_AFStarted();
    CSignal<>& signal_AFFinished();
    CSignal<>& signal_toogleFullScreen();
    CSignal<>& signal_switchToFullScreenForBrowser();
    CSignal<>& signal_restoreScreenAfterBrowser();
    // Asks the view, through the queue, to show the photo browser in a window of its own.
    CSignal<>& signal_showPhotoBrowserWindow();
    CSignal<int>& signal_startAmimCogWheel();
    CSignal<>& signal_stopAmimCogWheel();
    CSignal<CString>& signal_numShotsChanged();
    CSignal<>& signal_shotFinished();
    CSignal<>& signal_stackPathChanged();
    CSignal<>& signal_numStackImagesChanged();
    CSignal<CByteArray, CString>& signal_previewImage();
    CSignal<>& signal_previewFinished();
    CSignal<>& signal_finishedStackShooting();
    CSignal<CString, CMessageShower::MessageType>& signal_showBalloon();
    CSignal<>& signal_hideBalloon();
    CSignal<CMessageShower::Dialog>& signal_showDialog();
    CSignal<>& signal_showTimeoutMessage();
    CSignal<CString, CString, CString, std::function<void(CString, bool)>>& signal_getString();
};
