#include "bugreporttool/bugreportwidget.h"

#include "ui_bugreportwidget.h"

#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "zqwidgets.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QUrl>

namespace {

// A report holds the user's e-mail address, logs and settings: it only travels encrypted.
const char* const kEndpoint = "https://www.quorvan.com/support/bugreport.php";
// Every wait on the server ends.
constexpr int kTransferTimeoutMs = 60000;

CString toCString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

QHttpPart formPart(const QString& name, const QString& text)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(text.toUtf8());
    return part;
}

// A modal message whose text is shown as plain text: it may carry a server's words.
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

QString BugreportWidget::defaultBugreportUrl()
{
    return QString::fromLatin1(kEndpoint);
}

BugreportWidget::BugreportWidget(QWidget* parent, bool suggestFeature)
    : CModalDialog(parent)
    , m_manager(this)
    , ui(new Ui_BugreportWidget)
    , m_bugreportUrl(defaultBugreportUrl())
    , m_suggestFeature(suggestFeature)
{
    ui->setupUi(this);
    const CString email = CSettings(false).value("UserEmail", ZQVariant()).toString();
    ui->emailLine->setText(QString::fromUtf8(email.data() ? email.data() : "", static_cast<int>(email.dataSize())));
    retranslate();
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &BugreportWidget::send);
    connect(ui->showLogsCheck, &QCheckBox::toggled, this, &BugreportWidget::setSentDataVisible);
    connect(ui->whatIDidTextField, &QPlainTextEdit::textChanged, this, &BugreportWidget::updateOkButtonState);
    connect(ui->whatWentWrongTextField, &QPlainTextEdit::textChanged, this, &BugreportWidget::updateOkButtonState);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    ui->line_2->setVisible(!m_suggestFeature);
    ui->sendContent->hide();
    m_usePrevLog = false;
    loadDefaultFiles();
}

BugreportWidget::~BugreportWidget()
{
    delete ui;
}

void BugreportWidget::retranslate()
{
    setWindowTitle(tr(m_suggestFeature ? "CC_Suggest_Feature" : "CC_BUGREPORT_TITLE"));
}

void BugreportWidget::changeEvent(QEvent* event)
{
    CModalDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslate();
    }
}

void BugreportWidget::setSentDataVisible(bool visible)
{
    ui->sendContent->setVisible(visible);
}

void BugreportWidget::updateOkButtonState()
{
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(commentsFilledIn());
}

bool BugreportWidget::commentsFilledIn() const
{
    const auto letters = [](const QString& text) {
        int count = 0;
        for (const QChar c : text)
            count += c.isLetter() ? 1 : 0;
        return count;
    };
    return letters(ui->whatIDidTextField->toPlainText()) >= 8 && letters(ui->whatWentWrongTextField->toPlainText()) >= 8;
}

QString BugreportWidget::comments() const
{
    return ui->whatIDidTextField->toPlainText() + QChar(10) + ui->whatWentWrongTextField->toPlainText();
}

void BugreportWidget::clearComments()
{
    ui->whatIDidTextField->clear();
    ui->whatWentWrongTextField->clear();
}

QString BugreportWidget::userEmail() const
{
    return ui->emailLine->text().trimmed();
}

void BugreportWidget::setUsePrevLog(bool use)
{
    m_usePrevLog = use;
    loadDefaultFiles();
}

void BugreportWidget::setContent(const QString& name, const QString& text)
{
    m_content[name] = text;
    // Logs and settings are shown as they are, never read as markup.
    QTextCursor end(ui->sendContent->document());
    end.movePosition(QTextCursor::End);
    if (!ui->sendContent->document()->isEmpty())
        end.insertBlock();
    end.insertText(text);
}

bool BugreportWidget::setContentFromFile(const QString& name, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Logger() << QR_LOG_FUNCTION
                 << ": failed to load file" << path;
        return false;
    }
    QByteArray bytes = file.readAll();
    file.close();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QString text = QString::fromUtf8(bytes);
    if (name == QLatin1String("configfile"))
        text = withoutSecrets(text);
    setContent(name, text);
    return true;
}

