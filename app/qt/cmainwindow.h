#pragma once
// The application's main window: the live view beside the tool area, the menus, tool bar,
// shortcuts and status bar, the commands, and the 10 ms timer whose tick drives the core
// runtime and with it every controller. A view of the root controller set, which it holds
// only weakly.

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "core/cmessageshower.h"
#include "qt/shellhooks.h"
#include "text/cstring.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class CCntMainWindow;
class CControllersRemote;
class CLinkLabel;
class CShortcutControl;
class MenuToolButton;
class QDialog;
class QLabel;
class QMessageBox;
class QProgressBar;
class QToolButton;
class Ui_CMainWindow;

class CKeptPicturesPrompt;

class CMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CMainWindow(QWidget* parent);
    ~CMainWindow() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void loadSettings();
    void saveSettings();
    void currentLanguageChanged();
    void retranslateStrings();

    // After a run that did not end normally, asks (unless told not to) whether to report it;
    // true when the user accepted.
    static bool shouldPromptBugreport();
    static bool applicationRestartRequested() { return m_bApplicationRestartRequested; }
    static bool m_bApplicationRestartRequested;

    // The folder that preview images are written to: the user's own, never a shared one.
    static QString previewFolder();

    Ui_CMainWindow* form() const { return ui; }
    CShortcutControl* shortcuts() const { return m_shortcuts; }
    MenuToolButton* previewButton() const { return m_previewButton; }
    MenuToolButton* autofocusButton() const { return m_autofocusButton; }
    QWidget* liveViewHost() const { return m_liveView; }
    QWidget* toolPanel(int toolType) const;
    QDialog* busyDialog() const { return m_busyDialog; }
    QMessageBox* stopPrompt() const { return m_stopPrompt; }
    const QStringList& previewFiles() const { return m_previewFileList; }
    // The shown frame of the busy animation and whether it steps.
    int animationFrame() const { return m_animFrame; }
    bool animationRunning() const { return m_animRunning; }
    // Whether the window currently keeps the system awake (while its progress bar shows).
    bool sleepForbidden() const { return m_sleepForbidden; }
    // The tick timer's current beat in milliseconds.
    int tickInterval() const { return m_tickTimer.interval(); }

signals:
    void onUpdateSignal();

public slots:
    void updateInterface();
    // Offers the pictures that earlier runs could not save and kept.
    void offerKeptPictures();
    void onTickTimer();
    void onUpdate();
    // A beat at once, when an answer, new work or a notice is ready for the tick.
    void onWake();

    // Commands of the menus, the tool bar and the status bar.
    void onLiveView();
    void onPreviewImage();
    void onPreviewFast();
    void onZendrel();
    void onAutoFocus();
    void onAfAndShoot();
    void newStack();
    void takeShot();
    void takeStack();
    void toggleVideoRecording();
    void showPhotoBrowser();
    void pauseShooting();
    void resumeShooting();
    void stopShooting();
    void stopShootingButtonPressed();
    void onTimeLapse();
    void onPreferences();
    void openImageSavingSettings();
    void showNetworkCamerasWindow();
    void onHelpAbout();
    void bugreport();
    void suggestFeature();
    void showOverlaySettings();
    void enableLvExposureSimulation(bool on);
    void motionDetectionEnabled(bool on);
    void onHelp();
    void onHelpQuorvan();
    void onHelpForum();
    void onHelpHome();
    void openStack();
    void toggleToolBar();
    void updateTitle();
    void showStackInfo();
    void mluIsOn(bool on);
    void showErrorMessage(CString title, CString text);
    void onBurstBracketingSettings();
    void onHfCalc();

public:
    // The controllers' callbacks, run on the GUI thread inside the tick.
    void controlsStateChanged();
    void needShowProgress(bool show);
    void setProgressValue(int value);
    void needStartAnimCogwheel(int direction);
    void needStopAnimCogwheel();
    void numShotsChanged(CString text);
    void memoryCardFreeSpaceChanged(int megabytes);
    void showBusyIndicator(CString text);
    void hideBusyIndicator();
    void showBalloon(CString text, CMessageShower::MessageType type);
    void hideBalloon();
    void showDialog(CMessageShower::Dialog dialog);
    void showTimeoutMessage();
    void getInputString(const CString& caption, const CString& label, const CString& text,
                        const std::function<void(CString, bool)>& answer);
    void pathToStackChanged();
    void numStackPhotosChanged();
    void previewImage(CByteArray data, CString extension);
    void previewEnd();
    void finishedStackShooting();
    void advancedSettingsControlsStateChanged();
    void eventsControlsStateChanged();
    void klvControlsStateChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window manager's close request while the photo browser's modal window blocks this
    // one, which Qt would drop: it quits as Quit does.
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    void initActions();
    void initToolbar();
    void initShortcuts();
    void initStatusBar();
    void initTools();
    void saveToolWidgetsState();
    void loadToolWidgetsState();
    // Runs `call` once the tick that asked for it has returned, so a modal dialog never nests
    // an event loop inside the controllers' queue drain; nothing runs when the window is gone.
    void later(const std::function<void()>& call);
    void runShowDialog(const CMessageShower::Dialog& dialog);
    void runTimeoutMessage();
    void runFinishedStackPrompt();
    std::shared_ptr<CControllersRemote> lockedControllers() const { return m_controllers.lock(); }

    Ui_CMainWindow* ui;
    QTimer m_tickTimer;
    std::weak_ptr<CControllersRemote> m_controllers;
    std::weak_ptr<CCntMainWindow> m_mainWindowController;
    std::chrono::steady_clock::time_point m_lastTick;
    QWidget* m_liveView = nullptr;
    MenuToolButton* m_previewButton = nullptr;
    MenuToolButton* m_autofocusButton = nullptr;
    CShortcutControl* m_shortcuts = nullptr;
    CLinkLabel* m_stackLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_mluLabel = nullptr;
    QLabel* m_numShotsLabel = nullptr;
    QLabel* m_animLabel = nullptr;
    QLabel* m_cardSpaceLabel = nullptr;
    QToolButton* m_imageSavingButton = nullptr;
    std::array<QPixmap, 5> m_animFrames;
    int m_animFrame = 0;
    int m_animTime = 0;
    bool m_animRunning = false;
    int m_animDirection = 1;
    QPointer<QWidget> m_toolPanels[6];
    QPointer<QWidget> m_timeLapseDialog;
    QPointer<QWidget> m_hyperfocalCalculator;
    QPointer<QWidget> m_burstStackingSettings;
    QDialog* m_busyDialog = nullptr;
    QMessageBox* m_stopPrompt = nullptr;
    QStringList m_previewFileList;
    std::unique_ptr<shellhooks::SleepControl> m_sleepControl;
    bool m_sleepForbidden = false;
    bool m_toolsCreated = false;
    CSlotHolder m_slots;
    // Asks about the pictures that could not be saved; a child of the window.
    CKeptPicturesPrompt* m_keptPrompt = nullptr;
};
