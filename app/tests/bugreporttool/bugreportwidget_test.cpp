// The bug-report form: its OK rule, the address check, the attachments, and the report
// posted to a local HTTPS server whose multipart body Python's email parser reads back.
#include "bugreporttool/bugreportwidget.h"

#include "ui_bugreportwidget.h"

#include "zqwidgets.h"

#include "qrtestpaths.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTest>

namespace {

const char* const kIniText =
    "[General]\n"
    "Language=English\n"
    "ServerName=Studio\n"
    "ServerPassword=hunter2secret\n"
    "ServerPasswordVerifier=@ByteArray(verifierbytes)\n"
    "\n"
    "[Preferences]\n"
    "Network\\PtpIpInitiatorGuid=pairingkey0123\n"
    "General\\CheckForUpdates=true\n";

// A local HTTPS server (tls_server.py) with its own self-signed certificate.
class TlsServer
{
public:
    bool start(const std::string& folder, int failures)
    {
        m_folder = QString::fromStdString(folder);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), {QString::fromStdString(testpaths::sourceDir() + "/app/tests/bugreporttool/tls_server.py"),
                                                    m_folder, QString::number(failures)});
        if (!m_process.waitForStarted(20000))
            return false;
        QByteArray line;
        const bool listening = waitUntil(
            [&] {
                line += m_process.readAllStandardOutput();
                return line.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            60000);
        if (!listening || !line.startsWith("PORT "))
            return false;
        port = line.mid(5).trimmed().toInt();
        return port > 0;
    }
    ~TlsServer()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1/support/bugreport.php").arg(port); }
    QString certificate() const { return m_folder + QStringLiteral("/cert.pem"); }
    // The k-th request (from 1), once the server has written it.
    QJsonObject request(int k) const
    {
        QFile file(m_folder + QStringLiteral("/request%1.json").arg(k));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    bool hasRequest(int k) const { return QFile::exists(m_folder + QStringLiteral("/request%1.json").arg(k)); }

    int port = 0;

private:
    QString m_folder;
    QProcess m_process;
};

std::vector<std::pair<std::string, std::string>> partsOf(const QJsonObject& request)
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (const QJsonValue& part : request.value(QStringLiteral("parts")).toArray())
        parts.emplace_back(part.toArray().at(0).toString().toStdString(), part.toArray().at(1).toString().toStdString());
    return parts;
}

std::vector<std::string> namesOf(const QJsonObject& request)
{
    std::vector<std::string> names;
    for (const auto& [name, text] : partsOf(request))
        names.push_back(name);
    return names;
}

std::string partText(const QJsonObject& request, const std::string& wanted)
{
    for (const auto& [name, text] : partsOf(request))
        if (name == wanted)
            return text;
    return "<none>";
}

class BugReportForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "Qt has no TLS support here";
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            GTEST_SKIP() << "openssl and python3 are needed for the local HTTPS server";
        // Loopback only, whatever proxy the environment names.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        common = QString::fromStdString(settings.home().path() + "/common/");
        zqwidgets::setLogFileName(QStringLiteral("QuorvanRemote.log"));
        zqwidgets::setPrevLogFileName(QStringLiteral("QuorvanRemote.prev.log"));
        zqwidgets::setIniFileName(QStringLiteral("SteerTest.ini"));
        write(QStringLiteral("QuorvanRemote.log"), QByteArray("current run line 1\ncurrent run line 2\0after the NUL\n", 49));
        write(QStringLiteral("SteerTest.ini"), kIniText);
        defaults = QSslConfiguration::defaultConfiguration();
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(defaults);
        zqwidgets::setLogFileName(QString());
        zqwidgets::setPrevLogFileName(QString());
        zqwidgets::setIniFileName(QString());
    }

    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(common + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void trust(const TlsServer& server)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(server.certificate());
        QSslConfiguration::setDefaultConfiguration(config);
    }

    static void fill(BugreportWidget& form, const QString& email)
    {
        form.form()->emailLine->setText(email);
        QTest::keyClicks(form.form()->whatIDidTextField, QStringLiteral("Started a focus stack"));
        QTest::keyClicks(form.form()->whatWentWrongTextField, QStringLiteral("The rail stopped halfway"));
    }

    // Clicks OK and answers the message box that ends the send; its text.
    static QString sendAndAnswer(BugreportWidget& form)
    {
        QString text;
        const bool answered = answerNextMessageBox(
            [&] {
                form.form()->buttonBox->button(QDialogButtonBox::Ok)->click();
                waitUntil([&] { return form.form()->buttonBox->isEnabled() && !QApplication::activeModalWidget(); },
                          60000);
            },
            QStringLiteral("OK"), &text);
        EXPECT_TRUE(answered);
        return text;
    }

    PrivateSettings settings;
    TempDir serverDir;
    QString common;
    QSslConfiguration defaults;
};

} // namespace

