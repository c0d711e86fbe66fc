#include "qt/preferences/cpreferences.h"

#include "qt/preferences/cpreftabcanon.h"
#include "qt/preferences/cpreftabgeneral.h"
#include "qt/preferences/cpreftabimagesaving.h"
#include "qt/preferences/cpreftabnikon.h"
#include "qt/preferences/cpreftabshooting.h"
#include "qt/preferences/cpreftabstackshot.h"
#include "qt/preferences/cpreftabtools.h"
#include "qt/preferences/cpreftabtrinamic.h"
#include "qt/preferences/cpreftabwemacro.h"
#include "qt/preferences/prefresources.h"
#include "ui_cpreferences.h"

#include "controllers/ccntcore.h"
#include "fullsizescrollarea.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "shortcuts/cshortcutcontrol.h"
#include "shortcuts/cshortcuteditor.h"

#include <QEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>

namespace {
const char* const kSource = "qt/preferences/cpreferences";
}

CPreferences::CPreferences(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CModalDialog(parent)
    , m_ui(new Ui_CPreferences)
{
    initPreferencesResources();
    m_ui->setupUi(this);
    // The box would put its own texts on the standard buttons at every language change.
    m_ui->buttonBox->installEventFilter(this);
    m_ui->retranslateUi(this);
    hackRestoreDefaultsText();
    // The pages scroll: the window then fits a small screen, whatever a page holds.
    auto* pageArea = new FullSizeScrollArea(m_ui->splitter);
    pageArea->setObjectName(QStringLiteral("m_pageArea"));
    m_ui->splitter->replaceWidget(1, pageArea);
    pageArea->setWidget(m_ui->m_tabs);
    m_ui->splitter->setStretchFactor(0, 0);
    m_ui->splitter->setStretchFactor(1, 2);
    initTabs(controllers);
    initTree();
    fitTreeWidth();
    connect(m_ui->m_availTabs, &QTreeWidget::currentItemChanged, this, &CPreferences::curTabChanged);
    connect(this, &QDialog::accepted, this, &CPreferences::onAccept);
    connect(m_ui->buttonBox, &QDialogButtonBox::clicked, this, &CPreferences::buttonClicked);
    for (const auto& [tab, page] : m_pages)
        page->fillUI();
    m_shortcutEditor->clear();
    m_shortcutEditor->addShortcutControl(CShortcutControl::instance());
    m_shortcutEditor->onShow();
}

void CPreferences::showEvent(QShowEvent* event)
{
    // The first time as large as the pages want, measured once every page has its style:
    // the base then bounds the window to the screen (Qt alone would stop at two thirds of
    // it, and pages that need not scroll would scroll).
    if (!m_sized && !event->spontaneous()) {
        m_sized = true;
        ensurePolished();
        layout()->activate();
        resize(sizeHint());
        fitSplitter();
    }
    CModalDialog::showEvent(event);
}

CPreferences::~CPreferences()
{
    delete m_ui;
}

void CPreferences::addPage(CPrefTabBase* page, Tab tab)
{
    page->setProperty("tab", int(tab));
    m_pages[int(tab)] = page;
    m_ui->m_tabs->addWidget(page);
}

void CPreferences::initTabs(const std::shared_ptr<CControllersRemote>& controllers)
{
    QStackedWidget* stack = m_ui->m_tabs;
    addPage(new CPrefTabGeneral(controllers, stack), tabGeneral);

    m_shortcutEditor = new CShortcutEditor(stack);
    // The window's Restore defaults button serves the shortcut page too.
    m_shortcutEditor->showResetButton(false);
    stack->addWidget(m_shortcutEditor);

    addPage(new CPrefTabShooting(controllers, stack), tabShooting);
    addPage(new CPrefTabImageSaving(controllers, stack), tabImageSaving);
    addPage(new CPrefTabNikon(controllers, stack), tabNikon);
    addPage(new CPrefTabCanon(controllers, stack), tabCanon);
    addPage(new CPrefTabStackShot(controllers, stack), tabStackShot);
    addPage(new CPrefTabTrinamic(controllers, stack), tabTrinamic);
    addPage(new CPrefTabWemacro(controllers, stack), tabWemacro);

    auto* tools = new CPrefTabTools(controllers, stack);
    // After a wipe every page shows what remains.
    tools->setOnSettingsWipedCallback([this] { fillUi(); });
    addPage(tools, tabTools);
}

void CPreferences::initTree()
{
    QTreeWidgetItem* general = addItemInTree(nullptr, m_pages[tabGeneral], 0);
    addItemInTree(general, m_shortcutEditor, 1);
    m_ui->m_availTabs->setCurrentItem(general);
    QTreeWidgetItem* shooting = addItemInTree(nullptr, m_pages[tabShooting], 2);
    for (int tab = tabImageSaving; tab <= tabWemacro; ++tab)
        addItemInTree(shooting, m_pages[tab], tab);
    addItemInTree(nullptr, m_pages[tabTools], 9);
    m_ui->m_availTabs->expandAll();
}

QTreeWidgetItem* CPreferences::addItemInTree(QTreeWidgetItem* parent, QWidget* page, int index)
{
    if (!page) {
        triggerAssertion("widget", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return nullptr;
    }
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_ui->m_availTabs);
    item->setText(0, page->windowTitle());
    item->setData(0, Qt::UserRole, index);
    const QVariant tab = page->property("tab");
    m_entries.append({page, item, tab.isValid() ? tab.toInt() : 0});
    return item;
}

CPrefTabBase* CPreferences::page(Tab tab) const
{
    const auto it = m_pages.find(int(tab));
    return it == m_pages.end() ? nullptr : it->second;
}

void CPreferences::fillUi()
{
    for (const auto& [tab, page] : m_pages)
        page->fillUI();
}

void CPreferences::curTabChanged(QTreeWidgetItem* current)
{
    if (current)
        m_ui->m_tabs->setCurrentIndex(current->data(0, Qt::UserRole).toInt());
}

void CPreferences::switchToTab(Tab tab)
{
    const auto entry =
        std::find_if(m_entries.begin(), m_entries.end(), [tab](const PageEntry& e) { return e.tab == int(tab); });
    if (entry == m_entries.end())
        return;
    if (!entry->page) {
        triggerAssertion("tabWidget", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const QString title = entry->page->windowTitle();
    Logger() << QR_LOG_FUNCTION << title.toUtf8().constData();
    QTreeWidget* tree = m_ui->m_availTabs;
    QTreeWidgetItem* found = nullptr;
    for (int top = 0; top < tree->topLevelItemCount() && !found; ++top) {
        QTreeWidgetItem* item = tree->topLevelItem(top);
        if (item->text(0) == title) {
            found = item;
            break;
        }
        for (int child = 0; child < item->childCount(); ++child) {
            if (item->child(child)->text(0) == title) {
                found = item->child(child);
                break;
            }
        }
    }
    if (!found) {
        triggerAssertion("item", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    tree->setCurrentItem(found);
    if (tab == tabImageSaving)
        if (auto* imageSaving = dynamic_cast<CPrefTabImageSaving*>(page(tabImageSaving)))
            imageSaving->setFocusToFolderNamingInput();
}

void CPreferences::buttonClicked(QAbstractButton* button)
{
    if (!button) {
        triggerAssertion("btn", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    switch (m_ui->buttonBox->standardButton(button)) {
    case QDialogButtonBox::RestoreDefaults: {
        QWidget* current = m_ui->m_tabs->currentWidget();
        if (auto* page = dynamic_cast<CPrefTabBase*>(current))
            page->resetSettings();
        else if (current && current == m_shortcutEditor)
            m_shortcutEditor->restoreToDefault();
        break;
    }
    case QDialogButtonBox::Ok:
    case QDialogButtonBox::Cancel:
        break;
    default:
        Logger() << QR_LOG_FUNCTION
                 << ": bogus button has been pressed: " << button->objectName().toUtf8().constData();
        break;
    }
}

void CPreferences::onAccept()
{
    for (const auto& [tab, page] : m_pages)
        page->onAccept();
    m_shortcutEditor->onAccept();
    CCntCore::sendPreferencesChangedNotification();
}

void CPreferences::hackRestoreDefaultsText()
{
    if (QPushButton* restore = m_ui->buttonBox->button(QDialogButtonBox::RestoreDefaults))
        restore->setText(tr("Preferences_restore_Page_Defaults"));
    else
        triggerAssertion("btn", QR_ASSERT_FUNCTION, kSource, __LINE__);
    if (QPushButton* ok = m_ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setText(tr("OK"));
    if (QPushButton* cancel = m_ui->buttonBox->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));
}

bool CPreferences::eventFilter(QObject*, QEvent* event)
{
    return event->type() == QEvent::LanguageChange;
}

void CPreferences::changeEvent(QEvent* event)
{
    CModalDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    hackRestoreDefaultsText();
    for (const PageEntry& entry : m_entries)
        if (entry.item && entry.page)
            entry.item->setText(0, entry.page->windowTitle());
    fitTreeWidth();
}

void CPreferences::fitTreeWidth()
{
    // The list of pages is no wider than its longest title: the rest of a small screen is
    // left to the pages.
    QTreeWidget* tree = m_ui->m_availTabs;
    const QFontMetrics metrics(tree->font());
    int widest = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        int depth = 1;
        for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
            ++depth;
        widest = qMax(widest, depth * tree->indentation() + metrics.horizontalAdvance((*it)->text(0)));
    }
    const int width = widest + 2 * metrics.averageCharWidth() + 2 * tree->frameWidth()
                      + tree->verticalScrollBar()->sizeHint().width();
    tree->setMaximumWidth(width);
    if (m_sized)
        fitSplitter();
}

void CPreferences::fitSplitter()
{
    // Left alone, the splitter gives the list its default size hint as its share, wider
    // than the list may grow, and leaves the difference empty (on a small screen the pages
    // then scroll sideways). The pages get it instead, and every later change of the
    // window's width: their share stretches, the list's does not.
    QSplitter* splitter = m_ui->splitter;
    const int list = m_ui->m_availTabs->maximumWidth();
    splitter->setSizes({list, qMax(1, splitter->width() - list - splitter->handleWidth())});
}
