// Program entry: answers --help and --version on the command line, otherwise runs the whole
// program: the application object, the log, the translations, the core runtime, the main
// window with the root controller set and the event loop, then the shutdown in reverse.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "bugreporttool/bugreportprompt.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/baseversion.h"
#include "core/capplicationremote.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "font/database/cfontdatabase.h"
#include "galleryversion.h"
#include "qr_buildid.h"
#include "qr_version.h"
#include "qt/cmainwindow.h"
#include "qt/cquitonsignals.h"
#include "qt/shellhooks.h"
#include "qt/startup.h"
#include "qt/tools/toolregistry.h"
#include "utilities/ctranslatorqt.h"
#include "utilities/steerversion.h"
#include "zqguiversion.h"
#include "zqiversion.h"
#include "zqwidgets.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [--help | --version]\n"
                 "\n"
                 "Without options, starts the program and opens its main window.\n"
                 "\n"
                 "  --help     show this help and exit\n"
                 "  --version  show the version and check that the libraries loaded belong to\n"
                 "             this build, by the build identifier each carries (exits with 1\n"
                 "             when one does not)\n",
                 QR_PRODUCT_NAME);
}

// The command line: --help and --version are answered here, and anything unknown is
// refused with the usage. Returns the exit code when the program ends here, nothing when
// it goes on to run.
std::optional<int> handleCommandLine(int argc, char** argv, bool* showVersion)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            *showVersion = true;
            continue;
        }
        std::fprintf(stderr, "%s: unknown option: %s\n", QR_PRODUCT_NAME, arg);
        printUsage(stderr);
        return 2;
    }
    return std::nullopt;
}

int printVersion()
{
    std::printf("%s %s\n", QR_PRODUCT_NAME, QR_VERSION_STRING);
    // The version alone does not tell two builds of one version apart; the build identifier does.
    struct Loaded {
        const char* name;
        const char* version;
        const char* buildId;
    };
    const Loaded libs[] = {
        {"libbase", base::libraryVersion(), base::libraryBuildId()},
        {"libzqi", zqi::libraryVersion(), zqi::libraryBuildId()},
        {"libzqr", steer::cameraCoreVersion(), steer::cameraCoreBuildId()},
        {"libzqgui", zqgui::libraryVersion(), zqgui::libraryBuildId()},
        {"libgallery", gallery::libraryVersion(), gallery::libraryBuildId()},
        {"libsteer", steer::libraryVersion(), steer::libraryBuildId()},
    };
    int rc = 0;
    for (const Loaded& lib : libs) {
        if (std::strcmp(lib.version, QR_VERSION_STRING) != 0) {
            std::fprintf(stderr, "%s is version %s, expected %s\n", lib.name, lib.version, QR_VERSION_STRING);
            rc = 1;
        } else if (std::strcmp(lib.buildId, QR_BUILD_ID) != 0) {
            std::fprintf(stderr, "%s is from another build (build %s, expected %s)\n", lib.name, lib.buildId,
                         QR_BUILD_ID);
            rc = 1;
        }
    }
    return rc;
}

// Logs a standard exception on its way out of the program and lets it go on.
template <class F>
auto logged(F&& stage) -> decltype(stage())
{
    try {
        return stage();
    } catch (const std::exception& e) {
        Logger() << "std::exception caught:" << e.what();
        throw;
    }
}

// 1-2: the widget library and the names of the files it attaches to bug reports.
void setUpWidgetLibrary()
{
    zqwidgets::init();
    zqwidgets::setLogFileName(QString::fromLatin1(startup::kLogFileName));
    zqwidgets::setPrevLogFileName(QString::fromLatin1(startup::kPrevLogFileName));
    zqwidgets::setIniFileName(QString::fromLatin1(startup::kIniFileName));
}

