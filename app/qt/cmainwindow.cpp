#include "qt/cmainwindow.h"

#include "ui_cmainwindow.h"
#include "qt/ckeptpicturesprompt.h"
#include "qt/cphotobrowserwindow.h"
#include "qt/cwindowcloserequest_linux.h"

#include "bugreporttool/bugreportprompt.h"
#include "clinklabel.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccntklvfocusbracketing.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "menutoolbutton.h"
#include "shortcuts/cshortcutcontrol.h"
#include "zqwidgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>

#include <ctime>

using zqwidgets::toCByteArray;
using zqwidgets::toCString;
using zqwidgets::toQByteArray;
using zqwidgets::toQString;

namespace {

const char* const kSource = "qt/cmainwindow";

// The maker's FAQ page for this program.
const char* const kFaqUrl = "https://www.quorvan.com/faq-quorvan-remote/";

// The window whose timer ticks the core; read and written on the GUI thread only.
QPointer<CMainWindow> g_tickWindow;

} // namespace

bool CMainWindow::m_bApplicationRestartRequested = false;

CMainWindow::CMainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_CMainWindow)
    , m_lastTick(std::chrono::steady_clock::now())
    , m_sleepControl(shellhooks::createSleepControl())
{
    Q_INIT_RESOURCE(mainwindow);
    ui->setupUi(this);
    // The live-view host takes the form's place holder, under its name.
    QWidget* placeHolder = ui->m_liveView;
    m_liveView = shellhooks::createLiveViewHost(nullptr);
    m_liveView->setObjectName(QStringLiteral("m_liveView"));
    ui->splitter->replaceWidget(0, m_liveView);
    // Made without a parent, the host stays hidden until it is shown in its new place.
    m_liveView->show();
    ui->m_liveView = m_liveView;
    delete placeHolder;
    ui->splitter->setStretchFactor(0, 1);
    ui->splitter->setStretchFactor(1, 0);

    m_busyDialog = shellhooks::createBusyDialog(this);

    connect(this, &CMainWindow::onUpdateSignal, this, &CMainWindow::onUpdate, Qt::QueuedConnection);
    // The slow beat is timed to reach a periodic duty (a camera's next poll) when it falls
    // due; a coarse timer may fire a few percent early and miss it by a whole beat.
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.start();
    m_tickTimer.setInterval(CCntCore::kBeatMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &CMainWindow::onTickTimer);
    // An answer from the camera, new work or a queued notice wakes the tick at once, from
    // any thread: the call is posted to the application object, which outlives the window,
    // and finds the window there on the GUI thread.
    g_tickWindow = this;
    CCntCore::setTickWaker([] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] { if (g_tickWindow) g_tickWindow->onWake(); }, Qt::QueuedConnection);
        }
    });

    CSettings settings(false);
    if (settings.value("Preferences/General/CheckForUpdates", ZQVariant(true)).toBool()) {
        const int64_t last = settings.value("Preferences/Internal/LastUpdateCheckTimeStamp", ZQVariant(0)).toInt64();
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (last == 0 || now - last > 86400)
            shellhooks::checkForUpdates(this);
    }

    initActions();
    initToolbar();
    initShortcuts();
    initStatusBar();
    loadSettings();

    if (!cApp()) {
        triggerAssertion("app", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    m_slots += cApp()->signalLanguageChanged().connect(this, &CMainWindow::currentLanguageChanged);
}

CMainWindow::~CMainWindow()
{
    delete ui;
    ui = nullptr;
    m_slots = CSlotHolder();
    m_tickTimer.stop();
    if (g_tickWindow == this) {
        CCntCore::setTickWaker(nullptr);
        g_tickWindow = nullptr;
    }
}

QWidget* CMainWindow::toolPanel(int toolType) const
{
    for (const QPointer<QWidget>& panel : m_toolPanels) {
        if (panel && panel->property("YtToolType").toInt() == toolType)
            return panel;
    }
    return nullptr;
}

void CMainWindow::initActions()
{
    connect(ui->m_actLiveView, &QAction::triggered, this, &CMainWindow::onLiveView);
    connect(ui->m_actPreview, &QAction::triggered, this, &CMainWindow::onPreviewImage);
    connect(ui->m_actFastPreview, &QAction::triggered, this, &CMainWindow::onPreviewFast);
    connect(ui->m_actZendrel, &QAction::triggered, this, &CMainWindow::onZendrel);
    connect(ui->m_actAutoFocus, &QAction::triggered, this, &CMainWindow::onAutoFocus);
    connect(ui->m_actAfAndShoot, &QAction::triggered, this, &CMainWindow::onAfAndShoot);
    connect(ui->m_actNewStackAction, &QAction::triggered, this, &CMainWindow::newStack);
    connect(ui->m_actTakeShot, &QAction::triggered, this, &CMainWindow::takeShot);
    connect(ui->m_actStartShooting, &QAction::triggered, this, &CMainWindow::takeStack);
    connect(ui->m_actStopShooting, &QAction::triggered, this, &CMainWindow::stopShootingButtonPressed);
    connect(ui->m_actTimeLapse, &QAction::triggered, this, &CMainWindow::onTimeLapse);
    connect(ui->m_actHfDistanceCalc, &QAction::triggered, this, &CMainWindow::onHfCalc);
    connect(ui->m_actBurstBracketingSettings, &QAction::triggered, this, &CMainWindow::onBurstBracketingSettings);
    connect(ui->m_actLvExposureSimulation, &QAction::triggered, this, &CMainWindow::enableLvExposureSimulation);
    connect(ui->actionFAQ, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kFaqUrl))); });
    connect(ui->m_actHelp, &QAction::triggered, this, &CMainWindow::onHelp);
    connect(ui->m_actPreferences, &QAction::triggered, this, &CMainWindow::onPreferences);
    connect(ui->m_actExit, &QAction::triggered, this, [this] {
        // Pictures that could not be saved are lost with the program: the user decides.
        if (m_keptPrompt && !m_keptPrompt->allowQuit())
            return;
        // The photo browser's window goes first, while everything below it is still whole.
        if (auto* browser = findChild<CPhotoBrowserDlg*>(QString(), Qt::FindDirectChildrenOnly); browser && browser->isVisible())
            browser->close();
        QCoreApplication::quit();
    });
    ui->m_actExit->setShortcut(QKeySequence::Quit);
    connect(ui->m_actHelpQuorvan, &QAction::triggered, this, &CMainWindow::onHelpQuorvan);
    connect(ui->m_actHelpForum, &QAction::triggered, this, &CMainWindow::onHelpForum);
    connect(ui->m_actHelpHome, &QAction::triggered, this, &CMainWindow::onHelpHome);
    connect(ui->m_actHelpBugreport, &QAction::triggered, this, &CMainWindow::bugreport);
    connect(ui->m_actSuggestFeature, &QAction::triggered, this, &CMainWindow::suggestFeature);
    connect(ui->m_actHelpAbout, &QAction::triggered, this, &CMainWindow::onHelpAbout);
    connect(ui->m_actOpenStack, &QAction::triggered, this, &CMainWindow::openStack);

    m_previewButton = new MenuToolButton(this);
    m_previewButton->setObjectName(QStringLiteral("previewButton"));
    m_previewButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_previewButton->addAction(ui->m_actFastPreview);
    m_previewButton->addAction(ui->m_actPreview);
    m_autofocusButton = new MenuToolButton(this);
    m_autofocusButton->setObjectName(QStringLiteral("autofocusButton"));
    m_autofocusButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_autofocusButton->addAction(ui->m_actAutoFocus);
    m_autofocusButton->addAction(ui->m_actAfAndShoot);

    connect(ui->m_actToggleVideoRec, &QAction::triggered, this, &CMainWindow::toggleVideoRecording);
    connect(ui->m_actOpenNetworkCamerasWindow, &QAction::triggered, this, &CMainWindow::showNetworkCamerasWindow);
    connect(ui->m_actToolBar, &QAction::triggered, this, &CMainWindow::toggleToolBar);
    connect(ui->m_toolBar, &QToolBar::visibilityChanged, ui->m_actToolBar, &QAction::setChecked);
    connect(ui->m_actCheckForUpdates, &QAction::triggered, this, [this] { shellhooks::updateCheckRequested(this); });
    connect(ui->m_actMotionDetection, &QAction::triggered, this, &CMainWindow::motionDetectionEnabled);
    connect(ui->m_actPhotoBrowser, &QAction::triggered, this, &CMainWindow::showPhotoBrowser);
    connect(ui->m_actOverlays, &QAction::triggered, this, &CMainWindow::showOverlaySettings);
    connect(ui->actionKolvane_mode, &QAction::triggered, this, [this](bool checked) {
        const std::shared_ptr<CControllersRemote> set = lockedControllers();
        const std::shared_ptr<CCntKlvFocusBracketing> klv = set ? set->klv() : nullptr;
        if (!klv) {
            triggerAssertion("cntKlv", QR_ASSERT_FUNCTION,
                             kSource, __LINE__);
            return;
        }
        klv->setKlvBracketingEnabled(checked);
    });
    ui->m_actOverlays->setVisible(false);
    ui->actionKolvane_mode->setVisible(false);
}

