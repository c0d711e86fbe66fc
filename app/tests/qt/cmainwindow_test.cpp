// The real main window over the core runtime: its frame (menus, tool bar, status bar, tool
// area), its tick delivering the controllers' notifications, the settings it keeps across
// two constructions, the controllers' dialog and preview requests, and a shot taken with
// its shortcut from the PTP/IP test camera on loopback.
#include "qt/cmainwindow.h"

#include "ui_cmainwindow.h"

#include "clinklabel.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "menutoolbutton.h"
#include "multitoolbox.h"
#include "zqmessagebox.h"
#include "cstackinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "qr_version.h"
#include "qt/ctoolpanels.h"
#include "qt/tools/chistogram.h"
#include "qt/tools/toolregistry.h"
#include "shortcuts/cshortcutcontrol.h"

#include "support/apptest.h"
#include "support/cntcorefixture.h"
#include "support/hostsupport.h"
#include "support/jpegtools.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"
#include "support/panelbench.h"
#include "support/steerfixture.h"
#include "support/updateserver.h"
#include "support/xinput.h"
#include "utilities/ctranslatorqt.h"

#include "host/czqrglview_linux.h"
#include "host/czqrwidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QWidgetAction>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

QString qs(const CString& text)
{
    return QString::fromUtf8(text.data() ? text.data() : "", int(text.dataSize()));
}

// The object names of what a tool bar shows, in order; "---" for a separator.
QStringList toolBarEntries(QToolBar* bar)
{
    QStringList entries;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator())
            entries << QStringLiteral("---");
        else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action))
            entries << widgetAction->defaultWidget()->objectName();
        else if (QWidget* widget = bar->widgetForAction(action); widget && !action->objectName().isEmpty())
            entries << action->objectName();
        else
            entries << (widget ? widget->objectName() : action->objectName());
    }
    return entries;
}

class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        runtime = std::make_unique<qrtest::CoreRuntime>();
        // No update check at the maker's address: the tests stay off the outside network.
        CSettings(false).setValue("Preferences/General/CheckForUpdates", ZQVariant(false));
        controllers = runtime->createRootSet();
        ASSERT_TRUE(controllers);
    }

    void TearDown() override
    {
        delete window.data();
        controllers.reset();
        runtime.reset();
    }

    // A window as start-up makes it: constructed, bound, shown.
    CMainWindow* makeWindow()
    {
        delete window.data();
        window = new CMainWindow(nullptr);
        window->setControllers(controllers);
        return window;
    }

    // The PTP/IP test camera as a Nikon body capturing small pictures, with the shooting
    // settings (RAW to the card, the JPEG downloaded, live view off), connected; the window
    // shown and ready to shoot, and the stack folder its shots go to.
    void shownWithShootingCamera(PtpIpResponder& camera, CMainWindow*& w, std::string& folder)
    {
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.setCaptureImage([](uint32_t n) {
            std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9};
            bytes.resize(32 * 1024 + n, uint8_t(n));
            return bytes;
        });
        ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
        {
            CSettings ini(false);
            ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
            ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
            ini.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
            ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(false));
        }
        ASSERT_TRUE(runtime->connectCamera(camera));
        w = makeWindow();
        w->updateInterface();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        ASSERT_TRUE(waitUntil([&] { return w->form()->m_actTakeShot->isEnabled(); }, 60000));
        folder = qs(controllers->mainWindow()->pathToStack(true, nullptr)).toStdString();
    }

    // Types the take-shot shortcut on the X keyboard; the camera then captures its first
    // picture, which lands in `folder`.
    ::testing::AssertionResult firstShotFromShortcut(PtpIpResponder& camera, CMainWindow* w, const std::string& folder)
    {
        if (!xKeys(w, {QStringLiteral("ctrl+t")}))
            return ::testing::AssertionFailure() << "the shortcut was not typed";
        if (!waitUntil([&] { return jpegsIn(folder) == 1 && camera.captured().size() == 1; }, 60000))
            return ::testing::AssertionFailure() << "captured " << camera.captured().size() << ", pictures "
                                                 << jpegsIn(folder);
        return ::testing::AssertionSuccess();
    }

    // The window goes first, then the camera's node, then the camera.
    void closeWithCamera(PtpIpResponder& camera)
    {
        delete window.data();
        runtime->cameraNode.reset();
        camera.stop();
    }

    // The JPEG files in `folder`.
    static size_t jpegsIn(const std::string& folder)
    {
        size_t count = 0;
        std::error_code error;
        if (std::filesystem::is_directory(folder, error))
            for (const auto& entry : std::filesystem::directory_iterator(folder, error))
                count += entry.path().extension() == ".jpg";
        return count;
    }

    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> controllers;
    QPointer<CMainWindow> window;
};