// 3: a second start hands over to the running instance before it touches any file (the
// running instance's log above all) and ends, saying so; a running instance of another
// environment (the mocked USB bus, other settings) declines, and the start says what to do
// instead. Returns the exit code when this start ends here.
std::optional<int> handOverToRunningInstance(QApplication& app)
{
    switch (shellhooks::wakeRunningInstance(app, startup::wakeUpMessage(), startup::kWakeUpTimeoutMs)) {
    case shellhooks::Handover::TookOver:
        std::printf("%s\n", startup::consoleText("CC_Second_Start_Brought_To_Front").toLocal8Bit().constData());
        return 0;
    case shellhooks::Handover::Declined:
        std::fprintf(stderr, "%s\n", startup::consoleText("CC_Second_Start_Other_Environment").toLocal8Bit().constData());
        return 1;
    case shellhooks::Handover::None:
        break;
    }
    shellhooks::setWakeUpAcceptor(app, &startup::takesOver);
    return std::nullopt;
}

// 4-6: names, the properties the settings read their file name from, the exit marker.
void nameApplication(QApplication& app)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvan"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("https://www.quorvan.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvan Remote"));
    app.setProperty("LogFileName", QString::fromLatin1(startup::kLogFileName));
    app.setProperty("LogFilePrev", QString::fromLatin1(startup::kPrevLogFileName));
    app.setProperty("LogFileSend", QString::fromLatin1(startup::kSendLogFileName));
    app.setProperty("IniFileName", QString::fromLatin1(startup::kIniFileName));
    BugreportPrompt::setNormalExitMarkerString(QString::fromLatin1(startup::kNormalExitMarker));
}

// 8-10: the log and Qt's messages in it. A copy of the program may run on another
// display: this copy's log is its own.
void openLog(QApplication& app, const QString& common, const startup::RunSlot& runSlot)
{
    zqwidgets::setLogFileName(runSlot.logFileName());
    zqwidgets::setPrevLogFileName(runSlot.prevLogFileName());
    app.setProperty("LogFileName", runSlot.logFileName());
    app.setProperty("LogFilePrev", runSlot.prevLogFileName());
    startup::rotateLog(common, runSlot.logFileName(), runSlot.prevLogFileName());
    Logger::init();
    Logger::openFile(zqwidgets::toCString(common + runSlot.logFileName()), true);
    startup::installMessageHandler();
}

// 11-15: translations and the language.
std::unique_ptr<CTranslatorQt> setUpLanguage()
{
    cApp()->setTranslationsFolderPath(zqwidgets::toCString(startup::translationsDir()));
    const CString language =
        CSettings(false).value("Language", ZQVariant(CApplication::defaultLanguageId())).toString();
    if (!cApp()->setCurrentLanguage(language))
        triggerAssertion("cApp.setCurrentLanguage(currentLanguage)", QR_ASSERT_FUNCTION, "qt/main",
                         __LINE__);
    qDebug() << "Language:" << zqwidgets::toQString(cApp()->currentLanguage());
    auto translator = std::make_unique<CTranslatorQt>();
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

// The live view and the GUI toolkit draw with OpenGL: without it the program says so and
// ends before it starts anything. The check runs in a child process started earlier.
bool openGlOrSayWhy(startup::OpenGlCheck& check)
{
    QString why;
    if (check.available(&why))
        return true;
    const QString text =
        QObject::tr("Quorvan Remote needs OpenGL 2.0 or later to show its windows, and none is available here: %1.")
            .arg(why);
    std::fprintf(stderr, "%s: %s\n", QR_PRODUCT_NAME, text.toLocal8Bit().constData());
    Logger() << text;
    QMessageBox::critical(nullptr, QStringLiteral("Quorvan Remote"), text);
    return false;
}

// 20-24: the main window with the root controller set, and the event loop. Returns the
// loop's exit code once the window is closed and deleted.
int runMainWindow(QApplication& app, CCntCore& core)
{
    toolpanels::registerBuiltPanels();
    QPointer<CMainWindow> window = new CMainWindow(nullptr);
    {
        const std::shared_ptr<CControllersRemote> controllers =
            std::dynamic_pointer_cast<CControllersRemote>(core.createControllers(nullptr, CCntCore::ctRemote));
        window->setControllers(controllers);
    }
    window->updateInterface();
    window->activateWindow();
    shellhooks::setActivationWindow(app, window);
    // A logout, `kill` or Ctrl+C in a terminal ends the program as Quit does: the window
    // asks about kept pictures and saves its settings when it closes.
    const CQuitOnSignals quitOnSignals([&window] {
        if (window && window->isVisible() && !window->close())
            return;
        QCoreApplication::quit();
    });
    // Pictures an earlier run could not save are offered once the window is up.
    QTimer::singleShot(0, window, [&window] {
        if (window)
            window->offerKeptPictures();
    });
    const int exitCode = QApplication::exec();
    startup::keepGlDriversMapped();
    shellhooks::setActivationWindow(app, nullptr);
    // Quitting from the menu ends the loop with the window still open: it is closed now, so
    // its settings are saved as on any other way out, and it is deleted before the
    // controllers go.
    if (window && window->isVisible())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return exitCode;
}

// 25-27: the core stops, pumping events meanwhile.
void stopCore(CCntCore& core)
{
    core.setCallbackProcessEvents(CCallback<>(std::function<void()>(startup::processEventsCallback)));
    core.deinit();
    QCoreApplication::processEvents();
    while (core.initialized())
        QCoreApplication::processEvents();
}

// 28: an installed update asked for a restart.
void restartIfRequested(QApplication& app)
{
    if (!CMainWindow::applicationRestartRequested())
        return;
    Logger() << "Application restart requested";
    shellhooks::setSingleApplicationModeEnabled(app, false);
    const QString bundle = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../../")).absolutePath();
    Logger() << "Starting" << bundle;
    QDesktopServices::openUrl(QUrl::fromLocalFile(bundle));
}

} // namespace