void CMainWindow::initToolbar()
{
    ui->m_toolBar->insertWidget(ui->m_actTakeShot, m_previewButton);
    ui->m_toolBar->insertWidget(ui->m_actTakeShot, m_autofocusButton);
    ui->m_toolBar->insertSeparator(ui->m_actTakeShot);
}

void CMainWindow::initShortcuts()
{
    m_shortcuts = new CShortcutControl(this);
    m_shortcuts->setName(QStringLiteral("General"));
    m_shortcuts->setDisplayName(tr("ALS_GENERAL"));
    struct Row
    {
        QAction* action;
        quint32 id;
        const char* sequence;
    };
    const Row rows[] = {
        {ui->m_actLiveView, 1, "Ctrl+L"},
        {ui->m_actPreferences, 3, "Ctrl+Alt+P"},
        {ui->m_actFastPreview, 5, "Ctrl+F"},
        {ui->m_actPreview, 4, "Ctrl+P"},
        {ui->m_actAutoFocus, 6, "Ctrl+A"},
        {ui->m_actAfAndShoot, 7, "Ctrl+Shift+S"},
        {ui->m_actTakeShot, 2, "Ctrl+T"},
        {ui->m_actStartShooting, 14, "Ctrl+S"},
        {ui->m_actStopShooting, 15, "Ctrl+End"},
        {ui->m_actToggleVideoRec, 22, "Ctrl+Shift+V"},
        {ui->m_actLvExposureSimulation, 25, "Ctrl+Shift+L"},
        {ui->m_actNewStackAction, 26, "Ctrl+Shift+N"},
        // The photo browser's window, which only the View menu opens otherwise.
        {ui->m_actPhotoBrowser, 30, "Ctrl+B"},
    };
    for (const Row& row : rows)
        m_shortcuts->registerControl(row.action, row.id, QString::fromLatin1(row.sequence));
}