using MainWindow = MainWindowFixture;

TEST_F(MainWindow, StartsWithItsMenusToolBarStatusBarAndToolArea)
{
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    // The title shows the program's one version, the one the command line prints.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Quorvan Remote (ver. " QR_VERSION_STRING " M)"));
    QStringList menus;
    for (QAction* action : w->form()->menubar->actions())
        menus << action->text();
    EXPECT_EQ(menus, (QStringList{"ALS_FILE", "ALS_TOOLS", "ALS_STACK", "CC_Menu_View", "ALS_HELP"}));
    EXPECT_EQ(toolBarEntries(w->form()->m_toolBar),
              (QStringList{"m_actLiveView", "previewButton", "autofocusButton", "---", "m_actTakeShot",
                           "m_actStartShooting", "m_actStopShooting", "---", "m_actTimeLapse", "---", "m_actZendrel"}));
    EXPECT_EQ(w->previewButton()->defaultAction(), w->form()->m_actFastPreview);
    EXPECT_FALSE(w->form()->m_actOverlays->isVisible());
    EXPECT_FALSE(w->form()->actionKolvane_mode->isVisible());

    // The live view to the left of the tool area, which holds every panel in order, all open
    // but continuous shooting.
    EXPECT_EQ(w->form()->splitter->widget(0), w->liveViewHost());
    EXPECT_EQ(w->form()->splitter->widget(0)->objectName(), QStringLiteral("m_liveView"));
    EXPECT_EQ(w->form()->splitter->widget(1), w->form()->m_toolBox);
    QStringList panels;
    for (const QPointer<QWidget>& panel : w->form()->m_toolBox->widgets())
        panels << QStringLiteral("%1:%2:%3")
                      .arg(panel->property("YtToolType").toInt())
                      .arg(panel->windowTitle())
                      .arg(panel->isVisible() ? "open" : "closed");
    EXPECT_EQ(panels, (QStringList{"0:Camera settings:open", "1:Histogram:open", "2:Focus bracketing:open",
                                   "3:Exposure bracketing:open", "6:Advanced settings:open",
                                   "7:Continuous shooting:closed"}));

    // The status bar: image-saving button, stack label, shot count, MLU, busy animation,
    // card space; the progress bar only while a controller asks for it.
    QStringList status;
    for (QWidget* child : w->statusBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->objectName().isEmpty())
            status << child->objectName();
    for (const char* name : {"imageSavingButton", "stackLabel", "numShotsLabel", "mluLabel", "animLabel", "cardSpaceLabel"})
        EXPECT_TRUE(status.contains(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(status.contains(QStringLiteral("progressBar")));
    EXPECT_GE(w->statusBar()->minimumHeight(), w->findChild<QProgressBar*>(QStringLiteral("progressBar"))->height());
    saveScreenshot(w, QStringLiteral("mainwindow"));
}

// "Check for updates..." chosen from the Help menu with real clicks, where the check cannot
// be made: the user reads on screen that it failed and why, in the English of the program.
TEST_F(MainWindow, UpdateCheckThatCannotBeMadeSaysWhyOnScreen)
{
    qrtest::UpdateServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << why;
    // A loopback port that nothing listens on: the network as it is without a connection.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        closedPort = probe.serverPort();
    }
    struct Case
    {
        const char* what;
        QString url;
        QString reason;
    };
    const Case cases[] = {
        {"no server to reach", QStringLiteral("https://127.0.0.1:%1/changelog.xml").arg(closedPort),
         QStringLiteral("The update server 127.0.0.1 could not be reached.")},
        {"the server has no changelog", server.url(QStringLiteral("missing.xml")),
         QStringLiteral("The update server answered with an error (HTTP status 404).")},
        {"a plain http address", QStringLiteral("http://127.0.0.1:%1/changelog.xml").arg(closedPort),
         QStringLiteral("The update address http://127.0.0.1:%1/changelog.xml is not a secure (https) address.")
             .arg(closedPort)},
    };
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    ScopedTranslator installed(&translator);
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QMenuBar* bar = w->form()->menubar;
    QMenu* help = w->form()->m_mnHelp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSettings(false).setValue("Preferences/Internal/UpdateUrl", ZQVariant(c.url.toStdString().c_str()));
        QString text;
        EXPECT_TRUE(answerNextMessageBox(
            [&] {
                EXPECT_TRUE(triggerAndWaitForMessageBox([&] {
                    ASSERT_TRUE(xClick(bar, bar->actionGeometry(help->menuAction()).center()));
                    ASSERT_TRUE(waitUntil([&] { return help->isVisible(); }, 20000));
                    ASSERT_TRUE(xClick(help, help->actionGeometry(w->form()->m_actCheckForUpdates).center()));
                }));
            },
            QStringLiteral("OK"), &text));
        EXPECT_TRUE(text.startsWith(QStringLiteral("The check for updates could not be made.\n") + c.reason))
            << text.toStdString();
    }
}

