#include "qt/preferences/cpreftabtools.h"

#include "ui_cpreftabtools.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMessageBox>
#include <QUrl>

namespace {

void openPath(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString commonFolder()
{
    CApplication* app = cApp();
    if (!app)
        return QString();
    const CString path = app->commonPath();
    return QString::fromUtf8(path.data() ? path.data() : "");
}

} // namespace

CPrefTabTools::CPrefTabTools(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabTools)
{
    m_ui->setupUi(this);
    connect(m_ui->m_btCurLog, &QPushButton::clicked, this, &CPrefTabTools::showCurrentLog);
    connect(m_ui->m_btPrevLog, &QPushButton::clicked, this, &CPrefTabTools::showPrevLog);
    connect(m_ui->m_btFolder, &QPushButton::clicked, this, &CPrefTabTools::showFolder);
    connect(m_ui->m_btnWipeSettings, &QPushButton::clicked, this, &CPrefTabTools::wipeSettings);
}

CPrefTabTools::~CPrefTabTools()
{
    delete m_ui;
}

void CPrefTabTools::setOnSettingsWipedCallback(const std::function<void()>& callback)
{
    m_onWiped = callback;
}

void CPrefTabTools::showCurrentLog()
{
    openPath(commonFolder() + qApp->property("LogFileName").toString());
}

void CPrefTabTools::showPrevLog()
{
    openPath(commonFolder() + qApp->property("LogFilePrev").toString());
}

void CPrefTabTools::showFolder()
{
    const QString folder = commonFolder();
    Logger() << QR_LOG_FUNCTION << ":" << folder.toUtf8().constData();
    openPath(folder);
}

void CPrefTabTools::wipeSettings()
{
    // Every key of the ini file goes at once, whatever the window's OK or Cancel: the user
    // confirms first.
    if (QMessageBox::question(this, QStringLiteral("Quorvan Remote"), tr("CC_Wipe_Settings_Question"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (!CSettings(false).wipe()) {
        Logger() << QR_LOG_FUNCTION << "Failed to wipe the setting";
        return;
    }
    Logger() << QR_LOG_FUNCTION << "Success";
    if (m_onWiped)
        m_onWiped();
    QMessageBox::information(this, QStringLiteral("Quorvan Remote"), tr("CC_Settings_Wipe_Complete"), QMessageBox::Ok);
}

void CPrefTabTools::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
}
