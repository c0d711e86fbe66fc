#include "cserverlistwindow.h"

#include "ui_cserverlistwindow.h"

#include "cdlgserverparams.h"
#include "qt/cdlgnikonprofiles.h"
#include "controllers/common/ccntserverlist.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqwidgets.h"

#include <QEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeWidget>

namespace {

const char kContext[] = "CServerListWindow";

QString typeText(ServerType type)
{
    switch (type) {
    case stAuto:
        return QStringLiteral("Auto");
    case stCanonWft:
        return QStringLiteral("Canon");
    case stNikonWifi:
        return QStringLiteral("Nikon");
    case stRemoteServer:
        return zqwidgets::tr(kContext, "CC_Remote_Server");
    }
    return QString();
}

} // namespace

CServerListWindow::CServerListWindow(QWidget* parent)
    : CModalDialog(parent)
    , ui(new Ui_CServerListWindow)
{
    ui->setupUi(this);
    connect(ui->m_btnAddServer, &QPushButton::clicked, this, &CServerListWindow::onAddServer);
    connect(ui->m_btnRemoveServer, &QPushButton::clicked, this, &CServerListWindow::onRemoveServer);
    connect(ui->m_btNikonProfiles, &QPushButton::clicked, this, &CServerListWindow::onNikonProfiles);
    connect(ui->m_btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->m_tree, &QTreeWidget::itemDoubleClicked, this, &CServerListWindow::itemDoubleClicked);
    connect(ui->m_tree, &QTreeWidget::itemSelectionChanged, this, &CServerListWindow::currentItemChanged);
    ui->m_btnRemoveServer->setEnabled(false);
}

CServerListWindow::~CServerListWindow()
{
    delete ui;
}

void CServerListWindow::showServers(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers)
{
    CServerListWindow window(parent);
    window.setControllers(controllers);
    window.exec();
}

void CServerListWindow::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    m_controllers = controllers;
    if (!controllers)
        return;
    const auto list = std::dynamic_pointer_cast<CCntServerList>(controllers->serverList());
    m_serverList = list;
    if (!list)
        return;
    m_slotAdded = list->signal_serverAdded().connect([this](unsigned int id) { addedNewServer(id); });
    m_slotRemoved = list->signal_serverRemoved().connect([this](unsigned int id) { removedServer(id); });
    m_slotChanged = list->signal_serverChanged().connect([this](unsigned int id) { serverInfoChanged(id); });
    list->sendServerList();
}

void CServerListWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // The type column of another instance's entry is a translated text.
        for (int i = 0; i < ui->m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = ui->m_tree->topLevelItem(i);
            fillItem(item, item->data(0, Qt::UserRole).toUInt());
        }
    }
    CModalDialog::changeEvent(event);
}

void CServerListWindow::addedNewServer(unsigned int id)
{
    auto* item = new QTreeWidgetItem(ui->m_tree);
    item->setData(0, Qt::UserRole, id);
    fillItem(item, id);
    ui->m_tree->setColumnWidth(1, width() / 3);
    ui->m_tree->setColumnWidth(0, width() / 3);
    ui->m_tree->resizeColumnToContents(2);
}

void CServerListWindow::removedServer(unsigned int id)
{
    delete itemById(int(id));
}

void CServerListWindow::serverInfoChanged(unsigned int id)
{
    if (QTreeWidgetItem* item = itemById(int(id)))
        fillItem(item, id);
}

void CServerListWindow::fillItem(QTreeWidgetItem* item, unsigned int id)
{
    const auto list = m_serverList.lock();
    if (!list || !item)
        return;
    // Names and addresses may come from another instance: tree items show plain text.
    item->setData(0, Qt::UserRole, id);
    item->setText(0, zqwidgets::toQString(list->serverName(id)));
    const QString address = zqwidgets::toQString(list->serverAddress(id));
    const unsigned short port = list->serverPort(id);
    item->setText(1, port != 0 ? QStringLiteral("%1:%2").arg(address).arg(port) : address);
    item->setText(2, typeText(list->serverType(id)));
}

QTreeWidgetItem* CServerListWindow::itemById(int id) const
{
    for (int i = 0; i < ui->m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = ui->m_tree->topLevelItem(i);
        if (!top) {
            triggerAssertion("topLevelItem", QR_ASSERT_FUNCTION, "qt/cserverlistwindow",
                             __LINE__);
            return nullptr;
        }
        if (top->data(0, Qt::UserRole).toInt() == id)
            return top;
        for (int c = 0; c < top->childCount(); ++c) {
            QTreeWidgetItem* item = top->child(c);
            if (!item) {
                triggerAssertion("item", QR_ASSERT_FUNCTION, "qt/cserverlistwindow",
                                 __LINE__);
                continue;
            }
            if (item->data(0, Qt::UserRole).toInt() == id)
                return item;
        }
    }
    return nullptr;
}

void CServerListWindow::onAddServer()
{
    if (m_serverList.expired())
        return;
    CDlgServerParams dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The list may have gone while the dialog was open.
    if (const auto list = m_serverList.lock())
        list->addServer(0, dialog.serverName(), dialog.serverAddress(), dialog.serverPort(),
                        ServerType(dialog.serverType()), true, dialog.serverPassword());
}

void CServerListWindow::itemDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    unsigned int id = 0;
    CDlgServerParams dialog(this);
    {
        const auto list = m_serverList.lock();
        if (!list)
            return;
        id = unsigned(item->data(0, Qt::UserRole).toInt());
        dialog.setServerName(list->serverName(id));
        dialog.setServerAddress(list->serverAddress(id));
        dialog.setServerPort(list->serverPort(id));
        dialog.setServerType(unsigned(list->serverType(id)));
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto list = m_serverList.lock();
    if (!list)
        return;
    // The stored password is never shown; an empty field keeps it.
    const CString password = dialog.serverPassword();
    if (password.isEmpty())
        list->setServerParameters(id, dialog.serverName(), dialog.serverAddress(), dialog.serverPort(),
                                  ServerType(dialog.serverType()), true);
    else
        list->setServerParameters(id, dialog.serverName(), dialog.serverAddress(), dialog.serverPort(),
                                  ServerType(dialog.serverType()), true, password);
}

void CServerListWindow::onRemoveServer()
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, ui->m_btnRemoveServer->text(), zqwidgets::tr(kContext, "CC_Are_You_Sure"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const QList<QTreeWidgetItem*> selected = ui->m_tree->selectedItems();
    if (selected.isEmpty())
        return;
    const unsigned int id = selected.first()->data(0, Qt::UserRole).toUInt();
    if (const auto list = m_serverList.lock())
        list->removeServerWithId(id);
}

void CServerListWindow::onNikonProfiles()
{
    CDlgNikonProfiles dialog(this, m_controllers);
    dialog.exec();
}

void CServerListWindow::currentItemChanged()
{
    ui->m_btnRemoveServer->setEnabled(!ui->m_tree->selectedItems().isEmpty());
}