TEST_F(BugReportForm, ReportReachesTheServerWithEveryFieldOnceAndNoSecret)
{
    TlsServer server;
    ASSERT_TRUE(server.start(serverDir.path(), 0));
    trust(server);
    BugreportWidget form(nullptr, false);
    form.setBugreportUrl(server.url());
    fill(form, QStringLiteral("  user@example.org  "));
    ASSERT_TRUE(showAndWait(&form));
    saveScreenshot(&form, QStringLiteral("bugreportwidget"));

    EXPECT_EQ(sendAndAnswer(form), QStringLiteral("CC_BUGREPORT_THANKS_FOR_BUGREPORT"));
    ASSERT_TRUE(server.hasRequest(1));
    const QJsonObject request = server.request(1);
    EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QStringLiteral("/support/bugreport.php"));
    EXPECT_TRUE(request.value(QStringLiteral("content_type")).toString().startsWith(QStringLiteral("multipart/form-data")));
    EXPECT_EQ(namesOf(request),
              (std::vector<std::string>{"usercomment", "useremail", "subject", "configfile", "logfile"}));
    EXPECT_EQ(partText(request, "usercomment"), "Started a focus stack\nThe rail stopped halfway");
    EXPECT_EQ(partText(request, "useremail"), "  user@example.org  ");
    EXPECT_EQ(partText(request, "subject"), "Bug report on Quorvan Remote");
    EXPECT_EQ(partText(request, "logfile"), "current run line 1\ncurrent run line 2");
    const std::string config = partText(request, "configfile");
    EXPECT_NE(config.find("ServerName=Studio"), std::string::npos) << config;
    EXPECT_NE(config.find("CheckForUpdates=true"), std::string::npos) << config;
    for (const char* secret : {"hunter2secret", "verifierbytes", "pairingkey0123", "Password", "Guid"})
        EXPECT_EQ(config.find(secret), std::string::npos) << secret << " in\n" << config;

    // Sent: the form is emptied and closed, and the address is kept, spaces and all.
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.form()->whatIDidTextField->toPlainText().isEmpty());
    // Qt quotes a value with outer spaces in its ini file.
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("General"), QStringLiteral("UserEmail")), "\"  user@example.org  \"");
}

TEST_F(BugReportForm, FailedSendKeepsTheTextsAndTheRetrySendsTheCommentOnce)
{
    TlsServer server;
    ASSERT_TRUE(server.start(serverDir.path(), 1));
    trust(server);
    BugreportWidget form(nullptr, false);
    form.setBugreportUrl(server.url());
    fill(form, QStringLiteral("user@example.org"));
    ASSERT_TRUE(showAndWait(&form));
    EXPECT_TRUE(sendAndAnswer(form).startsWith(QStringLiteral("CC_BUGREPORT_FAILED_TO_SEND: ")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.form()->whatIDidTextField->toPlainText().isEmpty());
    EXPECT_TRUE(form.form()->buttonBox->isEnabled());

    EXPECT_EQ(sendAndAnswer(form), QStringLiteral("CC_BUGREPORT_THANKS_FOR_BUGREPORT"));
    ASSERT_TRUE(server.hasRequest(2));
    for (int k : {1, 2}) {
        const auto names = namesOf(server.request(k));
        EXPECT_EQ(std::count(names.begin(), names.end(), "usercomment"), 1) << k;
    }
}

TEST_F(BugReportForm, OnlyHttpsWithATrustedCertificateIsUsed)
{
    TlsServer server;
    ASSERT_TRUE(server.start(serverDir.path(), 0));
    BugreportWidget form(nullptr, false);
    fill(form, QStringLiteral("user@example.org"));
    ASSERT_TRUE(showAndWait(&form));
    EXPECT_TRUE(BugreportWidget::defaultBugreportUrl().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(BugreportWidget::defaultBugreportUrl().endsWith(QStringLiteral("/support/bugreport.php")));

    // Plain HTTP is refused before anything is sent.
    form.setBugreportUrl(QStringLiteral("http://127.0.0.1:%1/support/bugreport.php").arg(server.port));
    EXPECT_TRUE(sendAndAnswer(form).startsWith(QStringLiteral("CC_BUGREPORT_FAILED_TO_SEND")));
    // A certificate nobody vouches for fails the send.
    form.setBugreportUrl(server.url());
    EXPECT_TRUE(sendAndAnswer(form).startsWith(QStringLiteral("CC_BUGREPORT_FAILED_TO_SEND: ")));
    EXPECT_FALSE(server.hasRequest(1));
    EXPECT_TRUE(form.isVisible());
}

TEST_F(BugReportForm, SuggestionWithoutSettingsFile)
{
    QFile::remove(common + QStringLiteral("SteerTest.ini"));
    TlsServer server;
    ASSERT_TRUE(server.start(serverDir.path(), 0));
    trust(server);
    QWidget parent;
    BugreportWidget form(&parent, true);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("CC_Suggest_Feature"));
    form.setBugreportUrl(server.url());
    fill(form, QStringLiteral("user@example.org"));
    ASSERT_TRUE(showAndWait(&form));
    EXPECT_FALSE(form.form()->line_2->isVisible());
    EXPECT_EQ(sendAndAnswer(form), QStringLiteral("CC_BUGREPORT_THANKS_FOR_BUGREPORT"));
    const QJsonObject request = server.request(1);
    EXPECT_EQ(namesOf(request), (std::vector<std::string>{"usercomment", "useremail", "subject", "logfile"}));
    EXPECT_EQ(partText(request, "subject"), "Quorvan Remote feature suggestion");
}

TEST_F(BugReportForm, OkNeedsEightLettersInEachField)
{
    BugreportWidget form(nullptr, false);
    QPushButton* ok = form.form()->buttonBox->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(form.form()->whatIDidTextField, QStringLiteral("abcdefg 12345 !!"));
    QTest::keyClicks(form.form()->whatWentWrongTextField, QStringLiteral("abcdefgh"));
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(form.form()->whatIDidTextField, QStringLiteral("h"));
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(form.form()->whatWentWrongTextField, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());
}

TEST_F(BugReportForm, AddressWithoutADotIsRefusedAndNotStored)
{
    BugreportWidget form(nullptr, false);
    fill(form, QStringLiteral("user@localhost"));
    ASSERT_TRUE(showAndWait(&form));
    QString text;
    ASSERT_TRUE(answerNextMessageBox([&] { form.send(); }, QStringLiteral("OK"), &text));
    EXPECT_EQ(text, QStringLiteral("CC_OFFER_TO_ENTER_EMAIL"));
    EXPECT_TRUE(form.form()->buttonBox->isEnabled());
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("General"), QStringLiteral("UserEmail")), "<missing>");
}

