#include "caboutdlg.h"

#include "ui_caboutdlg.h"

#include "controllers/ccntcore.h"
#include "core/logger.h"
#include "zqwidgets.h"

#include <QDesktopServices>
#include <QEvent>
#include <QUrl>

CAboutDlg::CAboutDlg(QWidget* parent)
    : CModalDialog(parent)
    , ui(new Ui_CAboutDlg)
{
    // The icon lives in a resource bundle of the static library, registered on first use.
    Q_INIT_RESOURCE(about);
    ui->setupUi(this);
    ui->retranslateUi(this);
    // The link's text comes from a translation file: only web addresses are opened.
    connect(ui->m_lblLink, &QLabel::linkActivated, this, &CAboutDlg::openLink);
    setupVersionLabel();
}

CAboutDlg::~CAboutDlg()
{
    delete ui;
}

void CAboutDlg::showAbout(QWidget* parent)
{
    CAboutDlg dialog(parent);
    dialog.exec();
}

void CAboutDlg::setupVersionLabel()
{
    ui->m_lbVersion->setText(QStringLiteral("<b>Version</b> ") + zqwidgets::toQString(CCntCore::versionString()));
}

void CAboutDlg::openLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        Logger() << "CAboutDlg: link not opened, only web addresses are:" << link;
        return;
    }
    QDesktopServices::openUrl(url);
}

void CAboutDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        setupVersionLabel();
    }
    QWidget::changeEvent(event);
}
