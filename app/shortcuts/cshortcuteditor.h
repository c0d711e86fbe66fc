#pragma once
// The page on which the user sees and changes the keyboard shortcuts of one or more
// registries, typing each sequence with the keys themselves. Changes reach the registries
// only through onAccept.

#include <QItemDelegate>
#include <QKeySequence>
#include <QVector>
#include <QWidget>

class CShortcutControl;
class CShortcutEditor;
class QKeyEvent;
class QTreeWidget;
class Ui_CShortcutEditor;

class CShortcutDelegate : public QItemDelegate
{
public:
    // Item data role of a row's key sequence in column 1.
    static constexpr int kSequenceRole = Qt::UserRole + 1;

    CShortcutDelegate(CShortcutEditor* editor, QWidget* parent);
    // The owning editor is going: events still on their way find no owner.
    void detach() { m_editor = nullptr; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The first other row under the same group that holds the same, non-empty sequence.
    static QModelIndex findDuplicateShortcut(const QKeySequence& seq, QAbstractItemModel* model,
                                             const QModelIndex& index);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    CShortcutEditor* m_editor;
};

class CShortcutEditor : public QWidget
{
    Q_OBJECT
public:
    explicit CShortcutEditor(QWidget* parent);
    ~CShortcutEditor() override;

    int addShortcutControl(CShortcutControl* control);
    void clear();
    void onShow();
    void fillUI();
    void onAccept();
    void onCancel() {}
    void restoreToDefault();
    void showResetButton(bool show);

    void handleKeyEvent(QKeyEvent* event, QObject* target);
    static int translateModifiers(Qt::KeyboardModifiers state, const QString& text);
    void removeTargetIdentifier();
    void retranslateUI();

    bool eventFilter(QObject* target, QEvent* event) override;

    QTreeWidget* tree() const;
    int capturedKeys() const { return m_keyNum; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CShortcutEditor* ui;
    CShortcutDelegate* m_delegate;
    QVector<CShortcutControl*> m_controls;
    int m_keyNum = 0;
    int m_keys[4] = {0, 0, 0, 0};
};