TEST_F(MainWindow, TickDeliversTheControllersNotifications)
{
    CMainWindow* w = makeWindow();
    auto* shots = w->findChild<QLabel*>(QStringLiteral("numShotsLabel"));
    ASSERT_TRUE(shots);
    // Binding asked the controller for the shot count; only the window's own tick answers.
    EXPECT_TRUE(shots->text().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !shots->text().isEmpty(); }));
    EXPECT_FALSE(w->findChild<CLinkLabel*>(QStringLiteral("stackLabel"))->folderPath().isEmpty());
}

TEST_F(MainWindow, BusyAnimationStepsOneFrameAtATimeInEitherDirection)
{
    struct Case
    {
        int direction;
        std::vector<int> frames;
    };
    const Case cases[] = {{1, {1, 2, 3, 4, 0}}, {0, {4, 3, 2}}};
    for (const Case& c : cases) {
        CMainWindow* w = makeWindow();
        w->needStartAnimCogwheel(c.direction);
        std::vector<int> seen;
        int last = w->animationFrame();
        ASSERT_TRUE(waitUntil([&] {
            if (w->animationFrame() != last) {
                last = w->animationFrame();
                seen.push_back(last);
            }
            return seen.size() >= c.frames.size();
        }));
        EXPECT_EQ(seen, c.frames) << "direction " << c.direction;
        w->needStopAnimCogwheel();
        const int stopped = w->animationFrame();
        QTest::qWait(200);
        EXPECT_EQ(w->animationFrame(), stopped);
    }
}

TEST_F(MainWindow, GeometryStatePanelsAndPreviewChoiceSurviveTheNextConstruction)
{
    CMainWindow* first = makeWindow();
    first->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    first->setGeometry(140, 120, 1100, 700);
    ASSERT_TRUE(waitUntil([&] { return first->geometry().size() == QSize(1100, 700); }));
    first->form()->m_toolBar->hide();
    EXPECT_FALSE(first->form()->m_actToolBar->isChecked());
    first->toolPanel(toolpanels::ttFocusBracketing)->hide();
    first->toolPanel(toolpanels::ttContinuousShooting)->show();
    first->previewButton()->setCurrentAction(first->form()->m_actPreview);
    QList<int> sizes = first->form()->splitter->sizes();
    sizes[1] = 420;
    sizes[0] = first->form()->splitter->width() - 420 - first->form()->splitter->handleWidth();
    first->form()->splitter->setSizes(sizes);
    const QList<int> savedSizes = first->form()->splitter->sizes();
    const QRect savedGeometry = first->geometry();
    first->close();
    ASSERT_TRUE(waitUntil([&] { return !window; }));

    const QString ini = commonIniPath();
    EXPECT_NE(iniValue(ini, "General", "Geometry"), "<missing>");
    EXPECT_NE(iniValue(ini, "General", "State"), "<missing>");
    EXPECT_EQ(iniValue(ini, "General", "PreviewAction"), "Preview");
    EXPECT_EQ(iniValue(ini, "Panels", "State\\2"), "false");
    EXPECT_EQ(iniValue(ini, "Panels", "State\\7"), "true");
    EXPECT_EQ(iniValue(ini, "Panels", "State\\0"), "true");

    CMainWindow* second = makeWindow();
    second->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    EXPECT_TRUE(waitUntil([&] { return second->geometry() == savedGeometry; }))
        << second->geometry().x() << "," << second->geometry().y() << " " << second->width() << "x" << second->height();
    // The state comes back with the geometry: the tool bar stays hidden.
    EXPECT_FALSE(second->form()->m_toolBar->isVisible());
    EXPECT_FALSE(second->form()->m_actToolBar->isChecked());
    EXPECT_FALSE(second->toolPanel(toolpanels::ttFocusBracketing)->isVisible());
    EXPECT_TRUE(second->toolPanel(toolpanels::ttContinuousShooting)->isVisible());
    EXPECT_TRUE(second->toolPanel(toolpanels::ttCameraSettings)->isVisible());
    EXPECT_EQ(second->previewButton()->defaultAction(), second->form()->m_actPreview);
    EXPECT_EQ(second->form()->splitter->sizes(), savedSizes);

    // The View menu's entry brings the tool bar back.
    second->form()->m_actToolBar->trigger();
    EXPECT_TRUE(second->form()->m_toolBar->isVisible());
}

