#include "qt/cdlgnikonprofiles.h"

#include "ui_cdlgaddguid.h"
#include "ui_cdlgnikonprofiles.h"
#include "ui_cdlgrequestprofile.h"

#include "controllers/remote/ccntnikonprofiles.h"
#include "controllers/remote/ccontrollersremote.h"
#include "qt/language.h"
#include "zqwidgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidget>
#include <QUrl>

#include <vector>

namespace {

const char kContext[] = "CDlgNikonProfiles";

} // namespace

CDlgNikonProfiles::CDlgNikonProfiles(QWidget* parent, const std::weak_ptr<CControllersRemote>& controllers)
    : CModalDialog(parent)
    , ui(new Ui_CDlgNikonProfiles)
{
    ui->setupUi(this);
    setControllers(controllers.lock());
    ui->m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->m_list, &QTreeWidget::itemDoubleClicked, this, &CDlgNikonProfiles::itemDoubleClicked);
    connect(ui->m_list, &QTreeWidget::customContextMenuRequested, this, &CDlgNikonProfiles::showContextMenu);
    connect(ui->m_list, &QTreeWidget::itemSelectionChanged, this, &CDlgNikonProfiles::currentItemChanged);
    connect(ui->m_btClose, &QPushButton::clicked, this, &CDlgNikonProfiles::onClose);
    connect(ui->m_btRequest, &QPushButton::clicked, this, &CDlgNikonProfiles::onRequest);
    connect(ui->m_btAdd, &QPushButton::clicked, this, &CDlgNikonProfiles::onAdd);
    connect(ui->m_btRemove, &QPushButton::clicked, this, &CDlgNikonProfiles::onRemove);
    connect(ui->m_btnSelect, &QPushButton::clicked, this, &CDlgNikonProfiles::onSelectClicked);
    connect(ui->m_btnHelp, &QPushButton::clicked, this, &CDlgNikonProfiles::help);
    ui->m_btnSelect->setEnabled(false);
    ui->m_btRemove->setEnabled(false);
    setModal(true);
}

CDlgNikonProfiles::~CDlgNikonProfiles()
{
    // The connections end first, so no notification reaches a half-destroyed dialog.
    m_slotControlState = CSlot();
    m_slotClearList = CSlot();
    m_slotAdded = CSlot();
    m_slotRemoved = CSlot();
    m_slotCurrentChanged = CSlot();
    delete ui;
}

void CDlgNikonProfiles::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    const std::shared_ptr<CCntNikonProfiles> profiles = controllers->nikonProfiles();
    m_controller = profiles;
    if (!profiles)
        return;
    m_slotControlState = profiles->signalControlStateChanged().connect([this] { controlStateChanged(); });
    m_slotClearList = profiles->signal_clearList().connect([this] { clearList(); });
    m_slotAdded = profiles->signal_newProfileAdded().connect([this](unsigned int id) { addedNewProfile(id); });
    m_slotRemoved =
        profiles->signal_existingProfileRemoved().connect([this](unsigned int id) { removedExistProfile(id); });
    m_slotCurrentChanged =
        profiles->signal_currentProfileChanged().connect([this](unsigned int id) { curProfileChanged(id); });
    profiles->refreshList();
    controlStateChanged();
}

void CDlgNikonProfiles::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    CModalDialog::changeEvent(event);
}

void CDlgNikonProfiles::controlStateChanged()
{
    if (const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock())
        ui->m_btRequest->setEnabled(profiles->controlState(0).enabled);
}

void CDlgNikonProfiles::clearList()
{
    ui->m_list->clear();
}

void CDlgNikonProfiles::addedNewProfile(unsigned int id)
{
    const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock();
    if (!profiles)
        return;
    // Names come from the camera: tree items show them as plain text.
    auto* item = new QTreeWidgetItem(ui->m_list);
    item->setData(0, Qt::UserRole, int(id));
    item->setText(0, zqwidgets::toQString(profiles->profileNameById(id)));
    item->setText(1, zqwidgets::toQString(profiles->profileGuidById(id)));
    item->setText(2, zqwidgets::toQString(profiles->profileCameraNameById(id)));
    setItemSelected(item, profiles->isCurrentProfile(id));
    for (int column = 0; column < ui->m_list->columnCount(); ++column)
        ui->m_list->resizeColumnToContents(column);
    const QSize hint = sizeHint();
    if (width() < hint.width())
        resize(hint.width(), height());
}

void CDlgNikonProfiles::removedExistProfile(unsigned int id)
{
    delete itemById(id);
}

void CDlgNikonProfiles::curProfileChanged(unsigned int id)
{
    QTreeWidgetItem* current = itemById(id);
    for (int i = 0; i < ui->m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->m_list->topLevelItem(i);
        setItemSelected(item, item == current);
    }
}

QTreeWidgetItem* CDlgNikonProfiles::itemById(unsigned int id) const
{
    for (int i = 0; i < ui->m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->m_list->topLevelItem(i);
        if (item && item->data(0, Qt::UserRole).toInt() == int(id))
            return item;
    }
    return nullptr;
}

