#include "cdlgserverparams.h"

#include "ui_cdlgserverparams.h"

#include "network/cserverlist.h"
#include "server/cserver.h"
#include "zqwidgets.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char kContext[] = "CDlgServerParams";

} // namespace

CDlgServerParams::CDlgServerParams(QWidget* parent)
    : CModalDialog(parent)
    , ui(new Ui_CDlgServerParams)
{
    ui->setupUi(this);
    ui->m_serverType->addItem(QString(), unsigned(stAuto));
    ui->m_serverType->addItem(QStringLiteral("Canon"), unsigned(stCanonWft));
    ui->m_serverType->addItem(QStringLiteral("Nikon"), unsigned(stNikonWifi));
    // Another instance of the program: without this item, editing such an entry would
    // turn it into an automatic one.
    ui->m_serverType->addItem(QString(), unsigned(stRemoteServer));
    translateTypes();
    connect(ui->m_serverType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CDlgServerParams::serverTypeSelected);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Save checks the fields first and never accepts by itself.
    QPushButton* save = ui->buttonBox->button(QDialogButtonBox::Save);
    save->disconnect();
    connect(save, &QPushButton::clicked, this, &CDlgServerParams::validateInput);
    serverTypeSelected(0);
    adjustSize();
}

CDlgServerParams::~CDlgServerParams()
{
    delete ui;
}

void CDlgServerParams::translateTypes()
{
    ui->m_serverType->setItemText(0, zqwidgets::tr(kContext, "CC_RCC_AUTO"));
    ui->m_serverType->setItemText(3, zqwidgets::tr(kContext, "CC_Remote_Server"));
}

void CDlgServerParams::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        translateTypes();
    }
    CModalDialog::changeEvent(event);
}

void CDlgServerParams::setServerName(const CString& name)
{
    ui->m_name->setText(zqwidgets::toQString(name));
}

CString CDlgServerParams::serverName() const
{
    return zqwidgets::toCString(ui->m_name->text());
}

void CDlgServerParams::setServerAddress(const CString& address)
{
    ui->m_address->setText(zqwidgets::toQString(address));
}

CString CDlgServerParams::serverAddress() const
{
    return zqwidgets::toCString(ui->m_address->text());
}

void CDlgServerParams::setServerPort(unsigned short port)
{
    ui->m_port->setValue(port);
}

unsigned short CDlgServerParams::serverPort() const
{
    return static_cast<unsigned short>(ui->m_port->value());
}

void CDlgServerParams::setServerType(unsigned int type)
{
    for (int i = 0; i < ui->m_serverType->count(); ++i) {
        if (ui->m_serverType->itemData(i, Qt::UserRole).toUInt() == type) {
            ui->m_serverType->setCurrentIndex(i);
            return;
        }
    }
}

unsigned int CDlgServerParams::serverType() const
{
    return ui->m_serverType->currentData(Qt::UserRole).toUInt();
}

CString CDlgServerParams::serverPassword() const
{
    return zqwidgets::toCString(ui->m_password->text());
}

void CDlgServerParams::serverTypeSelected(int index)
{
    if (index < 0)
        return;
    // Cameras answer on their type's fixed port; another instance on the port it was
    // given, the program's own default unless one is set.
    switch (ui->m_serverType->itemData(index, Qt::UserRole).toUInt()) {
    case stAuto:
        ui->m_port->setValue(0);
        ui->m_port->setEnabled(false);
        break;
    case stCanonWft:
        ui->m_port->setValue(49152);
        ui->m_port->setEnabled(false);
        break;
    case stNikonWifi:
        ui->m_port->setValue(15740);
        ui->m_port->setEnabled(false);
        break;
    case stRemoteServer:
        if (ui->m_port->value() == 0)
            ui->m_port->setValue(CServer::kDefaultPort);
        ui->m_port->setEnabled(true);
        break;
    default:
        break;
    }
}

void CDlgServerParams::validateInput()
{
    const char* problem = nullptr;
    if (ui->m_name->text().isEmpty())
        problem = "CC_Name_Cannot_Be_Empty";
    else if (ui->m_address->text().isEmpty())
        problem = "CC_Address_Cannot_Be_Empty";
    if (!problem) {
        accept();
        return;
    }
    QMessageBox box(QMessageBox::Information, QString(), zqwidgets::tr(kContext, problem), QMessageBox::Ok);
    box.exec();
}