int remote_main(int argc, char** argv)
{
    setUpWidgetLibrary();
    // The widget windows are plain raster windows: otherwise Qt gives every top-level
    // window an OpenGL-capable visual, and choosing one loads the OpenGL driver. OpenGL
    // draws only in the views made for it, windows of their own.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    std::unique_ptr<QApplication> app = shellhooks::createApplication(argc, argv);
    if (const std::optional<int> handedOver = handOverToRunningInstance(*app))
        return *handedOver;
    nameApplication(*app);
    // Answered while the log and the translations are set up.
    startup::OpenGlCheck openGlCheck;
    openGlCheck.start();

    // 7: the application object.
    auto application = std::make_unique<CApplicationRemote>();
    const QString common = zqwidgets::commonFolder();
    const startup::RunSlot runSlot(common);
    openLog(*app, common, runSlot);

    int exitCode = 0;
    std::unique_ptr<CTranslatorQt> translator;
    logged([&] {
        translator = setUpLanguage();
        if (!openGlOrSayWhy(openGlCheck)) {
            exitCode = 1;
            return;
        }
        // The fallback fonts are set up before any text is drawn, so a Chinese or Japanese
        // caption shows in every window.
        CFontDatabase::ensureSpecialFonts();

        // 16: after a run that did not end normally.
        if (CMainWindow::shouldPromptBugreport()) {
            Logger() << "Showing post-crash bugreport prompt";
            QMessageBox::information(nullptr, QObject::tr("CC_Bugreport_Prompt_Title"),
                                     QObject::tr("CC_MacOS_Crash_Bugreporting_Intructions"), QMessageBox::Ok);
        }

        // 17-19: the core runtime, started; the cache emptied.
        std::shared_ptr<CCntCore> core = CCntCore::create();
        core->init();
        // The cache is shared: a copy running on another display may be using it.
        if (runSlot.alone())
            startup::emptyCacheFolder(common);

        exitCode = runMainWindow(*app, *core);
        stopCore(*core);
        restartIfRequested(*app);
        core.reset();
    });

    // 30-32: the marker that tells the next start this run ended normally, then the rest in
    // reverse order of creation.
    Logger() << startup::kNormalExitMarker;
    qInstallMessageHandler(nullptr);
    Logger::deinit();
    application->deinit();
    translator.reset();
    application.reset();
    app.reset();
    return exitCode;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], startup::kOpenGlCheckArgument) == 0)
        return startup::runOpenGlCheck(argc, argv);
    bool showVersion = false;
    if (const std::optional<int> rc = handleCommandLine(argc, argv, &showVersion))
        return *rc;
    if (showVersion)
        return printVersion();
    return remote_main(argc, argv);
}