void BugreportWidget::loadFiles(const std::map<QString, QString>& files)
{
    ui->sendContent->clear();
    for (const auto& [path, name] : files)
        setContentFromFile(name, path);
}

void BugreportWidget::loadDefaultFiles()
{
    const QString common = zqwidgets::commonFolder();
    const QString logPath = common + (m_usePrevLog ? zqwidgets::g_prevLogFileName : zqwidgets::g_logFileName);
    const QString iniPath = common + zqwidgets::g_iniFileName;
    std::map<QString, QString> files;
    files.emplace(logPath, QStringLiteral("logfile"));
    files.emplace(iniPath, QStringLiteral("configfile"));
    loadFiles(files);
}

void BugreportWidget::clearData()
{
    m_content.clear();
    ui->sendContent->clear();
}

QString BugreportWidget::withoutSecrets(const QString& settingsText)
{
    // Keys such as "ServerPassword", "ServerPasswordVerifier" and the PTP/IP initiator GUID
    // a camera pairs with, in any group and any letter case.
    static const QRegularExpression secretKey(QStringLiteral("(password|passwd|verifier|secret|pairing|guid|token)"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    const QStringList lines = settingsText.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = equals >= 0 ? line.left(equals) : QString();
        if (equals >= 0 && key.contains(secretKey))
            continue;
        kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

void BugreportWidget::send()
{
    const QString email = ui->emailLine->text();
    if (!email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.'))) {
        showMessage(this, QMessageBox::Critical, tr("CC_EMAIL_NOT_ENTERED"), tr("CC_OFFER_TO_ENTER_EMAIL"));
        return;
    }
    const QUrl url(m_bugreportUrl, QUrl::TolerantMode);
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        Logger() << QR_LOG_FUNCTION << ": refusing to send bug report over" << m_bugreportUrl;
        showMessage(this, QMessageBox::Critical, tr("CC_BUGREPORT_TITLE"),
                    tr("CC_BUGREPORT_FAILED_TO_SEND") + QStringLiteral(": ") + m_bugreportUrl);
        return;
    }
    ui->buttonBox->setEnabled(false);
    CSettings(false).setValue("UserEmail", ZQVariant(toCString(email)));
    Logger() << QR_LOG_FUNCTION << ": about to send bug report to:" << m_bugreportUrl;

    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QString text = comments();
    body->append(formPart(QStringLiteral("usercomment"), text));
    body->append(formPart(QStringLiteral("useremail"), email));
    body->append(formPart(QStringLiteral("subject"), m_suggestFeature ? QStringLiteral("Quorvan Remote feature suggestion")
                                                                      : QStringLiteral("Bug report on Quorvan Remote")));
    // The comments travel once, as "usercomment" above; the attachments follow by name.
    for (const auto& [name, content] : m_content) {
        if (name != QLatin1String("usercomment"))
            body->append(formPart(name, content));
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_manager.post(request, body);
    body->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, &BugreportWidget::postRequestFinished);
}

void BugreportWidget::postRequestFinished()
{
    ui->buttonBox->setEnabled(true);
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) {
        triggerAssertion("reply", QR_ASSERT_FUNCTION, "bugreporttool/bugreportwidget",
                         __LINE__);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        Logger() << QR_LOG_FUNCTION << ": bug report not sent:" << reply->errorString();
        showMessage(this, QMessageBox::Critical, tr("CC_BUGREPORT_TITLE"),
                    tr("CC_BUGREPORT_FAILED_TO_SEND") + QStringLiteral(": ") + reply->errorString());
    } else {
        showMessage(this, QMessageBox::Information, tr("CC_BUGREPORT_TITLE"), tr("CC_BUGREPORT_THANKS_FOR_BUGREPORT"));
        clearComments();
        close();
    }
    reply->deleteLater();
}