TEST_F(BugReportForm, AttachmentsPreviousLogAndTheSentDataView)
{
    BugreportWidget form(nullptr, false);
    EXPECT_EQ(form.content().at(QStringLiteral("logfile")), QStringLiteral("current run line 1\ncurrent run line 2"));
    // Without a previous log the current one stays; with one, it replaces it.
    form.setUsePrevLog(true);
    EXPECT_EQ(form.content().at(QStringLiteral("logfile")), QStringLiteral("current run line 1\ncurrent run line 2"));
    write(QStringLiteral("QuorvanRemote.prev.log"), "the run that crashed <b>here</b>\n");
    form.setUsePrevLog(true);
    EXPECT_EQ(form.content().at(QStringLiteral("logfile")), QStringLiteral("the run that crashed <b>here</b>\n"));
    EXPECT_TRUE(form.usePrevLog());

    ASSERT_TRUE(showAndWait(&form));
    EXPECT_FALSE(form.form()->sendContent->isVisible());
    QTest::mouseClick(form.form()->showLogsCheck, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(form.form()->sendContent->isVisible());
    // Shown as plain text: the log's angle brackets stay.
    EXPECT_TRUE(form.form()->sendContent->toPlainText().contains(QStringLiteral("the run that crashed <b>here</b>")));
    EXPECT_FALSE(form.form()->sendContent->toPlainText().contains(QStringLiteral("hunter2secret")));
    saveScreenshot(&form, QStringLiteral("bugreportwidget_logs"));
    form.clearData();
    EXPECT_TRUE(form.content().empty());
}

TEST_F(BugReportForm, LanguageChangeKeepsWhatWasTyped)
{
    BugreportWidget form(nullptr, false);
    fill(form, QStringLiteral("user@example.org"));
    form.form()->showLogsCheck->setChecked(true);
    ASSERT_TRUE(showAndWait(&form));
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    EXPECT_TRUE(rawKeys(&form).isEmpty()) << rawKeys(&form).join('\n').toStdString();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("«CC_BUGREPORT_TITLE»"));
    EXPECT_EQ(form.form()->emailLine->text(), QStringLiteral("user@example.org"));
    EXPECT_EQ(form.comments(), QStringLiteral("Started a focus stack\nThe rail stopped halfway"));
    EXPECT_TRUE(form.form()->showLogsCheck->isChecked());
    EXPECT_TRUE(form.form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
    saveScreenshot(&form, QStringLiteral("bugreportwidget_marked"));
}
