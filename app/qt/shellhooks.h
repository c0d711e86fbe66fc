#pragma once
// Where the shell meets the windows, services and controllers that are built beside it: the
// live-view host, the single-instance peer, system-sleep control, the busy dialog, the about
// box, the servers window, help pages, the preferences dialog, update checks, and the
// controllers that the root set does not carry yet. Each function here has a small stand-in
// body (shellhooks.cpp) that keeps the shell whole until the real piece takes its place.

#include "callback/callback.h"

#include <QString>

#include <functional>
#include <memory>

class CController;
class CControllersRemote;
class QApplication;
class QDialog;
class QWidget;
class ZQImageFile;

namespace shellhooks {

// The application object of the process; the single-instance application where it exists.
std::unique_ptr<QApplication> createApplication(int& argc, char** argv);
// What became of a start's wake-up message.
enum class Handover {
    None,       // no copy runs: this start goes on, and listens for later starts
    TookOver,   // a running copy took the message (and came to the front): this start ends
    Declined,   // a running copy of another environment declined it: this start ends
};
// Tells a running instance that the user started the program again; the stand-in knows of
// no running instance.
Handover wakeRunningInstance(QApplication& app, const QString& message, int timeoutMs);
// Which later starts' messages this instance takes over (see startup::takesOver).
void setWakeUpAcceptor(QApplication& app, std::function<bool(const QString&)> accepts);
// The window that a wake-up message raises; null stops raising it.
void setActivationWindow(QApplication& app, QWidget* window);
// Stops the single-instance peer (before a restart launches a new instance).
void setSingleApplicationModeEnabled(QApplication& app, bool enabled);

// The live-view host window, made without a parent (the window puts it in its splitter under
// the name "m_liveView").
QWidget* createLiveViewHost(QWidget* parent);
void bindLiveViewHost(QWidget* host, const std::shared_ptr<CControllersRemote>& controllers);
// The main tick's call, which redraws the live view when its automatic redraw is on.
void updateLiveViewHost(QWidget* host);

// The photo browser in a window of its own, one per parent: shown (made on first use)
// without waiting for it to close.
void showPhotoBrowserWindow(QWidget* parent);

// System-sleep control of the main window: while one caller forbids sleep, the system stays
// awake. The stand-in only remembers the state.
class SleepControl
{
public:
    virtual ~SleepControl() = default;
    virtual void setEnableSleep(bool enable) = 0;
};
std::unique_ptr<SleepControl> createSleepControl();

// The busy dialog shown while a controller waits; application-modal, no cancel button.
QDialog* createBusyDialog(QWidget* parent);
void setBusyDialogText(QDialog* dialog, const QString& text);

void runAboutBox(QWidget* parent);
void runServersWindow(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers);
// The local help page of the current language; empty when there is none.
QString helpFileForCurrentLanguage();
// The preferences dialog, opened on the page `tab` (negative: the first page).
void runPreferences(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers, int tab);

// The automatic update check at construction, and the one the user asks for.
void checkForUpdates(QWidget* window);
void updateCheckRequested(QWidget* window);

// The live view's balloon with the picture of a message, and hiding it.
bool showLiveViewBalloon(const std::shared_ptr<CController>& liveView, const ZQImageFile& image);
bool hideLiveViewBalloon(const std::shared_ptr<CController>& liveView);
// The controllers that the root set does not carry yet: each call is a no-op, returning
// false, while the controller is missing.
bool setMotionDetection(const std::shared_ptr<CController>& eventTriggers, bool on);
bool resendEventTriggerControls(const std::shared_ptr<CController>& eventTriggers);
// Connects the focus-bracketing controller's requests to open the burst-stacking settings
// and the hyperfocal calculator, keeping the connections in `connections`.
bool connectFocusBracketingRequests(const std::shared_ptr<CController>& focusBracketing, CSlotHolder& connections,
                                    const std::function<void()>& openBurstSettings,
                                    const std::function<void()>& openHyperfocalCalculator);
// Prepares the time-lapse controller before its dialog is shown.
bool prepareTimeLapse(const std::shared_ptr<CController>& timeLapse);

} // namespace shellhooks