void CDlgNikonProfiles::setItemSelected(QTreeWidgetItem* item, bool current)
{
    if (!item || item->columnCount() == 0)
        return;
    for (int column = 0; column < item->columnCount(); ++column) {
        QFont font = item->data(column, Qt::FontRole).value<QFont>();
        font.setWeight(current ? QFont::Bold : QFont::Normal);
        item->setData(column, Qt::FontRole, font);
    }
}

void CDlgNikonProfiles::currentItemChanged()
{
    const bool any = !ui->m_list->selectedItems().isEmpty();
    ui->m_btnSelect->setEnabled(any);
    ui->m_btRemove->setEnabled(any);
}

void CDlgNikonProfiles::itemDoubleClicked(QTreeWidgetItem* item, int)
{
    const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock();
    if (!profiles || !item)
        return;
    profiles->setCurrentProfile(unsigned(item->data(0, Qt::UserRole).toInt()));
}

void CDlgNikonProfiles::onSelectClicked()
{
    const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock();
    const QList<QTreeWidgetItem*> selected = ui->m_list->selectedItems();
    if (!profiles || selected.isEmpty())
        return;
    profiles->setCurrentProfile(unsigned(selected.first()->data(0, Qt::UserRole).toInt()));
}

void CDlgNikonProfiles::onRequest()
{
    if (m_controller.expired())
        return;
    CDlgRequestProfile dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The controller may have gone while the prompt was open.
    if (const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock())
        profiles->requestProfiles(dialog.password());
}

void CDlgNikonProfiles::onAdd()
{
    if (m_controller.expired())
        return;
    CDlgAddGuid dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock())
        profiles->addProfile(dialog.guid());
}

void CDlgNikonProfiles::onRemove()
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, ui->m_btRemove->text(), zqwidgets::tr(kContext, "CC_Are_You_Sure"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const std::shared_ptr<CCntNikonProfiles> profiles = m_controller.lock();
    if (!profiles)
        return;
    // The ids first: every removal takes its row away.
    std::vector<unsigned int> ids;
    for (QTreeWidgetItem* item : ui->m_list->selectedItems())
        ids.push_back(unsigned(item->data(0, Qt::UserRole).toInt()));
    for (const unsigned int id : ids)
        profiles->removeProfileWithId(id);
}

void CDlgNikonProfiles::showContextMenu(const QPoint& pos)
{
    const QList<QTreeWidgetItem*> selected = ui->m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QMenu menu(this);
    menu.addAction(zqwidgets::tr(kContext, "hint_copy"));
    QAction* chosen = menu.exec(ui->m_list->mapToGlobal(pos));
    // The menu's loop may have changed the selection.
    const QList<QTreeWidgetItem*> now = ui->m_list->selectedItems();
    if (!chosen || now.isEmpty())
        return;
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(now.first()->text(1), QClipboard::Clipboard);
}

void CDlgNikonProfiles::help()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpRootFolderForCurrentLang() + QStringLiteral("network_manual.html")));
}

void CDlgNikonProfiles::onClose()
{
    close();
}

// ---------------------------------------------------------------------------------------

CDlgRequestProfile::CDlgRequestProfile(QWidget* parent)
    : CModalDialog(parent)
    , ui(new Ui_CDlgRequestProfile)
    , m_validator(QRegExp(QStringLiteral("[0-9a-zA-Z]{1,}"), Qt::CaseSensitive))
{
    ui->setupUi(this);
    ui->m_password->setValidator(&m_validator);
    // The password opens the camera's network: it is never shown while typed.
    ui->m_password->setEchoMode(QLineEdit::Password);
}

CDlgRequestProfile::~CDlgRequestProfile()
{
    delete ui;
}

CString CDlgRequestProfile::password() const
{
    return zqwidgets::toCString(ui->m_password->text());
}

void CDlgRequestProfile::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    CModalDialog::changeEvent(event);
}

// ---------------------------------------------------------------------------------------

CDlgAddGuid::CDlgAddGuid(QWidget* parent)
    : CModalDialog(parent)
    , ui(new Ui_CDlgAddGuid)
    , m_validator(QRegExp(QStringLiteral("([a-zA-Z]{4}[ ]{0,1}){7}[ ]{0,1}[a-zA-Z]{1}"), Qt::CaseSensitive))
{
    ui->setupUi(this);
    ui->m_guid->setValidator(&m_validator);
}

CDlgAddGuid::~CDlgAddGuid()
{
    delete ui;
}

CString CDlgAddGuid::guid() const
{
    QString text = ui->m_guid->text();
    int pos = 0;
    if (m_validator.validate(text, pos) != QValidator::Acceptable)
        return CString();
    return zqwidgets::toCString(text);
}

void CDlgAddGuid::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    CModalDialog::changeEvent(event);
}
