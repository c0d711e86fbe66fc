#include "qt/preferences/cpreftabimagesaving.h"

#include "qt/preferences/prefcombos.h"
#include "qt/preferences/prefresources.h"
#include "ui_cpreftabimagesaving.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegExpValidator>

namespace {
const char* const kSource = "qt/preferences/cpreftabimagesaving";
// A file name template: no folder separators and none of the characters that file systems
// or other programs refuse in names.
const char* const kFileTemplatePattern = "[^/\\\\:<>?*|\"]+";
// Folder paths and folder templates may hold sub-folders.
const char* const kFolderPattern = "[^\\\\:<>?*|\"]+";
} // namespace

CPrefTabImageSaving::CPrefTabImageSaving(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabImageSaving)
{
    initPreferencesResources();
    m_ui->setupUi(this);
    const auto validator = [](QLineEdit* line, const char* pattern) {
        line->setValidator(
            new QRegExpValidator(QRegExp(QString::fromLatin1(pattern), Qt::CaseSensitive, QRegExp::RegExp), line));
    };
    validator(m_ui->m_leImageName, kFileTemplatePattern);
    validator(m_ui->m_leTemlateFolder, kFolderPattern);
    validator(m_ui->m_leParentFolder, kFolderPattern);

    connect(m_ui->m_btParentFolder, &QToolButton::clicked, this, &CPrefTabImageSaving::onSelParentFolder);
    connect(m_ui->m_btTemplateFolder, &QToolButton::clicked, this, &CPrefTabImageSaving::onAddTemplateInFolderName);
    connect(m_ui->m_leTemlateFolder, &QLineEdit::textEdited, this, &CPrefTabImageSaving::templateFolderChanged);
    connect(m_ui->m_btImageName, &QToolButton::clicked, this, &CPrefTabImageSaving::onAddTemplateInFileName);
    connect(m_ui->m_leImageName, &QLineEdit::textEdited, this, &CPrefTabImageSaving::templateFileNameChanged);
    connect(m_ui->m_btnResetCounters, &QPushButton::clicked, this, &CPrefTabImageSaving::resetCounters);

    if (const std::shared_ptr<CCntPrefImageSaving> c = controller()) {
        m_slotAddItem = c->signalAddCBItem().connect(this, &CPrefTabImageSaving::needAddInCB);
        m_slotClear = c->signalClearCB().connect(this, &CPrefTabImageSaving::needClearCB);
        m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CPrefTabImageSaving::needSetCurrentItemInCB);
        m_slotSetText = c->signalSetText().connect(this, &CPrefTabImageSaving::setText);
    }
    initActions();
    initMenus();
    for (QComboBox* box : std::initializer_list<QComboBox*>{m_ui->m_cbJpegDestination, m_ui->m_cbRawDestination, m_ui->m_cbMoviesDestination})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CPrefTabImageSaving::currentItemChanged);
}

CPrefTabImageSaving::~CPrefTabImageSaving()
{
    delete m_ui;
}

std::shared_ptr<CCntPrefImageSaving> CPrefTabImageSaving::controller() const
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    return set ? set->prefImageSaving() : nullptr;
}

void CPrefTabImageSaving::initActions()
{
    for (const auto& [token, description] : CCntPrefImageSaving::templatesWithDescription()) {
        const QString text = QWidget::tr(description.data() ? description.data() : "");
        const QString data = prefcombos::fromUtf8(token);
        auto* folder = new QAction(text, this);
        folder->setData(data);
        connect(folder, &QAction::triggered, this, &CPrefTabImageSaving::addTemplateInFolderName);
        m_folderActions.append(folder);
        auto* file = new QAction(text, this);
        file->setData(data);
        connect(file, &QAction::triggered, this, &CPrefTabImageSaving::addTemplateInFileName);
        m_fileActions.append(file);
    }
}

void CPrefTabImageSaving::initMenus()
{
    m_folderMenu = new QMenu(this);
    m_folderMenu->addActions(m_folderActions);
    m_fileMenu = new QMenu(this);
    m_fileMenu->addActions(m_fileActions);
}