TEST_F(MainWindow, LanguageChangeTranslatesEveryTextAndKeepsTheWindowsChoices)
{
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->previewButton()->setCurrentAction(w->form()->m_actPreview);
    w->form()->m_toolBar->hide();
    w->toolPanel(toolpanels::ttFocusBracketing)->hide();

    MarkingTranslator marking;
    ScopedTranslator scoped(&marking);
    w->currentLanguageChanged();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    static const QRegularExpression key(QStringLiteral("\\b(CC|ALS)_\\w+"));
    static const QRegularExpression marks(QStringLiteral("«[^»]*»"));
    const auto raw = [&](QString text) { return text.remove(marks).contains(key); };
    for (QAction* action : w->findChildren<QAction*>()) {
        EXPECT_FALSE(raw(action->text())) << action->objectName().toStdString() << ": " << action->text().toStdString();
        EXPECT_FALSE(raw(action->toolTip())) << action->objectName().toStdString() << ": " << action->toolTip().toStdString();
    }
    // The shot counter's text is the controller's own, translated by the application.
    QStringList shown = rawKeys(w);
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [](const QString& t) { return t.startsWith(QStringLiteral("numShotsLabel")); }),
                shown.end());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();

    // Each of the actions with a shortcut shows its new tool tip with the shortcut once.
    struct Tip
    {
        QAction* action;
        const char* text;
        const char* keys;
    };
    const Tip tips[] = {
        {w->form()->m_actLiveView, "«ALS_LIVEVIEW»", "Ctrl+L"},
        {w->form()->m_actTakeShot, "«CC_GetImage_Caption»", "Ctrl+T"},
        {w->form()->m_actStopShooting, "«CC_StopStack_Caption»", "Ctrl+End"},
        {w->form()->m_actToggleVideoRec, "«CC_StartVideoRec»", "Ctrl+Shift+V"},
    };
    for (const Tip& tip : tips) {
        // The key names are the language's own too.
        const QString keys = QKeySequence(QString::fromLatin1(tip.keys)).toString(QKeySequence::NativeText);
        EXPECT_EQ(tip.action->toolTip(), QString::fromUtf8(tip.text) + QStringLiteral(" (") + keys + QStringLiteral(")"))
            << tip.action->objectName().toStdString();
    }
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("Quorvan Remote (ver. ")));
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("mluLabel"))->text(), QStringLiteral("<span>MLU</span>: «ALS_OFF»"));

    EXPECT_EQ(w->previewButton()->defaultAction(), w->form()->m_actPreview);
    EXPECT_FALSE(w->form()->m_toolBar->isVisible());
    EXPECT_FALSE(w->toolPanel(toolpanels::ttFocusBracketing)->isVisible());
    EXPECT_TRUE(w->toolPanel(toolpanels::ttCameraSettings)->isVisible());
    saveScreenshot(w, QStringLiteral("mainwindow_marked"));
}

TEST_F(MainWindow, StoredShortcutReplacesTheDefault)
{
    CSettings(false).setValue("Shortcuts/General/14", ZQVariant("Ctrl+Shift+K"));
    CMainWindow* w = makeWindow();
    EXPECT_EQ(w->form()->m_actStartShooting->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    EXPECT_EQ(w->form()->m_actLiveView->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_EQ(w->form()->m_actStopShooting->shortcut(), QKeySequence(QStringLiteral("Ctrl+End")));
    // Each tool tip carries its shortcut once, also after the texts were set again.
    w->retranslateStrings();
    const QString tip = w->form()->m_actTakeShot->toolTip();
    EXPECT_EQ(tip.count(QKeySequence(QStringLiteral("Ctrl+T")).toString(QKeySequence::NativeText)), 1) << tip.toStdString();
}

TEST_F(MainWindow, ProgressKeepsTheSystemAwakeOnce)
{
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* bar = w->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    w->needShowProgress(true);
    w->needShowProgress(true);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(w->sleepForbidden());
    w->needShowProgress(false);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(w->sleepForbidden());

    auto* card = w->findChild<QLabel*>(QStringLiteral("cardSpaceLabel"));
    w->memoryCardFreeSpaceChanged(2048);
    EXPECT_EQ(card->text(), QStringLiteral("2048 MB"));
    w->memoryCardFreeSpaceChanged(-1);
    EXPECT_TRUE(card->text().isEmpty());
}

// A dialog that a controller asks for inside the tick opens only after the tick, and each
// button runs exactly its own action.
TEST_F(MainWindow, DialogRequestsOpenAfterTheTickAndRunTheClickedButtonsAction)
{
    CMainWindow* w = makeWindow();
    std::vector<std::string> ran;
    CMessageShower::Dialog dialog;
    dialog.title = CString("Card");
    dialog.text = CString("<b>Format</b> the card?");
    dialog.type = CMessageShower::mtInfo;
    dialog.buttons.emplace_back(CString("Format"), CMessageShower::drAccept, [&] { ran.push_back("format"); });
    dialog.buttons.emplace_back(CString("Keep"), CMessageShower::drReject, [&] { ran.push_back("keep"); });

    for (const char* answer : {"Keep", "Format"}) {
        QString text;
        const size_t before = ran.size();
        ASSERT_TRUE(answerNextMessageBox(
            [&] {
                w->showDialog(dialog);
                // Nothing modal runs inside the call itself.
                EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
                EXPECT_EQ(ran.size(), before);
                waitUntil([&] { return ran.size() > before; });
            },
            QString::fromLatin1(answer), &text));
        EXPECT_EQ(text, QStringLiteral("<b>Format</b> the card?"));
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"keep", "format"}));
}

