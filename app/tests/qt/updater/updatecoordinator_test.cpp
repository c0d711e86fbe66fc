// The main window's side of updates: a requested check that finds nothing new says so; one
// that finds a newer release shows the dialog, whose Download and Update buttons (clicked
// for real) fetch the signed package and start the installer with an argument list, paths
// with blanks kept whole; a failing installer asks whether to open the download address;
// without an installer the download page opens (web addresses only) and the user is told.
#include "qt/updater/updatecoordinator.h"

#include "qt/cmainwindow.h"
#include "qt/updater/checkforupdatesdialog.h"
#include "qt/updater/updatesignature.h"

#include "ui_checkforupdatesdialog.h"

#include "core/csettings.h"

#include "support/apptest.h"
#include "support/steerfixture.h"
#include "support/updateserver.h"
#include "support/xinput.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using qrtest::UpdateServer;

namespace {

const char kSeed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

QPoint middle(QWidget* w)
{
    return QPoint(w->width() / 2, w->height() / 2);
}

// Catches the addresses the program hands to the desktop's browser.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    OpenedUrls()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    ~OpenedUrls() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    QStringList urls;

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

class UpdateInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        CMainWindow::m_bApplicationRestartRequested = false;
        owned = std::make_unique<QWidget>();
        window = owned.get();
        window->resize(400, 300);
        ASSERT_TRUE(showAndWait(window));
        updates = UpdateCoordinator::forWindow(window);
        ASSERT_TRUE(updates);
    }
    void TearDown() override
    {
        owned.reset();
        CMainWindow::m_bApplicationRestartRequested = false;
    }

    // An installer that writes each argument on a line of its own and exits with `status`.
    QString writeInstaller(int status)
    {
        const std::string folder = home.makeFolder("installer with blanks");
        const std::string out = home.file("arguments");
        const std::string script = folder + "/update_from_dmg.sh";
        home.write("installer with blanks/update_from_dmg.sh",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\nexit " + std::to_string(status) + "\n");
        QFile::setPermissions(QString::fromStdString(script),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return QString::fromStdString(script);
    }
    QStringList installerArguments() const
    {
        return QString::fromStdString(readFile(home.file("arguments"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString package()
    {
        home.makeFolder("package folder");
        return QString::fromStdString(home.write("package folder/Quorvan Update.dmg", "package"));
    }

    PrivateSettings settings;
    TempDir home;
    std::unique_ptr<QWidget> owned;
    QWidget* window = nullptr;
    UpdateCoordinator* updates = nullptr;
};

} // namespace

TEST_F(UpdateInstall, InstallerRunsWithAnArgumentListAndItsOutcomeDecides)
{
    EXPECT_EQ(UpdateCoordinator::forWindow(window), updates) << "one per window";
    struct Case
    {
        const char* what;
        int status;
        const char* answer;     // the question box's button; null: no box
        bool restart;
    };
    const Case cases[] = {
        {"a failing installer asks, No keeps the program", 3, "No", false},
        {"a failing installer asks, Yes opens the download address", 3, "Yes", false},
        {"success closes the window for the restart", 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedUrls opened;
        ASSERT_TRUE(showAndWait(window));
        updates->setInstallerScript(writeInstaller(c.status));
        updates->dialog()->updateAvailable(QStringLiteral("https://example.org/qr.pkg"), QString(), {});
        updates->dialog()->hide();
        const QString path = package();
        QSignalSpy ended(updates, &UpdateCoordinator::installFinished);
        QString text;
        if (c.answer) {
            EXPECT_TRUE(answerNextMessageBox(
                [&] { EXPECT_TRUE(triggerAndWaitForMessageBox([&] { updates->onUpdateRequested(path); })); },
                QString::fromLatin1(c.answer), &text));
            EXPECT_EQ(text, QStringLiteral("CC_Update_Failure_Question"));
        } else {
            updates->onUpdateRequested(path);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 60000));
        }
        ASSERT_EQ(ended.size(), 1);
        EXPECT_EQ(ended.first().first().toBool(), c.status == 0);
        EXPECT_EQ(installerArguments(),
                  (QStringList{path, QStringLiteral("QuorvanRemoteUpdate"), updates->installTarget()}));
        EXPECT_EQ(CMainWindow::m_bApplicationRestartRequested, c.restart);
        EXPECT_EQ(window->isVisible(), !c.restart);
        EXPECT_EQ(opened.urls, QString::fromLatin1(c.answer ? c.answer : "") == QLatin1String("Yes")
                                   ? QStringList{QStringLiteral("https://example.org/qr.pkg")}
                                   : QStringList{});
        EXPECT_FALSE(updates->isInstalling());
    }
}

TEST_F(UpdateInstall, WithoutAnInstallerTheDownloadPageOpensAndTheUserIsTold)
{
    struct Case
    {
        const char* what;
        const char* page; // null: the built-in default
        QStringList opened;
    };
    const Case cases[] = {
        {"the built-in page", nullptr, {QString::fromLatin1(UpdateCoordinator::kDefaultDownloadPage)}},
        {"a page from the settings", "https://mirror.example.org/get", {QStringLiteral("https://mirror.example.org/get")}},
        {"anything but a web page is not opened", "file:///etc/passwd", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.page)
            CSettings(false).setValue("Preferences/Internal/UpdateDownloadPage", ZQVariant(c.page));
        OpenedUrls opened;
        updates->setInstallerScript(QString::fromStdString(home.file("no-installer-here.sh")));
        QString text;
        EXPECT_TRUE(answerNextMessageBox([&] { updates->onUpdateRequested(package()); }, QStringLiteral("OK"), &text));
        EXPECT_EQ(text, QStringLiteral("CC_Update_Install_Not_Possible"));
        EXPECT_EQ(opened.urls, c.opened);
        EXPECT_FALSE(CMainWindow::m_bApplicationRestartRequested);
    }
}

// The whole way with real clicks: a requested check, the changelog, Download, Update.
TEST_F(UpdateInstall, RequestedCheckDownloadAndInstallWithRealClicks)
{
    UpdateServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << why;
    CSettings(false).setValue("Preferences/Internal/UpdatePublicKey",
                              ZQVariant(UpdateServer::publicKey(kSeed).toStdString().c_str()));
    server.put(QStringLiteral("current.xml"),
               QByteArray("<changelog><entry version=\"0.0.1\" platform=\"linux\" update_url=\"https://x/\"/></changelog>"));
    server.put(QStringLiteral("newer.xml"),
               QStringLiteral("<changelog><entry version=\"200.0.0\" platform=\"linux\" update_url=\"%1\" "
                              "date=\"2026-12-14\"/><entry>Everything is better</entry></changelog>")
                   .arg(server.url(QStringLiteral("qr-200.pkg")))
                   .toUtf8());
    server.put(QStringLiteral("qr-200.pkg"), QByteArray(200 * 1024, 'p'));
    ASSERT_TRUE(server.sign(QStringLiteral("qr-200.pkg"), kSeed));

    // Up to date: the user is told so, once.
    CSettings(false).setValue("Preferences/Internal/UpdateUrl", ZQVariant(server.url(QStringLiteral("current.xml")).toStdString().c_str()));
    QString text;
    EXPECT_TRUE(answerNextMessageBox(
        [&] { EXPECT_TRUE(triggerAndWaitForMessageBox([&] { updates->updateCheckRequested(); })); },
        QStringLiteral("OK"), &text));
    EXPECT_EQ(text, QStringLiteral("CheckForUpdates.Your_version_is_up_to_date"));

    // A newer release: the dialog shows its changelog.
    CSettings(false).setValue("Preferences/Internal/UpdateUrl", ZQVariant(server.url(QStringLiteral("newer.xml")).toStdString().c_str()));
    CheckForUpdatesDialog* dialog = updates->dialog();
    Ui_checkForUpdatesDialog* ui = dialog->form();
    updates->updateCheckRequested();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible() && ui->downloadButton->isVisible(); }, 60000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(ui->changeLog->toPlainText().contains(QStringLiteral("Everything is better")));
    ASSERT_TRUE(xClick(ui->downloadButton, middle(ui->downloadButton)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->updateButton->isVisible(); }, 60000))
        << ui->downloadingLabel->text().toStdString();
    EXPECT_EQ(ui->downloadingLabel->text(), QStringLiteral("CC_AutoUpdate_Confirmation_Prompt"));
    EXPECT_EQ(QFileInfo(dialog->updatePath()).fileName(), QStringLiteral("QuorvanUpdate.dmg"));
    saveScreenshot(dialog, QStringLiteral("checkforupdates-downloaded"));

    updates->setInstallerScript(writeInstaller(0));
    QSignalSpy ended(updates, &UpdateCoordinator::installFinished);
    ASSERT_TRUE(xClick(ui->updateButton, middle(ui->updateButton)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 60000));
    EXPECT_TRUE(ended.first().first().toBool());
    EXPECT_FALSE(dialog->isVisible());
    const QStringList arguments = installerArguments();
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments[0], dialog->updatePath());
    EXPECT_TRUE(CMainWindow::m_bApplicationRestartRequested);
}

#include "updatecoordinator_test.moc"