void CPrefTabImageSaving::updateActions()
{
    qDeleteAll(m_folderActions);
    qDeleteAll(m_fileActions);
    m_folderActions.clear();
    m_fileActions.clear();
    initActions();
    m_folderMenu->addActions(m_folderActions);
    m_fileMenu->addActions(m_fileActions);
}

void CPrefTabImageSaving::setFocusToFolderNamingInput()
{
    m_ui->m_leTemlateFolder->setFocus(Qt::OtherFocusReason);
}

void CPrefTabImageSaving::onAddTemplateInFolderName()
{
    QPoint at = mapToGlobal(m_ui->m_btTemplateFolder->mapTo(this, QPoint(0, 0)));
    at.ry() += m_ui->m_btTemplateFolder->height();
    m_folderMenu->popup(at);
}

void CPrefTabImageSaving::onAddTemplateInFileName()
{
    QPoint at = mapToGlobal(m_ui->m_btImageName->mapTo(this, QPoint(0, 0)));
    at.ry() += m_ui->m_btImageName->height();
    m_fileMenu->popup(at);
}

void CPrefTabImageSaving::addTemplateInFolderName()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    m_ui->m_leTemlateFolder->setText(m_ui->m_leTemlateFolder->text() + action->data().toString());
    m_ui->m_leTemlateFolder->setFocus(Qt::OtherFocusReason);
    templateFolderChanged();
}

void CPrefTabImageSaving::addTemplateInFileName()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    m_ui->m_leImageName->setText(m_ui->m_leImageName->text() + action->data().toString());
    m_ui->m_leImageName->setFocus(Qt::OtherFocusReason);
    templateFileNameChanged();
}

void CPrefTabImageSaving::templateFolderChanged()
{
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->stringChanged(CCntPrefImageSaving::ctFolderNameTemplate, prefcombos::toUtf8(m_ui->m_leTemlateFolder->text()));
}

void CPrefTabImageSaving::templateFileNameChanged()
{
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->stringChanged(CCntPrefImageSaving::ctFileNameTemplate, prefcombos::toUtf8(m_ui->m_leImageName->text()));
}

void CPrefTabImageSaving::onSelParentFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QWidget::tr("Open Directory"),
                                                             m_ui->m_leParentFolder->text().trimmed(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    m_ui->m_leParentFolder->setText(folder);
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->stringChanged(CCntPrefImageSaving::ctParentFolder, prefcombos::toUtf8(folder));
}

