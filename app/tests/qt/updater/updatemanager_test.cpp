// Update checks and downloads against a local HTTPS server with a self-signed certificate
// that the test trusts: the changelog's newer releases for this platform; packages accepted
// only with a good Ed25519 signature (tampered, unsigned, truncated and wrongly signed ones
// refused, with nothing left behind); a stalling server that never holds up the GUI's tick;
// and the dialog's views, progress and speed.
#include "qt/updater/checkforupdatesdialog.h"
#include "qt/updater/updatemanager.h"
#include "qt/updater/updatesignature.h"

#include "ui_checkforupdatesdialog.h"

#include "core/csettings.h"

#include "support/apptest.h"
#include "support/steerfixture.h"
#include "support/updateserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using qrtest::UpdateServer;

namespace {

const char kSeed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char kOtherSeed[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

struct RecordingListener : UpdateAvailableListener, UpdateDownloadListener
{
    void updateAvailable(const QString& u, const QString& h, const QList<QPair<QString, QStringList>>& r) override
    {
        ++answers;
        url = u;
        hash = h;
        releases = r;
    }
    void downloadProgress(qint64 received, qint64 total) override { progress.append(qMakePair(received, total)); }
    void downloadFinished(const QString& p) override
    {
        ++finished;
        path = p;
    }
    int answers = 0;
    QString url;
    QString hash;
    UpdateManager::Releases releases;
    QList<QPair<qint64, qint64>> progress;
    int finished = 0;
    QString path;
};

// Every file and folder that a download left in the temporary folder.
QStringList leftovers()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("QuorvanUpdate*")}, QDir::AllEntries | QDir::Hidden);
}

class Updates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        // Downloads go to a temporary folder of this test's own, so what they leave shows
        // whatever other tests run beside it.
        previousTmp = qgetenv("TMPDIR");
        hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp.path()));
        std::string why;
        if (!server.start(&why))
            GTEST_SKIP() << why;
    }

    void TearDown() override
    {
        if (hadTmp)
            qputenv("TMPDIR", previousTmp);
        else
            qunsetenv("TMPDIR");
    }

    // Runs a check of `name` on the server as version 3.9.7 and waits for it to end.
    void check(RecordingListener& listener, const QString& name, const unsigned char* version = kVersion)
    {
        manager.checkForUpdates(&listener, server.url(name), version);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isChecking(); }, 60000));
        QCoreApplication::processEvents();
    }

    // Downloads `name` and waits for its end; the path the listener was given.
    QString download(RecordingListener& listener, const QString& url)
    {
        manager.download(url, &listener);
        EXPECT_TRUE(QTest::qWaitFor([&] { return listener.finished > 0; }, 60000));
        return listener.path;
    }

    static constexpr unsigned char kVersion[3] = {3, 9, 7};
    TempDir tmp;
    QByteArray previousTmp;
    bool hadTmp = false;
    PrivateSettings settings;
    UpdateServer server;
    UpdateManager manager;
};

QString changelog(const QString& entries)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<changelog>\n%1</changelog>\n").arg(entries);
}

} // namespace

