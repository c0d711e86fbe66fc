#include "shortcuts/cshortcuteditor.h"

#include "ui_cshortcuteditor.h"

#include "cfancylineedit.h"
#include "ctreewidget.h"
#include "shortcuts/cshortcutcontrol.h"
#include "zqwidgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>

namespace {

QKeySequence sequenceOf(const QModelIndex& index)
{
    return index.data(CShortcutDelegate::kSequenceRole).value<QKeySequence>();
}

void setSequence(QAbstractItemModel* model, const QModelIndex& index, const QKeySequence& seq)
{
    model->setData(index, QVariant::fromValue(seq), CShortcutDelegate::kSequenceRole);
    // Shown as the platform writes it; kept as a sequence value under the role above.
    model->setData(index, seq.toString(QKeySequence::NativeText), Qt::DisplayRole);
}

} // namespace

CShortcutDelegate::CShortcutDelegate(CShortcutEditor* editor, QWidget* parent)
    : QItemDelegate(parent)
    , m_editor(editor)
{
}

QWidget* CShortcutDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (index.column() != 1)
        return nullptr;
    auto* edit = new CFilterLineEdit(parent);
    edit->setAutoHideButton(CFancyLineEdit::Right, true);
    CShortcutEditor* owner = m_editor;
    connect(edit, &CFancyLineEdit::buttonClicked, owner, [owner] { owner->removeTargetIdentifier(); });
    return edit;
}

void CShortcutDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* edit = qobject_cast<CFilterLineEdit*>(editor))
        edit->setText(sequenceOf(index).toString(QKeySequence::PortableText));
}

void CShortcutDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* edit = qobject_cast<CFilterLineEdit*>(editor)) {
        // The line edit shows what key capture wrote: portable text.
        const QKeySequence seq = QKeySequence::fromString(edit->text(), QKeySequence::PortableText);
        const QModelIndex duplicate = findDuplicateShortcut(seq, model, index);
        if (!duplicate.isValid()) {
            setSequence(model, index, seq);
        } else {
            const QMessageBox::StandardButton answer =
                QMessageBox::question(nullptr, QString(), zqwidgets::tr("CShortcutDelegate", "CC_Shortcut_Already_Used"),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
            if (answer == QMessageBox::Yes) {
                setSequence(model, duplicate, QKeySequence());
                setSequence(model, index, seq);
            }
        }
    }
    if (m_editor)
        m_editor->removeTargetIdentifier();
}

QSize CShortcutDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QItemDelegate::sizeHint(option, index) + QSize(2, 2);
    size.setHeight(std::max(size.height(), 24));
    return size;
}

QModelIndex CShortcutDelegate::findDuplicateShortcut(const QKeySequence& seq, QAbstractItemModel* model,
                                                     const QModelIndex& index)
{
    // Sequences are compared as values; an empty sequence is "no shortcut" and never collides.
    if (!model || seq.isEmpty())
        return QModelIndex();
    const QModelIndex parent = index.parent();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        if (row == index.row())
            continue;
        const QModelIndex other = model->index(row, index.column(), parent);
        if (sequenceOf(other) == seq)
            return other;
    }
    return QModelIndex();
}

bool CShortcutDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (m_editor && m_editor->eventFilter(object, event))
        return true;
    return QItemDelegate::eventFilter(object, event);
}

CShortcutEditor::CShortcutEditor(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_CShortcutEditor)
{
    ui->setupUi(this);
    retranslateUI();
    m_delegate = new CShortcutDelegate(this, ui->m_list);
    ui->m_list->setItemDelegate(m_delegate);
    connect(ui->m_btUndoAll, &QAbstractButton::clicked, this, &CShortcutEditor::restoreToDefault);
    removeTargetIdentifier();
}

CShortcutEditor::~CShortcutEditor()
{
    m_delegate->detach();
    delete ui;
}

QTreeWidget* CShortcutEditor::tree() const
{
    return ui->m_list;
}

int CShortcutEditor::addShortcutControl(CShortcutControl* control)
{
    if (!control)
        return -1;
    m_controls.append(control);
    return 0;
}

void CShortcutEditor::clear()
{
    m_controls.clear();
}

void CShortcutEditor::onShow()
{
    ui->m_list->clear();
    fillUI();
    for (int i = 0; i < ui->m_list->columnCount(); ++i)
        ui->m_list->resizeColumnToContents(i);
}

