#include "qt/updater/checkforupdatesdialog.h"

#include "ui_checkforupdatesdialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTextCursor>

CheckForUpdatesDialog::CheckForUpdatesDialog(UpdateManager* manager, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , ui(new Ui_checkForUpdatesDialog)
    , m_manager(manager)
{
    ui->setupUi(this);
    ui->downloadButton->hide();
}

CheckForUpdatesDialog::~CheckForUpdatesDialog()
{
    if (m_manager)
        m_manager->forgetListener(static_cast<UpdateDownloadListener*>(this));
    if (m_manager)
        m_manager->forgetListener(static_cast<UpdateAvailableListener*>(this));
    delete ui;
}

void CheckForUpdatesDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The form's texts follow the language; the downloading label keeps its view's text.
        ui->retranslateUi(this);
        if (m_failed)
            ui->downloadingLabel->setText(tr("Download failed", "CheckForUpdates"));
        else if (!m_updatePath.isEmpty())
            ui->downloadingLabel->setText(tr("CC_AutoUpdate_Confirmation_Prompt"));
    }
    QDialog::changeEvent(event);
}

void CheckForUpdatesDialog::updateAvailable(const QString& url, const QString& hash,
                                            const QList<QPair<QString, QStringList>>& releases)
{
    m_updateUrl = url;
    m_updateHash = hash;
    if (url.isNull()) {
        emit versionIsUpToDate();
        return;
    }
    // Release titles and change lines come from the server: escaped, so they show as text.
    ui->changeLog->setVisible(true);
    ui->changeLog->clear();
    for (const QPair<QString, QStringList>& release : releases) {
        ui->changeLog->appendHtml(QStringLiteral("<h6><b>%1</b></h6>").arg(release.first.toHtmlEscaped()));
        ui->changeLog->appendHtml(QStringLiteral("<ul>"));
        for (const QString& line : release.second)
            ui->changeLog->appendHtml(QStringLiteral("<li>%1</li>")
                                          .arg(line.trimmed().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
        ui->changeLog->appendHtml(QStringLiteral("</ul>"));
    }
    QTextCursor cursor = ui->changeLog->textCursor();
    cursor.movePosition(QTextCursor::Start);
    ui->changeLog->setTextCursor(cursor);
    ui->changeLog->ensureCursorVisible();

    ui->updateButton->hide();
    ui->checkingLabel->hide();
    ui->downloadingLabel->hide();
    ui->progressBar->hide();
    ui->downloadButton->show();

    if (!isVisible()) {
        show();
        raise();
        activateWindow();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // A third of the screen, but never less than the form needs nor more than the
            // screen holds; centred on the screen.
            const QRect available = screen->availableGeometry();
            const QSize least = minimumSizeHint();
            resize(QSize(qMax(available.width() / 3, least.width()), qMax(available.height() / 3, least.height()))
                       .boundedTo(available.size()));
            QRect frame = frameGeometry();
            frame.moveCenter(available.center());
            move(frame.topLeft());
        }
    }
}

void CheckForUpdatesDialog::onDownload()
{
    ui->downloadButton->hide();
    ui->changeLog->hide();
    m_updatePath.clear();
    m_failed = false;
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->downloadingLabel->setText(tr("CheckForUpdates.Downloading"));
    ui->downloadingLabel->show();
    fitHeightToWidth();
    m_downloadTime.start();
    if (m_manager)
        m_manager->download(m_updateUrl, this);
}

QString CheckForUpdatesDialog::speedText(double speed)
{
    if (speed < 0)
        return QString();
    if (speed < 1024)
        return QStringLiteral("(%1 B/s)").arg(speed, 3, 'f', 0);
    if (speed < 1048576)
        return QStringLiteral("(%1 KB/s)").arg(speed / 1024, 3, 'f', 0);
    if (speed < 1073741824)
        return QStringLiteral("(%1 MB/s)").arg(speed / 1048576, 3, 'f', 1);
    return QString();
}

void CheckForUpdatesDialog::downloadProgress(qint64 received, qint64 total)
{
    // A server that does not tell the size (total 0 or -1) gets a busy bar, never a division.
    if (total <= 0) {
        ui->progressBar->setRange(0, 0);
    } else {
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(int(qBound<qint64>(0, received, total) * 100 / total));
    }
    const qint64 elapsed = m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0;
    const QString speed = elapsed > 0 ? speedText(double(received) * 1000.0 / double(elapsed)) : QString();
    ui->downloadingLabel->setText(tr("CheckForUpdates.Downloading") + QLatin1Char(' ') + speed);
}

void CheckForUpdatesDialog::downloadFinished(const QString& path)
{
    if (ui->progressBar->maximum() == 0)
        ui->progressBar->setRange(0, 100);
    if (path.isEmpty()) {
        m_failed = true;
        ui->downloadingLabel->setText(tr("Download failed", "CheckForUpdates"));
        return;
    }
    m_failed = false;
    m_updatePath = path;
    ui->progressBar->setValue(100);
    ui->downloadingLabel->setText(tr("CC_AutoUpdate_Confirmation_Prompt"));
    ui->updateButton->show();
    ui->downloadButton->hide();
    fitHeightToWidth();
}

void CheckForUpdatesDialog::fitHeightToWidth()
{
    // The view keeps its width, which the change log set; the labels wrap their texts at it
    // and the window takes the height they then need, as far as the screen allows.
    QLayout* box = layout();
    box->activate();
    int height = box->hasHeightForWidth() ? box->totalHeightForWidth(width()) : box->totalSizeHint().height();
    height = qMax(height, minimumSizeHint().height());
    if (const QScreen* shownOn = screen())
        height = qMin(height, shownOn->availableGeometry().height());
    resize(width(), height);
}

void CheckForUpdatesDialog::onUpdate()
{
    close();
    emit updateRequested(m_updatePath);
}
