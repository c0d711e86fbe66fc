#include "qt/tools/cdlgdevicelist.h"

#include "qt/tools/cdevicelistitem.h"
#include "ui_cdlgdevicelist.h"

#include "cdialog.h"

#include "controllers/common/ccntdevicelist.h"
#include "controllers/remote/ccontrollersremote.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QTimer>

CDlgDeviceList::CDlgDeviceList(QWidget* parent)
    : QDialog(parent)
    , m_ui(new Ui_CDlgDeviceList)
{
    m_ui->setupUi(this);
    // A popup without a title; its parent keeps it over the main window.
    Qt::WindowFlags flags = windowFlags();
    flags &= ~(Qt::Tool | Qt::WindowTitleHint);
    setWindowFlags(flags | Qt::Popup);
    connect(m_ui->m_btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->m_btnBack, &QPushButton::clicked, this, &CDlgDeviceList::back);
    connect(m_ui->m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { selectedItem(current); });
}

CDlgDeviceList::~CDlgDeviceList()
{
    delete m_ui;
}

void CDlgDeviceList::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (controllers)
        m_list = std::dynamic_pointer_cast<CCntDeviceList>(controllers->deviceList());
    if (const std::shared_ptr<CCntDeviceList> list = m_list.lock()) {
        m_slotAdded = list->signal_infoAdded().connect(this, &CDlgDeviceList::addedNewInfo);
        m_slotRemoved = list->signal_infoRemoved().connect(this, &CDlgDeviceList::removedInfoFromList);
        m_slotConnected = list->signal_deviceConnected().connect(this, &CDlgDeviceList::deviceConnected);
        m_slotDisconnected = list->signal_deviceDisconnected().connect(this, &CDlgDeviceList::deviceDisconnected);
        m_slotConnecting = list->signal_connectingStateChanged().connect(this, &CDlgDeviceList::connectingStateChanged);
        m_slotSelected = list->signal_addedSelectedDevice().connect(this, &CDlgDeviceList::addedSelectedInfo);
        m_slotDeselected = list->signal_removedSelectedDevice().connect(this, &CDlgDeviceList::removedSelectedInfo);
        m_slotCleared = list->signal_clearList().connect(this, &CDlgDeviceList::listCleared);
        m_slotControls = list->signalControlStateChanged().connect(this, &CDlgDeviceList::controlsStateChanged);
    }
    fillTable();
}

void CDlgDeviceList::fillTable()
{
    m_ui->m_tree->clear();
    if (const std::shared_ptr<CCntDeviceList> list = m_list.lock())
        list->setCurrentList(CCntDeviceList::kNoId);
}

void CDlgDeviceList::addedNewInfo(unsigned int id)
{
    auto* item = new QTreeWidgetItem(m_ui->m_tree, 0);
    item->setData(0, Qt::UserRole, QVariant(int(id)));
    auto* row = new CDeviceListItem(this);
    row->setDlg(this);
    row->setData(id, m_list.lock());
    m_ui->m_tree->setItemWidget(item, 0, row);
    m_ui->m_tree->resizeColumnToContents(0);
    if (width() < sizeHint().width())
        adjustSize();
    const int wanted =
        height() - m_ui->m_tree->height() + row->sizeHint().height() * m_ui->m_tree->topLevelItemCount() + 30;
    if (wanted > 499)
        return;
    if (height() < wanted) {
        setGeometry(x(), y(), width(), wanted);
        if (isVisible())
            keepInsideScreen();
    }
}

void CDlgDeviceList::keepInsideScreen()
{
    dialogs::fitSizeToScreen(this);
    dialogs::moveInsideScreen(this);
}

void CDlgDeviceList::removedInfoFromList(unsigned int id)
{
    QTreeWidgetItem* item = findInfoItem(id);
    if (!item)
        return;
    if (QWidget* row = m_ui->m_tree->itemWidget(item, 0)) {
        m_ui->m_tree->removeItemWidget(item, 0);
        delete row;
    }
    delete item;
}

CDeviceListItem* CDlgDeviceList::rowOf(unsigned int id) const
{
    QTreeWidgetItem* item = findInfoItem(id);
    return item ? dynamic_cast<CDeviceListItem*>(m_ui->m_tree->itemWidget(item, 0)) : nullptr;
}

void CDlgDeviceList::deviceConnected(unsigned int id, CString realName)
{
    if (CDeviceListItem* row = rowOf(id))
        row->deviceConnected(realName);
}

void CDlgDeviceList::deviceDisconnected(unsigned int id)
{
    if (CDeviceListItem* row = rowOf(id))
        row->deviceDisconnected();
}

void CDlgDeviceList::connectingStateChanged(unsigned int id, bool connecting)
{
    if (CDeviceListItem* row = rowOf(id))
        row->connectingStateChanged(connecting);
}

void CDlgDeviceList::addedSelectedInfo(unsigned int id)
{
    if (CDeviceListItem* row = rowOf(id))
        row->selectedChanged(true);
}

void CDlgDeviceList::removedSelectedInfo(unsigned int id)
{
    if (CDeviceListItem* row = rowOf(id))
        row->selectedChanged(false);
}

void CDlgDeviceList::listCleared()
{
    m_ui->m_tree->clear();
}

void CDlgDeviceList::controlsStateChanged()
{
    // Control 0 is on while a remote server's list is shown: Back then leads home.
    if (const std::shared_ptr<CCntDeviceList> list = m_list.lock())
        m_ui->m_btnBack->setEnabled(list->controlState(0).enabled);
}

void CDlgDeviceList::back()
{
    if (const std::shared_ptr<CCntDeviceList> list = m_list.lock())
        list->showServerDevices(CCntDeviceList::kNoId);
}

void CDlgDeviceList::selectedItem(QTreeWidgetItem*)
{
    // The rows show the device selection themselves, never the view's own highlight.
    QTimer::singleShot(0, this, [this] { m_ui->m_tree->selectionModel()->clear(); });
}

QTreeWidgetItem* CDlgDeviceList::findInfoItem(unsigned int id) const
{
    const QVariant wanted(id);
    for (int i = 0; i < m_ui->m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_ui->m_tree->topLevelItem(i);
        if (item->data(0, Qt::UserRole) == wanted)
            return item;
    }
    return nullptr;
}

void CDlgDeviceList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    QWidget::changeEvent(event);
}