TEST_F(MainWindow, TextInputAnswersWithTheTextAndWhetherItWasCancelled)
{
    CMainWindow* w = makeWindow();
    struct Case
    {
        bool accept;
        const char* typed;
    };
    const Case cases[] = {{true, "Bench 2"}, {false, "Bench 3"}};
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, bool>> answers;
        QString shownDefault;
        // The dialog runs its own loop: a timer answers it from inside.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!input || !input->isVisible())
                return;
            poll.stop();
            shownDefault = input->textValue();
            input->setTextValue(QString::fromLatin1(c.typed));
            if (c.accept)
                input->accept();
            else
                input->reject();
        });
        poll.start();
        w->getInputString(CString("Stack"), CString("Name"), CString("Bench 1"),
                          [&](CString text, bool cancelled) { answers.emplace_back(text.toStdString(), cancelled); });
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(shownDefault, QStringLiteral("Bench 1"));
        EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{c.accept ? c.typed : "", !c.accept}}));
    }
}

TEST_F(MainWindow, PreviewsGoToNewFilesInTheUsersOwnFolder)
{
    TempDir cache;
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path()));
    CMainWindow* w = makeWindow();
    const QString folder = CMainWindow::previewFolder();
    EXPECT_TRUE(folder.startsWith(QString::fromStdString(cache.path())));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A name that is already taken (here a link to a file elsewhere) is never written through.
    const std::string victim = cache.write("victim.txt", "keep me");
    ASSERT_TRUE(QFile::link(QString::fromStdString(victim), folder + QStringLiteral("/preview_0.jpg")));

    struct Case
    {
        const char* extension;
        const char* expected; // file name, or null when the preview is dropped
    };
    // Only the picture and movie types of cameras: anything else would be opened by
    // whatever program the desktop keeps for it.
    const Case cases[] = {
        {"jpg", "preview_1.jpg"}, {"JPG", "preview_0.JPG"}, {"jpg", "preview_2.jpg"},
        {"../x", nullptr},        {"tiff12", nullptr},      {"", nullptr},
        {"jar", nullptr},         {"exe", nullptr},         {"msi", nullptr},
        {"html", nullptr},        {"sh", nullptr},          {"desktop", nullptr},
        {"NEF", "preview_0.NEF"}, {"cr3", "preview_0.cr3"}, {"mov", "preview_0.mov"},
        {"tiff", "preview_0.tiff"},
    };
    const CByteArray bytes("\xFF\xD8\xFF\xD9", 4);
    QStringList expected;
    for (const Case& c : cases) {
        w->previewImage(bytes, CString(c.extension));
        if (c.expected)
            expected << folder + QLatin1Char('/') + QString::fromLatin1(c.expected);
        EXPECT_EQ(w->previewFiles(), expected) << c.extension;
    }
    EXPECT_EQ(readFile(victim), "keep me");
    QFile first(expected.first());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("\xFF\xD8\xFF\xD9", 4));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
    w->previewImage(CByteArray(), CString("jpg"));
    EXPECT_EQ(w->previewFiles().size(), expected.size());

    delete window.data();
    if (previous.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", previous);
}