void CMainWindow::initStatusBar()
{
    static const QString kStyle = QStringLiteral("padding-left: 8px;padding-right: 8px;text-align: center;");
    QStatusBar* bar = statusBar();

    m_imageSavingButton = new QToolButton(this);
    m_imageSavingButton->setObjectName(QStringLiteral("imageSavingButton"));
    m_imageSavingButton->setAutoRaise(true);
    m_imageSavingButton->setIcon(QIcon(QStringLiteral(":/images/mainwindow/preferences.png")));
    connect(m_imageSavingButton, &QToolButton::clicked, this, &CMainWindow::openImageSavingSettings);
    bar->addWidget(m_imageSavingButton, 0);

    m_stackLabel = new CLinkLabel(this);
    m_stackLabel->setObjectName(QStringLiteral("stackLabel"));
    m_stackLabel->setStyleSheet(kStyle);
    bar->addWidget(m_stackLabel, 0);

    m_numShotsLabel = new QLabel(this);
    m_numShotsLabel->setObjectName(QStringLiteral("numShotsLabel"));
    m_numShotsLabel->setFont(m_stackLabel->font());
    m_numShotsLabel->setAlignment(m_stackLabel->alignment());
    m_numShotsLabel->setStyleSheet(kStyle);
    bar->addWidget(m_numShotsLabel, 0);

    m_mluLabel = new QLabel(this);
    m_mluLabel->setObjectName(QStringLiteral("mluLabel"));
    m_mluLabel->setFont(m_stackLabel->font());
    m_mluLabel->setAlignment(m_stackLabel->alignment());
    m_mluLabel->setStyleSheet(kStyle);
    m_mluLabel->setText(QStringLiteral("<span>MLU:</span>"));
    bar->addWidget(m_mluLabel, 0);

    for (int i = 0; i < int(m_animFrames.size()); ++i)
        m_animFrames[size_t(i)] = QPixmap(QStringLiteral(":/images/fd_move/fd_move_%1.png").arg(i + 1));
    m_animLabel = new QLabel(this);
    m_animLabel->setObjectName(QStringLiteral("animLabel"));
    m_animLabel->setStyleSheet(kStyle);
    m_animLabel->setPixmap(m_animFrames[0]);
    m_animLabel->setText(QString());
    m_animLabel->setPixmap(m_animFrames[0]);
    bar->addWidget(m_animLabel, 0);

    m_cardSpaceLabel = new QLabel(this);
    m_cardSpaceLabel->setObjectName(QStringLiteral("cardSpaceLabel"));
    m_cardSpaceLabel->setStyleSheet(kStyle);
    bar->addWidget(m_cardSpaceLabel, 0);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->hide();
    bar->setMinimumHeight(m_progressBar->height());
}