TEST_F(Updates, ChangelogListsTheNewerReleasesOfThisPlatform)
{
    struct Case
    {
        const char* what;
        QString body;
        unsigned char version[3];
        QString url; // null: up to date
        QStringList titles;
        QList<QStringList> lines;
    };
    const QString newestFirst = changelog(QStringLiteral(
        "<entry version=\"3.10.0\" platform=\"linux\" update_url=\"https://example.org/qr-3.10.0.pkg\" "
        "update_hash=\"ab12\" date=\"2026-12-14\" suffix=\"beta\"/>\n"
        "<entry>Faster  live view\n</entry>\n"
        "<entry platform=\"win\">Only on the other system</entry>\n"
        "<entry platform=\"linux,win\">Both systems\nsecond line</entry>\n"
        "<entry version=\"3.10.0\" platform=\"win\" update_url=\"https://example.org/win.exe\"/>\n"
        "<entry platform=\"win\">Windows line after a Windows release</entry>\n"
        "<entry version=\"3.9.7\" platform=\"linux\" update_url=\"https://example.org/old.pkg\"/>\n"
        "<entry>An old line that is never read</entry>\n"));
    const Case cases[] = {
        {"one newer release with its lines, lines of other platforms left out", newestFirst, {3, 9, 7},
         QStringLiteral("https://example.org/qr-3.10.0.pkg"), {QStringLiteral("3.10.0 beta (Mon Dec 14 2026)")},
         {{QStringLiteral("Faster  live view\n"), QStringLiteral("Both systems\nsecond line")}}},
        {"the same release read by itself is up to date", newestFirst, {3, 10, 0}, QString(), {}, {}},
        {"two newer releases: the address of the newest, both listed newest first",
         changelog(QStringLiteral(
             "<entry version=\"4.0.1\" platform=\"linux\" update_url=\"https://example.org/4.0.1.pkg\" date=\"bad\"/>\n"
             "<entry>Fix</entry>\n"
             "<entry version=\"4.0.0\" platform=\"linux\" update_url=\"https://example.org/4.0.0.pkg\" date=\"2026-01-02\"/>\n"
             "<entry>New</entry>\n")),
         {3, 9, 7}, QStringLiteral("https://example.org/4.0.1.pkg"),
         {QStringLiteral("4.0.1  ()"), QStringLiteral("4.0.0  (Fri Jan 2 2026)")}, {{QStringLiteral("Fix")}, {QStringLiteral("New")}}},
        {"version texts of two or four parts or with a non-number are skipped",
         changelog(QStringLiteral(
             "<entry version=\"5.0\" platform=\"linux\" update_url=\"https://example.org/a\"/>\n"
             "<entry version=\"5.0.0.1\" platform=\"linux\" update_url=\"https://example.org/b\"/>\n"
             "<entry version=\"5.x.0\" platform=\"linux\" update_url=\"https://example.org/c\"/>\n"
             "<entry version=\"5.-1.0\" platform=\"linux\" update_url=\"https://example.org/d\"/>\n"
             "<entry version=\"3.9.8\" platform=\"linux\" update_url=\"https://example.org/e\"/>\n"
             "<entry>Patch</entry>\n")),
         {3, 9, 7}, QStringLiteral("https://example.org/e"), {QStringLiteral("3.9.8  ()")}, {{QStringLiteral("Patch")}}},
        {"a last newer release without lines is offered but not listed",
         changelog(QStringLiteral("<entry version=\"3.9.9\" platform=\"linux\" update_url=\"https://example.org/f\"/>\n")),
         {3, 9, 7}, QStringLiteral("https://example.org/f"), {}, {}},
        {"a release for the other system only is not offered",
         changelog(QStringLiteral("<entry version=\"9.0.0\" platform=\"mac\" update_url=\"https://example.org/g\"/>\n"
                                  "<entry>Mac only</entry>\n")),
         {3, 9, 7}, QString(), {}, {}},
        {"parts are packed modulo 255: 255 counts as 0",
         changelog(QStringLiteral("<entry version=\"3.9.255\" platform=\"linux\" update_url=\"https://example.org/h\"/>\n"
                                  "<entry>x</entry>\n")),
         {3, 9, 7}, QString(), {}, {}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("changelog%1.xml").arg(++k);
        server.put(name, c.body.toUtf8());
        RecordingListener listener;
        check(listener, name, c.version);
        ASSERT_EQ(listener.answers, 1);
        EXPECT_EQ(listener.url, c.url);
        EXPECT_EQ(listener.url.isNull(), c.url.isNull());
        QStringList titles;
        QList<QStringList> lines;
        for (const auto& release : listener.releases) {
            titles << release.first;
            lines << release.second;
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(lines, c.lines);
    }
    RecordingListener first;
    check(first, QStringLiteral("changelog1.xml"));
    EXPECT_EQ(first.hash, QStringLiteral("ab12"));
}

TEST_F(Updates, FailedChecksLeaveTheListenerUntoldAndOnlyAnswersStampTheTime)
{
    struct Case
    {
        const char* what;
        QString url;
        bool stamped;
    };
    server.put(QStringLiteral("broken.xml"), QByteArray("<changelog><entry"));
    server.put(QStringLiteral("other.xml"), QByteArray("<releases><entry version=\"9.9.9\" platform=\"linux\"/></releases>"));
    server.put(QStringLiteral("huge.xml"), QByteArray(int(UpdateManager::kMaxChangelogBytes) + 100, ' '));
    const Case cases[] = {
        {"not found", server.url(QStringLiteral("missing.xml")), false},
        {"plain http is refused without a request", server.url(QStringLiteral("other.xml")).replace(0, 5, QStringLiteral("http")), false},
        {"an answer beyond its bound", server.url(QStringLiteral("huge.xml")), false},
        {"ill-formed XML", server.url(QStringLiteral("broken.xml")), true},
        {"another root element", server.url(QStringLiteral("other.xml")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSettings(false).setValue("Preferences/Internal/LastUpdateCheckTimeStamp", ZQVariant(int64_t(0)));
        RecordingListener listener;
        manager.checkForUpdates(&listener, c.url, kVersion);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isChecking(); }, 60000));
        QCoreApplication::processEvents();
        EXPECT_EQ(listener.answers, 0);
        const int64_t stamp = CSettings(false).value("Preferences/Internal/LastUpdateCheckTimeStamp", ZQVariant(int64_t(0))).toInt64();
        EXPECT_EQ(stamp != 0, c.stamped);
        manager.forgetListener(&listener);
    }
}

TEST_F(Updates, OnlyAPackageWithAGoodSignatureIsHandedOn)
{
    QByteArray package(300 * 1024, '\0');
    for (int i = 0; i < package.size(); ++i)
        package[i] = char((i * 7919) >> 3);
    QByteArray tampered = package;
    tampered[12345] = char(tampered[12345] ^ 0x01);
    server.put(QStringLiteral("good.pkg"), package);
    ASSERT_TRUE(server.sign(QStringLiteral("good.pkg"), kSeed));
    server.put(QStringLiteral("tampered.pkg"), tampered);
    server.putSignatureOf(QStringLiteral("tampered.pkg"), QStringLiteral("good.pkg"));
    server.put(QStringLiteral("unsigned.pkg"), package);
    server.put(QStringLiteral("other-key.pkg"), package);
    ASSERT_TRUE(server.sign(QStringLiteral("other-key.pkg"), kOtherSeed));
    server.put(QStringLiteral("short-signature.pkg"), package);
    server.put(QStringLiteral("short-signature.pkg.sig"), server.file(QStringLiteral("good.pkg.sig")).left(63));
    server.put(QStringLiteral("long-signature.pkg"), package);
    server.put(QStringLiteral("long-signature.pkg.sig"), server.file(QStringLiteral("good.pkg.sig")) + "\n");
    server.put(QStringLiteral("empty.pkg"), QByteArray());
    ASSERT_TRUE(server.sign(QStringLiteral("empty.pkg"), kSeed));
    const QByteArray key = updatesignature::publicKeyFromText(UpdateServer::publicKey(kSeed));
    ASSERT_EQ(key.size(), 32);
    manager.setPublicKey(key);

    struct Case
    {
        const char* what;
        QString url;
        QByteArray expected; // null: refused
    };
    const Case cases[] = {
        {"signed with the trusted key", server.url(QStringLiteral("good.pkg")), package},
        {"an empty package, signed", server.url(QStringLiteral("empty.pkg")), QByteArray("")},
        {"one bit changed", server.url(QStringLiteral("tampered.pkg")), QByteArray()},
        {"no signature", server.url(QStringLiteral("unsigned.pkg")), QByteArray()},
        {"signed with another key", server.url(QStringLiteral("other-key.pkg")), QByteArray()},
        {"a signature one byte short", server.url(QStringLiteral("short-signature.pkg")), QByteArray()},
        {"a signature one byte long", server.url(QStringLiteral("long-signature.pkg")), QByteArray()},
        {"cut off halfway", server.url(QStringLiteral("truncated/good.pkg")), QByteArray()},
        {"over plain http", server.url(QStringLiteral("good.pkg")).replace(0, 5, QStringLiteral("http")), QByteArray()},
        {"not found", server.url(QStringLiteral("missing.pkg")), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingListener listener;
        const QString path = download(listener, c.url);
        EXPECT_EQ(listener.finished, 1);
        EXPECT_FALSE(manager.isDownloading());
        if (c.expected.isNull()) {
            EXPECT_TRUE(path.isEmpty()) << path.toStdString();
            EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
            continue;
        }
        ASSERT_FALSE(path.isEmpty());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.expected);
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "a private folder";
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromLatin1(UpdateManager::kPackageName));
        if (!c.expected.isEmpty()) {
            ASSERT_FALSE(listener.progress.isEmpty());
            EXPECT_EQ(listener.progress.last().first, c.expected.size());
        }
    }
    // The built-in key refuses what the test's key signed.
    UpdateManager builtIn;
    builtIn.setPublicKey(updatesignature::publicKeyFromText(QString::fromLatin1(updatesignature::kBuiltInPublicKey)));
    RecordingListener listener;
    builtIn.download(server.url(QStringLiteral("good.pkg")), &listener);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.finished > 0; }, 60000));
    EXPECT_TRUE(listener.path.isEmpty());
}