TEST_F(MainWindow, StopPromptIsMadeOncePausesEachTimeAndItsButtonsAnswer)
{
    CapturedLog log;
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->stopShootingButtonPressed();
    QMessageBox* prompt = w->stopPrompt();
    ASSERT_TRUE(prompt);
    w->stopShootingButtonPressed();
    EXPECT_EQ(w->stopPrompt(), prompt);
    EXPECT_EQ(w->findChildren<QMessageBox*>(QStringLiteral("stopPrompt")).size(), 1);
    EXPECT_EQ(log.count("CMainWindow::pauseShooting"), 2u);
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* button : prompt->buttons())
        if (prompt->buttonRole(button) == QMessageBox::AcceptRole)
            stop = button;
    ASSERT_TRUE(stop);
    stop->click();
    EXPECT_EQ(log.count("CMainWindow::stopShooting"), 1u);
    EXPECT_EQ(log.count("CMainWindow::resumeShooting"), 0u);
    w->stopShootingButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    for (QAbstractButton* button : prompt->buttons())
        if (prompt->buttonRole(button) == QMessageBox::RejectRole)
            button->click();
    EXPECT_EQ(log.count("CMainWindow::resumeShooting"), 1u);
    EXPECT_EQ(log.count("CMainWindow::stopShooting"), 1u);
}

// The user's camera (the PTP/IP test camera on loopback) is connected. While another camera
// program runs (as the live view's start does after the first pictures show), the window
// does not offer a shot or a stack that would be turned away: both actions are disabled.
// Once the runner is idle they are offered again, the take-shot shortcut typed on the X
// keyboard shoots, and the downloaded picture lands in the stack folder.
TEST_F(MainWindow, ShortcutTakesAShotThatLandsInTheStackFolder)
{
    PtpIpResponder camera;
    CMainWindow* w = nullptr;
    std::string folder;
    shownWithShootingCamera(camera, w, folder);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(jpegsIn(folder), 0u);
    saveScreenshot(w, QStringLiteral("mainwindow-camera"));
    QAction* shot = w->form()->m_actTakeShot;
    QAction* stack = w->form()->m_actStartShooting;
    ASSERT_TRUE(stack->isEnabled());

    const std::shared_ptr<CProgramCreator> creator = runtime->cameraNode->creator();
    ASSERT_TRUE(creator);
    const std::shared_ptr<CCameraProgram> busy = creator->createDefaultProgram();
    ASSERT_TRUE(busy);
    busy->setComment(CString("another program"));
    busy->pause(1000000);
    ASSERT_EQ(busy->execAsync(), 0);
    EXPECT_TRUE(waitUntil([&] { return !shot->isEnabled() && !stack->isEnabled(); }, 60000))
        << "while another program runs: shot " << shot->isEnabled() << ", stack " << stack->isEnabled();
    EXPECT_TRUE(runtime->cameraNode->runner()->isRunningProgram());
    busy->terminateGracefully();
    ASSERT_TRUE(waitUntil([&] { return shot->isEnabled() && stack->isEnabled(); }, 60000));
    EXPECT_EQ(camera.captured().size(), 0u);

    EXPECT_TRUE(firstShotFromShortcut(camera, w, folder));
    closeWithCamera(camera);
}