void CMainWindow::updateInterface()
{
    CSettings settings(false);
    // The geometry and the tool-bar state are restored together; only a window without a
    // usable saved geometry opens maximized.
    const QByteArray geometry = toQByteArray(settings.value("Geometry", ZQVariant()).toByteArray());
    const bool geometryRestored = restoreGeometry(geometry);
    const QByteArray state = toQByteArray(settings.value("State", ZQVariant()).toByteArray());
    if (!state.isEmpty())
        restoreState(state, 0);
    if (geometryRestored) {
        show();
    } else {
        // The form's own size may be larger than a small screen: the window is bounded to
        // the screen's free area first, so that it fits even where nothing maximizes it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            if (!available.contains(QWidget::geometry()))
                setGeometry(QRect(available.topLeft(), size().boundedTo(available.size())));
        }
        showMaximized();
    }
    // A tool bar that the state hid before the window showed never reported it: the View
    // menu's entry is set from the bar itself.
    ui->m_actToolBar->setChecked(ui->m_toolBar->isVisibleTo(this));
}

void CMainWindow::onTickTimer()
{
    emit onUpdateSignal();
}

void CMainWindow::onWake()
{
    // Something is ready for the tick: a beat now; the beat decides the pace from here on.
    onUpdate();
}

void CMainWindow::onUpdate()
{
    const auto now = std::chrono::steady_clock::now();
    const float elapsed = float(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastTick).count() / 1000000);
    m_lastTick = std::chrono::steady_clock::now();

    if (const std::shared_ptr<CCntCore> core = cntCore())
        core->onUpdate();
    // The tick may have run a callback that closed and deleted the form.
    if (!ui)
        return;

    if (m_animRunning) {
        m_animTime = int(float(m_animTime) + elapsed);
        if (m_animTime > 50) {
            m_animTime = 0;
            if (m_animDirection != 0)
                m_animFrame = m_animFrame >= 4 ? 0 : m_animFrame + 1;
            else
                m_animFrame = m_animFrame <= 0 ? 4 : m_animFrame - 1;
            m_animLabel->setPixmap(m_animFrames[size_t(m_animFrame)]);
        }
    }

    if (m_liveView)
        shellhooks::updateLiveViewHost(m_liveView);

    // While nothing counts every beat, a beat before the soonest duty falls due would find
    // nothing to do: the timer waits for that duty (a poll, a command's time-out, a pause),
    // until a pass notes work again or something wakes it.
    const bool busy = CCntCore::takeTickBusy() || m_animRunning;
    const int beat = coretickpace::nextBeatMs(busy);
    if (m_tickTimer.interval() != beat)
        m_tickTimer.setInterval(beat);
}

void CMainWindow::loadSettings()
{
    CSettings settings(false);
    m_shortcuts->load(settings);
    const QString preview = toQString(settings.value("PreviewAction", ZQVariant("FastPreview")).toString());
    if (preview == QLatin1String("Preview"))
        m_previewButton->setCurrentAction(ui->m_actPreview);
    else if (preview == QLatin1String("FastPreview"))
        m_previewButton->setCurrentAction(ui->m_actFastPreview);
}

void CMainWindow::saveSettings()
{
    CSettings settings(false);
    settings.setValue("Geometry", ZQVariant(toCByteArray(saveGeometry())));
    settings.setValue("State", ZQVariant(toCByteArray(saveState(0))));
    m_shortcuts->save(settings);
    saveToolWidgetsState();
    const bool fast = m_previewButton->defaultAction() == ui->m_actFastPreview;
    settings.setValue("PreviewAction", ZQVariant(fast ? "FastPreview" : "Preview"));
}