TEST_F(Updates, ASecondDownloadWhileOneRunsIsIgnoredAndNothingOutlivesTheManager)
{
    server.put(QStringLiteral("good.pkg"), QByteArray(64 * 1024, 'q'));
    ASSERT_TRUE(server.sign(QStringLiteral("good.pkg"), kSeed));
    {
        UpdateManager local;
        local.setPublicKey(updatesignature::publicKeyFromText(UpdateServer::publicKey(kSeed)));
        RecordingListener first;
        RecordingListener second;
        local.download(server.url(QStringLiteral("good.pkg")), &first);
        local.download(server.url(QStringLiteral("good.pkg")), &second);
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.finished > 0; }, 60000));
        EXPECT_FALSE(first.path.isEmpty());
        EXPECT_EQ(second.finished, 0);
        EXPECT_FALSE(leftovers().isEmpty());
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

// A server that takes the requests and never answers. The GUI thread's only work for them
// is the two calls that start them: each returns while its request is still under way, and
// the 10 ms tick goes on while the server holds both requests, which end by their own bound.
// A call that waited for the server would return only after its request ended, and no tick
// would run while the server held it.
TEST_F(Updates, AStallingServerNeverHoldsUpTheGuiTick)
{
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    manager.setTransferTimeout(3000);
    RecordingListener listener;
    tick.start(10);
    manager.checkForUpdates(&listener, server.url(QStringLiteral("stall/changelog.php")), kVersion);
    EXPECT_TRUE(manager.isChecking()) << "the call that starts the check returned while it runs";
    EXPECT_EQ(listener.finished, 0);
    manager.download(server.url(QStringLiteral("stall/package.pkg")), &listener);
    EXPECT_TRUE(manager.isChecking()) << "the call that starts the download returned while the check runs";
    EXPECT_EQ(listener.finished, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.stalled() >= 2; }, 60000));
    const int ticksAtStall = ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= ticksAtStall + 50; }, 60000));
    EXPECT_TRUE(manager.isChecking());
    EXPECT_EQ(listener.finished, 0) << "the server still holds both requests while the tick runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isChecking() && listener.finished > 0; }, 60000));
    tick.stop();
    EXPECT_EQ(listener.answers, 0);
    EXPECT_TRUE(listener.path.isEmpty());
}