// Counts read right for one and for many in the program's English: the shot counter of the
// status bar, the stack label's picture count and the prompt at the end of a stack.
TEST_F(MainWindow, CountsReadRightForOneAndForMany)
{
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    ScopedTranslator installed(&translator);
    PtpIpResponder camera;
    CMainWindow* w = nullptr;
    std::string folder;
    shownWithShootingCamera(camera, w, folder);
    if (HasFatalFailure())
        return;
    QLabel* counter = w->findChild<QLabel*>(QStringLiteral("numShotsLabel"));
    auto* stackLabel = w->findChild<CLinkLabel*>(QStringLiteral("stackLabel"));
    ASSERT_TRUE(counter && stackLabel);
    struct Case
    {
        int count;
        const char* counterText;
        const char* pictures;
        const char* prompt;
    };
    const Case cases[] = {
        {1, "Stack: 1 shot", ": 1 image", " holds 1 picture. "},
        {2, "Stack: 2 shots", ": 2 images", " holds 2 pictures. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        runtime->cameraNode->stackInfo()->setNumShots(c.count, false);
        EXPECT_TRUE(waitUntil([&] { return counter->text() == QLatin1String(c.counterText); }, 60000))
            << counter->text().toStdString();
        // The shot just taken runs as a camera program; the next is offered once it ended.
        QAction* shot = w->form()->m_actTakeShot;
        ASSERT_TRUE(waitUntil([&] { return shot->isEnabled(); }, 60000));
        ASSERT_TRUE(xKeys(w, {QStringLiteral("ctrl+t")}));
        ASSERT_TRUE(waitUntil([&] { return jpegsIn(folder) == size_t(c.count); }, 60000));
        EXPECT_TRUE(waitUntil([&] { return stackLabel->text().trimmed().endsWith(QLatin1String(c.pictures)); }, 60000))
            << stackLabel->text().toStdString();
        QString prompt;
        EXPECT_TRUE(driveModalDialog<ZQMessageBox>([&] { w->finishedStackShooting(); },
                                                   [&](ZQMessageBox* box) {
                                                       prompt = box->text();
                                                       box->reject();
                                                   }));
        EXPECT_TRUE(prompt.contains(QLatin1String(c.prompt))) << prompt.toStdString();
    }
    saveScreenshot(w, QStringLiteral("mainwindow-counts"));
    closeWithCamera(camera);
}

// With a camera connected and live view off, nothing counts tick time between the camera's
// event polls: the window's tick timer drops to its slow beat, and the live-view host paints
// its resting window without an OpenGL view. It still reacts at once: the
// busy animation steps at the full pace, a shortcut takes a shot that lands in the stack
// folder, and a camera that goes away takes the shot command with it; after each the timer
// drops to the slow beat again.
TEST_F(MainWindow, AnIdleWindowBeatsSlowlyAndStillReactsToInputCameraAndAnimation)
{
    PtpIpResponder camera;
    CMainWindow* w = nullptr;
    std::string folder;
    shownWithShootingCamera(camera, w, folder);
    if (HasFatalFailure())
        return;
    const auto idle = [&] { return w->tickInterval() == CCntCore::kIdleBeatMs; };
    ASSERT_TRUE(waitUntil(idle, 60000)) << "beat " << w->tickInterval();
    // Live view off: the host paints the resting window itself, with no OpenGL view made.
    auto* host = dynamic_cast<CZqrWidget*>(w->liveViewHost());
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->view()) << "an OpenGL view for a window with live view off";

    // The animation: the full pace at once, a step per 50 ms of it, the slow beat after it.
    w->needStartAnimCogwheel(1);
    EXPECT_EQ(w->tickInterval(), CCntCore::kBeatMs);
    const int firstFrame = w->animationFrame();
    ASSERT_TRUE(waitUntil([&] { return w->animationFrame() == (firstFrame + 3) % 5; }, 20000));
    EXPECT_EQ(w->tickInterval(), CCntCore::kBeatMs);
    w->needStopAnimCogwheel();
    ASSERT_TRUE(waitUntil(idle, 60000)) << "beat " << w->tickInterval();

    // Input: the shortcut's shot.
    EXPECT_TRUE(firstShotFromShortcut(camera, w, folder));
    ASSERT_TRUE(waitUntil(idle, 60000)) << "beat " << w->tickInterval();

    // The camera's own news: the camera goes away, and the window no longer offers a shot.
    camera.stop();
    EXPECT_TRUE(waitUntil([&] { return !w->form()->m_actTakeShot->isEnabled(); }, 60000));
    closeWithCamera(camera);
}