void CPrefTabImageSaving::resetCounters()
{
    const std::shared_ptr<CCntPrefImageSaving> c = controller();
    if (!c)
        return;
    // The counters are reset at once, whatever the window's OK or Cancel: the user confirms
    // first.
    if (QMessageBox::question(this, QStringLiteral("Quorvan Remote"), tr("CC_Reset_Counters_Question"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        c->resetCounters();
}

void CPrefTabImageSaving::currentItemChanged(int index)
{
    const std::shared_ptr<CCntPrefImageSaving> c = controller();
    if (!c)
        return;
    CCntPrefImageSaving::ControlType id;
    if (sender() == m_ui->m_cbJpegDestination)
        id = CCntPrefImageSaving::ctJpegDestination;
    else if (sender() == m_ui->m_cbRawDestination)
        id = CCntPrefImageSaving::ctRawDestination;
    else if (sender() == m_ui->m_cbMoviesDestination)
        id = CCntPrefImageSaving::ctMovieDestination;
    else
        return;
    c->setCurrentItem(id, prefcombos::idAt(qobject_cast<QComboBox*>(sender()), index));
}

QComboBox* CPrefTabImageSaving::controlPtrFromControlType(CCntPrefImageSaving::ControlType id)
{
    switch (id) {
    case CCntPrefImageSaving::ctAutoCreateNewStack:
        return m_ui->m_cbAutoCreateNewStack;
    case CCntPrefImageSaving::ctJpegDestination:
        return m_ui->m_cbJpegDestination;
    case CCntPrefImageSaving::ctRawDestination:
        return m_ui->m_cbRawDestination;
    case CCntPrefImageSaving::ctMovieDestination:
        return m_ui->m_cbMoviesDestination;
    case CCntPrefImageSaving::ctGeoTaggingMode:
        return nullptr;
    default:
        triggerAssertion("0",
                         QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return nullptr;
    }
}

void CPrefTabImageSaving::needAddInCB(CCntPrefImageSaving::ControlType id, CString text, int itemId)
{
    QComboBox* box = controlPtrFromControlType(id);
    if (!box)
        return;
    for (int row = 0; row < box->count(); ++row) {
        if (box->itemData(row, Qt::UserRole) == QVariant(itemId)) {
            box->setItemText(row, prefcombos::fromUtf8(text));
            return;
        }
    }
    prefcombos::append(box, text, itemId);
}

void CPrefTabImageSaving::needClearCB(CCntPrefImageSaving::ControlType id)
{
    if (QComboBox* box = controlPtrFromControlType(id))
        box->clear();
}

void CPrefTabImageSaving::needSetCurrentItemInCB(CCntPrefImageSaving::ControlType id, int itemId)
{
    prefcombos::selectId(controlPtrFromControlType(id), itemId);
}

void CPrefTabImageSaving::setText(CCntPrefImageSaving::ControlType id, CString text)
{
    const QString shown = prefcombos::fromUtf8(text);
    switch (id) {
    case CCntPrefImageSaving::ctParentFolder:
        m_ui->m_leParentFolder->setText(shown);
        break;
    case CCntPrefImageSaving::ctFileNameTemplate:
        m_ui->m_leImageName->setText(shown);
        break;
    case CCntPrefImageSaving::ctFileNameExample:
        m_ui->m_lblExampleImageName->setText(shown);
        break;
    case CCntPrefImageSaving::ctFolderNameTemplate:
        m_ui->m_leTemlateFolder->setText(shown);
        break;
    case CCntPrefImageSaving::ctFolderNameExample:
        m_ui->m_ltTemplateFolderExample->setText(shown);
        break;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        break;
    }
}

void CPrefTabImageSaving::fillUI()
{
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->updateUI();
}

void CPrefTabImageSaving::onAccept()
{
    const std::shared_ptr<CCntPrefImageSaving> c = controller();
    if (!c)
        return;
    c->stringChanged(CCntPrefImageSaving::ctParentFolder, prefcombos::toUtf8(m_ui->m_leParentFolder->text()));
    c->stringChanged(CCntPrefImageSaving::ctFileNameTemplate, prefcombos::toUtf8(m_ui->m_leImageName->text()));
    c->stringChanged(CCntPrefImageSaving::ctFolderNameTemplate, prefcombos::toUtf8(m_ui->m_leTemlateFolder->text()));
    // The two items are numbered in order of addition, so the row is the id.
    c->setCurrentItem(CCntPrefImageSaving::ctAutoCreateNewStack, m_ui->m_cbAutoCreateNewStack->currentIndex());
    c->onAccept();
}

void CPrefTabImageSaving::resetSettings()
{
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->resetSettings();
}

void CPrefTabImageSaving::retranslateUI()
{
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->updateUI();
}

void CPrefTabImageSaving::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    // The controller fills the page again from the stored values, in the new language; the
    // edits not yet accepted are put back and sent again, so that their examples follow.
    const prefcombos::KeptEdits kept(
        {m_ui->m_cbAutoCreateNewStack, m_ui->m_cbJpegDestination, m_ui->m_cbRawDestination,
         m_ui->m_cbMoviesDestination},
        {}, {m_ui->m_leParentFolder, m_ui->m_leImageName, m_ui->m_leTemlateFolder});
    retranslateUI();
    kept.restore();
    if (const std::shared_ptr<CCntPrefImageSaving> c = controller())
        c->stringChanged(CCntPrefImageSaving::ctParentFolder, prefcombos::toUtf8(m_ui->m_leParentFolder->text()));
    templateFileNameChanged();
    templateFolderChanged();
    updateActions();
}
