#pragma once
// The manual bracketing table: one row per shot of the bracket with its EV, shutter speed,
// ISO and aperture (each chosen from the camera's list in a combo-box editor) and a preview
// button; plus and minus buttons over the three value columns shift a whole column. It
// mirrors the manual exposure-bracketing controller and forwards every edit to it; OK
// accepts the table, Cancel and closing the window discard the edits.

#include "callback/callback.h"
#include "cdialog.h"
#include "controllers/remote/ccntmanualeb.h"
#include "text/cstring.h"

#include <QColor>
#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

class CControllersRemote;
class CDlgEBManual;
class QComboBox;
class QSignalMapper;
class QStandardItemModel;
class Ui_CDlgEBManual;

// Item roles of the table's model.
enum EBTableRole
{
    ebrKind = Qt::UserRole + 1,      // 1 shutter speed, 2 ISO, 3 aperture
    ebrRow = Qt::UserRole + 2,       // the shot
    ebrValue = Qt::UserRole + 3,     // the value's index in its list
    ebrDuplicate = Qt::UserRole + 4, // the shot's EV lies within 0.02 of another's
};

// Edits a value cell in a combo box of its column's list; Escape inside the editor is
// swallowed, so it neither closes the editor nor the dialog. EV cells of duplicate shots
// are painted in red.
class CEBTableDelegate : public QStyledItemDelegate
{
public:
    CEBTableDelegate(CDlgEBManual* dialog, QWidget* parent);
    ~CEBTableDelegate() override;

    void setModel(QAbstractItemModel* model) { m_model = model; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static const QColor kDuplicateColour;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void editorIndexChanged(int index);

    CDlgEBManual* m_dialog;
    mutable int m_row = -1;
    mutable int m_column = -1;
    mutable QPointer<QComboBox> m_editor;
    QAbstractItemModel* m_model = nullptr;
};

class CDlgEBManual : public CDialog
{
public:
    explicit CDlgEBManual(QWidget* parent);
    ~CDlgEBManual() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void onClose();
    void addCBItem(CCntManualEB::ControlType type, CString text, int id);
    void clearCB(CCntManualEB::ControlType type);
    void controlStateChanged();
    void evChanged(unsigned long shot);
    void setDisabled(bool disabled);
    void previewButtonClicked(int row);
    void modelDataChanged(const QModelIndex& topLeft);
    void changesAccepted();
    void changesRejected();
    void bumpColumnUp(int column);
    void bumpColumnDown(int column);
    void shiftColumnValues(int column, int delta);

    // The texts of a column's list (1 shutter speed, 2 ISO, 3 aperture); empty for another.
    const std::vector<CString>& valueList(int kind) const;

    Ui_CDlgEBManual* form() const { return m_ui; }
    QStandardItemModel* model() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createUI();
    void createPreviewButtons();
    void removePreviewButtons();
    void createCustomHeaders();
    std::vector<CString>* listOf(CCntManualEB::ControlType type);

    std::weak_ptr<CCntManualEB> m_controller;
    Ui_CDlgEBManual* m_ui;
    QStandardItemModel* m_model;
    QSignalMapper* m_previewMapper;
    std::vector<CString> m_ssList;
    std::vector<CString> m_avList;
    std::vector<CString> m_isoList;
    bool m_building = false;
    CSlot m_slotClose;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotControlState;
    CSlot m_slotEvChanged;
    CSlot m_slotDisable;
};