// The camera's live view in the main window: with the PTP/IP test camera on loopback
// sending one real JPEG as its live-view frames, the live-view host's pixels, read back
// from the X server, are that picture at 1:1 in the host's middle, as djpeg decodes it,
// drawn by the OpenGL view the host made for them.
TEST_F(MainWindow, ShowsTheCamerasLiveViewInItsHost)
{
    if (!qrtest::JpegTools::available())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    constexpr int kWidth = 320, kHeight = 200;
    // Our decoder's fast inverse transform and djpeg's exact one differ by a few levels; a
    // wrong or misplaced picture differs by far more.
    constexpr int kTolerance = 10;
    qrtest::JpegTools tools;
    const std::vector<uint8_t> jpeg = tools.makeJpeg(kWidth, kHeight, 92, 0, true);
    const QImage picture = imageFromPpm(tools.decode(jpeg), kWidth, kHeight);
    ASSERT_FALSE(picture.isNull()) << "djpeg gave fewer pixels than the picture has";

    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    camera.setLiveViewFrame([&](uint32_t) {
        return qrtest::nikonNewFrame(qrtest::nikonWholeFrame(kWidth, kHeight), 384, jpeg);
    });
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    {
        CSettings ini(false);
        ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(true));
        // 1:1, so that the host's pixels are the picture's.
        ini.setValue("Preferences/General/LiveViewDisplay", ZQVariant(2));
    }
    ASSERT_TRUE(runtime->connectCamera(camera));
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QWidget* host = w->liveViewHost();
    ASSERT_TRUE(host);
    ASSERT_GE(host->width(), kWidth + 4);
    ASSERT_GE(host->height(), kHeight + 4);

    const auto largestDifference = [&](const QImage& shot, int left, int top) {
        int worst = 0;
        for (int y = 0; y < kHeight && worst <= kTolerance; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const QRgb a = shot.pixel(left + x, top + y);
                const QRgb b = picture.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        return worst;
    };
    QImage shot;
    const bool shown = waitUntil(
        [&] {
            const QPoint at = host->mapTo(w, QPoint(0, 0));
            shot = w->screen()->grabWindow(w->winId(), at.x(), at.y(), host->width(), host->height()).toImage();
            if (shot.width() != host->width() || shot.height() != host->height())
                return false;
            const int left = (shot.width() - kWidth) / 2, top = (shot.height() - kHeight) / 2;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (largestDifference(shot, left + dx, top + dy) <= kTolerance)
                        return true;
            return false;
        },
        60000);
    EXPECT_TRUE(shown) << "the camera's picture is not in the middle of the live-view host; frames sent "
                       << camera.liveViewFramesSent();
    // The frames are drawn by the host's OpenGL view, made for them.
    auto* glHost = dynamic_cast<CZqrWidget*>(host);
    ASSERT_TRUE(glHost);
    EXPECT_TRUE(glHost->view());
    saveScreenshot(w, QStringLiteral("mainwindow-liveview"));
    delete window.data();
    runtime->cameraNode.reset();
    camera.stop();
}

// Live view with the histogram panel shown, as the program starts: the live-view host's
// view draws each camera frame in its own window, and the histogram panel is repainted once
// for the frame's new histogram, never a second time in the same frame. Every swap of the
// view's window closes one frame in the log, with the panel's repaints since the last one.
TEST_F(MainWindow, EachLiveViewFrameRepaintsTheHistogramPanelOnce)
{
    if (!qrtest::JpegTools::available())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    qrtest::JpegTools tools;
    const std::vector<uint8_t> jpeg = tools.makeJpeg(320, 200, 92, 0, true);
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    camera.setLiveViewFrame(
        [&](uint32_t) { return qrtest::nikonNewFrame(qrtest::nikonWholeFrame(320, 200), 384, jpeg); });
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    CSettings(false).setValue("Preferences/General/StartLvOnStartup", ZQVariant(true));
    toolpanels::registerBuiltPanels();
    ASSERT_TRUE(runtime->connectCamera(camera));
    CMainWindow* w = makeWindow();
    w->updateInterface();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* host = dynamic_cast<CZqrWidget*>(w->liveViewHost());
    ASSERT_TRUE(host);
    CHistogram* panel = nullptr;
    for (QWidget* child : w->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<CHistogram*>(child))
            panel = found;
    ASSERT_TRUE(panel) << "the main window has no histogram panel";
    ASSERT_TRUE(waitUntil([&] { return host->view() && panel->isVisible(); }, 60000)) << "no live view or panel shown";

    struct PaintLog : QObject
    {
        QObject* panel = nullptr;
        int panelPaints = 0;
        // The panel's repaints in each frame of the view, one entry a swap.
        std::vector<int> frames;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && watched == panel)
                ++panelPaints;
            return false;
        }
    } log;
    log.panel = panel;
    panel->installEventFilter(&log);
    QObject::connect(host->view(), &CZqrGlView::frameSwapped, &log, [&log] {
        log.frames.push_back(std::exchange(log.panelPaints, 0));
    });
    // The start (the panel's switches enabled by the first histogram, the window's layout)
    // repaints the panel on its own; the frames after it are logged.
    ASSERT_TRUE(waitUntil([&] { return log.frames.size() >= 6; }, 60000)) << "frames sent " << camera.liveViewFramesSent();
    const size_t from = log.frames.size();
    ASSERT_TRUE(waitUntil([&] { return log.frames.size() >= from + 15; }, 120000))
        << "frames sent " << camera.liveViewFramesSent();
    size_t twice = 0, followed = 0;
    for (size_t i = from; i < log.frames.size(); ++i) {
        twice += log.frames[i] > 1 ? 1 : 0;
        followed += log.frames[i] > 0 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0u) << "of " << log.frames.size() - from << " frames, " << twice
                         << " repainted the panel more than once";
    EXPECT_GE(followed, 5u) << "the panel did not follow the frames";
    panel->removeEventFilter(&log);
    delete window.data();
    runtime->cameraNode.reset();
    camera.stop();
}

} // namespace