TEST(UpdateDialog, ViewsProgressAndSpeed)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Speed
    {
        double bytesPerSecond;
        const char* text;
    };
    const Speed speeds[] = {
        {0, "(  0 B/s)"},         {1023, "(1023 B/s)"},        {1024, "(  1 KB/s)"},
        {1048575, "(1024 KB/s)"}, {1048576, "(1.0 MB/s)"},     {1073741823, "(1024.0 MB/s)"},
        {1073741824, ""},         {5e12, ""},
    };
    for (const Speed& s : speeds)
        EXPECT_EQ(CheckForUpdatesDialog::speedText(s.bytesPerSecond), QString::fromLatin1(s.text)) << s.bytesPerSecond;

    UpdateManager manager;
    CheckForUpdatesDialog dialog(&manager, nullptr);
    Ui_checkForUpdatesDialog* ui = dialog.form();
    EXPECT_FALSE(ui->downloadButton->isVisibleTo(&dialog));
    bool upToDate = false;
    QObject::connect(&dialog, &CheckForUpdatesDialog::versionIsUpToDate, [&] { upToDate = true; });
    dialog.updateAvailable(QString(), QString(), {});
    EXPECT_TRUE(upToDate);
    EXPECT_FALSE(dialog.isVisible());

    // The changelog view: server texts show as text, never as markup.
    dialog.updateAvailable(QStringLiteral("https://127.0.0.1:1/qr.pkg"), QStringLiteral("ab"),
                           {qMakePair(QStringLiteral("4.0.0 <i>beta</i> (Fri Jan 2 2026)"),
                                      QStringList{QStringLiteral("  Faster <b>focus</b>\nsecond line  ")})});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QString shown = ui->changeLog->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("4.0.0 <i>beta</i> (Fri Jan 2 2026)"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Faster <b>focus</b>"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("second line"))) << shown.toStdString();
    EXPECT_TRUE(ui->downloadButton->isVisible());
    EXPECT_FALSE(ui->updateButton->isVisible());
    EXPECT_FALSE(ui->progressBar->isVisible());
    saveScreenshot(&dialog, QStringLiteral("checkforupdates-changelog"));

    // Downloading: sizes the server does not tell never divide; known sizes give percent.
    struct Progress
    {
        qint64 received;
        qint64 total;
        int maximum;
        int value;
    };
    const Progress steps[] = {
        {100, -1, 0, -1}, {100, 0, 0, -1}, {0, 1000, 100, 0}, {250, 1000, 100, 25}, {2000, 1000, 100, 100},
    };
    ui->progressBar->setValue(0);
    for (const Progress& p : steps) {
        SCOPED_TRACE(p.total);
        dialog.downloadProgress(p.received, p.total);
        EXPECT_EQ(ui->progressBar->maximum(), p.maximum);
        if (p.value >= 0) {
            EXPECT_EQ(ui->progressBar->value(), p.value);
        }
        EXPECT_TRUE(ui->downloadingLabel->text().startsWith(QStringLiteral("CheckForUpdates.Downloading")));
    }
    dialog.downloadFinished(QString());
    EXPECT_EQ(ui->downloadingLabel->text(), QStringLiteral("Download failed"));
    EXPECT_EQ(ui->progressBar->maximum(), 100);
    dialog.downloadFinished(QStringLiteral("/private/QuorvanUpdate.dmg"));
    EXPECT_EQ(ui->downloadingLabel->text(), QStringLiteral("CC_AutoUpdate_Confirmation_Prompt"));
    EXPECT_TRUE(ui->updateButton->isVisible());
    EXPECT_FALSE(ui->downloadButton->isVisible());
    saveScreenshot(&dialog, QStringLiteral("checkforupdates-ready"));

    // A language change keeps the view's text and shows no raw key.
    {
        MarkingTranslator marking;
        ScopedTranslator installed(&marking);
        EXPECT_EQ(ui->downloadingLabel->text(), QStringLiteral("«CC_AutoUpdate_Confirmation_Prompt»"));
        EXPECT_TRUE(rawKeys(&dialog).isEmpty()) << rawKeys(&dialog).join(QLatin1Char('\n')).toStdString();
    }

    QString requested;
    QObject::connect(&dialog, &CheckForUpdatesDialog::updateRequested, [&](const QString& path) { requested = path; });
    QTest::mouseClick(ui->updateButton, Qt::LeftButton);
    EXPECT_EQ(requested, QStringLiteral("/private/QuorvanUpdate.dmg"));
    EXPECT_FALSE(dialog.isVisible());
}