void CMainWindow::offerKeptPictures()
{
    if (m_keptPrompt)
        m_keptPrompt->offerEarlierPictures();
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    if (event && event->type() == QEvent::Close) {
        if (m_keptPrompt && !m_keptPrompt->allowQuit()) {
            event->ignore();
            return;
        }
        saveSettings();
        deleteLater();
    }
    QMainWindow::closeEvent(event);
}

bool CMainWindow::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Only the browser's block is lifted: a question asked in a modal box is answered there.
    const bool blockedByBrowser = qobject_cast<CPhotoBrowserDlg*>(QApplication::activeModalWidget()) != nullptr;
    if (blockedByBrowser && windowcloserequest::isCloseRequest(eventType, message, winId())) {
        Logger() << QR_LOG_FUNCTION
                 << "closed while the photo browser is open: quitting";
        // Posted: the kept-pictures question runs an event loop of its own, which must not
        // nest inside the X event's delivery.
        QMetaObject::invokeMethod(ui->m_actExit, &QAction::trigger, Qt::QueuedConnection);
        return true;
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void CMainWindow::currentLanguageChanged()
{
    ui->retranslateUi(this);
    retranslateStrings();
    // The texts that follow the controls (MLU on or off, start or stop video) in the new words.
    controlsStateChanged();
    QCoreApplication::postEvent(this, new QEvent(QEvent::LanguageChange));
}

void CMainWindow::retranslateStrings()
{
    updateTitle();
    m_shortcuts->setDisplayName(tr("ALS_GENERAL"));
    // The video action's text first, so its tool tip below carries the current one.
    if (const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock()) {
        const bool recording = controller->controlState(CCntMainWindow::ctVideoRecording).pushed;
        ui->m_actToggleVideoRec->setText(recording ? tr("CC_StopVideoRec") : tr("CC_StartVideoRec"));
    }
    // Each of the ten actions gets its tool tip anew (the form's, or its text) and then its
    // shortcut text, so the shortcut shows once however often the texts are set.
    const std::pair<QAction*, const char*> actions[] = {
        {ui->m_actLiveView, "ALS_LIVEVIEW"},
        {ui->m_actPreferences, "ALS_PREFERENCES_TT"},
        {ui->m_actFastPreview, "CC_FastPreview_ToolTip"},
        {ui->m_actPreview, "CC_Preview_ToolTip"},
        {ui->m_actAutoFocus, "CC_AF_ToolTip"},
        {ui->m_actAfAndShoot, nullptr},
        {ui->m_actTakeShot, nullptr},
        {ui->m_actStartShooting, nullptr},
        {ui->m_actStopShooting, nullptr},
        {ui->m_actToggleVideoRec, nullptr},
    };
    for (const auto& [action, formTip] : actions) {
        action->setToolTip(formTip ? tr(formTip) : action->text());
        m_shortcuts->updateTooltip(action);
    }

    m_stackLabel->setToolTip(zqwidgets::toolipForLongText(tr("CC_NameStack_ToolTip")));
    m_animLabel->setToolTip(zqwidgets::toolipForLongText(tr("CC_COGWHEEL")));
    m_cardSpaceLabel->setToolTip(zqwidgets::toolipForLongText(tr("CC_Memory_Card_Free_Space_Tooltip")));
    m_imageSavingButton->setToolTip(zqwidgets::toolipForLongText(tr("CC_Open_Image_Saving_Settings_Button_Toolltip")));
    ui->m_actHelpHome->setText(tr("ALS_HELP_HOME").replace(QLatin1String("%PROGRAMNAME"), QLatin1String("Quorvan Remote")));
    showStackInfo();

    if (const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock())
        controller->checkNumShots();
}

bool CMainWindow::shouldPromptBugreport()
{
    if (BugreportPrompt::checkLogForNormalExit(QString()))
        return false;
    CSettings settings(false);
    if (settings.value("Preferences/General/AutoBugReport", ZQVariant(false)).toBool())
        return false;
    bool dontShowAgain = false;
    const int result = BugreportPrompt::offerReport(nullptr, &dontShowAgain);
    settings.setValue("Preferences/General/AutoBugReport", ZQVariant(dontShowAgain));
    return result == QDialog::Accepted;
}