void CShortcutEditor::fillUI()
{
    for (CShortcutControl* control : qAsConst(m_controls)) {
        if (!control)
            continue;
        auto* group = new CTreeWidgetItem(ui->m_list, QTreeWidgetItem::Type);
        group->setText(0, control->displayName());
        group->setPtr(control);
        for (int i = 0; i < control->numValues(); ++i) {
            quint32 id = 0;
            QKeySequence seq;
            control->valueByOrd(i, id, seq);
            QString name;
            QIcon icon;
            bool hadIcon = false;
            bool hadName = false;
            for (int j = 0; j < control->numControls(id); ++j) {
                QObject* object = control->controlByOrd(j, id);
                if (auto* action = qobject_cast<QAction*>(object)) {
                    icon = action->icon();
                    name = action->text();
                } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
                    icon = button->icon();
                    name = button->text();
                } else if (qobject_cast<QWidget*>(object)) {
                    icon = control->controlIconByOrd(j, id);
                    const QByteArray key = control->controlNameByOrd(j, id).toUtf8();
                    name = QCoreApplication::translate("QObject", key.constData());
                } else {
                    continue;
                }
                hadIcon = hadIcon || !icon.isNull();
                hadName = hadName || !name.isEmpty();
                if (hadIcon && hadName)
                    break;
            }
            auto* row = new CTreeWidgetItem(group, QTreeWidgetItem::Type);
            row->setIcon(0, icon);
            row->setText(0, name);
            row->setData(1, CShortcutDelegate::kSequenceRole, QVariant::fromValue(seq));
            row->setFlags(row->flags() | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            row->setText(1, seq.toString(QKeySequence::NativeText));
            row->setPtr(control);
            row->setValue(id);
        }
    }
    ui->m_list->expandAll();
}

void CShortcutEditor::onAccept()
{
    for (int g = 0; g < ui->m_list->topLevelItemCount(); ++g) {
        auto* group = dynamic_cast<CTreeWidgetItem*>(ui->m_list->topLevelItem(g));
        auto* control = group ? static_cast<CShortcutControl*>(group->ptr()) : nullptr;
        if (!control || !m_controls.contains(control))
            continue;
        for (int r = 0; r < group->childCount(); ++r) {
            auto* row = dynamic_cast<CTreeWidgetItem*>(group->child(r));
            if (!row)
                continue;
            control->setValue(row->value(), row->data(1, CShortcutDelegate::kSequenceRole).value<QKeySequence>());
        }
        control->installControls();
    }
}

void CShortcutEditor::restoreToDefault()
{
    for (CShortcutControl* control : qAsConst(m_controls)) {
        if (!control)
            continue;
        for (int i = 0; i < control->numValues(); ++i) {
            quint32 id = 0;
            QKeySequence seq;
            if (control->valueByOrd(i, id, seq) == 0)
                control->restoreToDefault(id);
        }
    }
    ui->m_list->clear();
    fillUI();
}

void CShortcutEditor::showResetButton(bool show)
{
    ui->m_btUndoAll->setVisible(show);
}

bool CShortcutEditor::eventFilter(QObject* target, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return false;
        case Qt::Key_Escape:
            removeTargetIdentifier();
            return false;
        case Qt::Key_Backspace:
            if (auto* edit = qobject_cast<QLineEdit*>(target))
                edit->clear();
            removeTargetIdentifier();
            return true;
        default:
            handleKeyEvent(key, target);
            return true;
        }
    }
    case QEvent::KeyRelease:
        return true;
    case QEvent::ShortcutOverride:
        // No application shortcut fires while a sequence is typed.
        event->accept();
        return true;
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

void CShortcutEditor::handleKeyEvent(QKeyEvent* event, QObject* target)
{
    if (m_keyNum > 3)
        return;
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt)
        return;
    m_keys[m_keyNum++] = key | translateModifiers(event->modifiers(), event->text());
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->setText(QKeySequence(m_keys[0], m_keys[1], m_keys[2], m_keys[3]).toString(QKeySequence::PortableText));
    event->accept();
}

int CShortcutEditor::translateModifiers(Qt::KeyboardModifiers state, const QString& text)
{
    int result = 0;
    // Shift that made a printable, non-letter character is part of the character already.
    if ((state & Qt::ShiftModifier)
        && (text.isEmpty() || !text.at(0).isPrint() || text.at(0).isLetter() || text.at(0).isSpace()))
        result |= Qt::SHIFT;
    if (state & Qt::ControlModifier)
        result |= Qt::CTRL;
    if (state & Qt::MetaModifier)
        result |= Qt::META;
    if (state & Qt::AltModifier)
        result |= Qt::ALT;
    return result;
}

void CShortcutEditor::removeTargetIdentifier()
{
    m_keyNum = 0;
    for (int& key : m_keys)
        key = 0;
}

void CShortcutEditor::retranslateUI()
{
    ui->m_list->setHeaderLabels({zqwidgets::tr("CShortcutEditor", "ALS_NAME"),
                                 zqwidgets::tr("CShortcutEditor", "CC_ShortcutKeys_Caption")});
    ui->m_list->header()->setDefaultSectionSize(200);
}

void CShortcutEditor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    ui->retranslateUi(this);
    retranslateUI();
    // The shown key names follow the language; the sequences themselves stay.
    for (int g = 0; g < ui->m_list->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = ui->m_list->topLevelItem(g);
        for (int r = 0; r < group->childCount(); ++r) {
            QTreeWidgetItem* row = group->child(r);
            row->setText(1, row->data(1, CShortcutDelegate::kSequenceRole).value<QKeySequence>().toString(
                                QKeySequence::NativeText));
        }
    }
}
