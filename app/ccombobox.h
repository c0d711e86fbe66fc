#pragma once
// Combo boxes of the dialogs and panels: one whose items carry integer ids and that keeps a
// selection while it has items, and one of colour swatches.

#include <QColor>
#include <QComboBox>
#include <QItemDelegate>
#include <QList>

class CComboBox : public QComboBox
{
public:
    explicit CComboBox(QWidget* parent = nullptr);

    // Selects the first item with this id; an unknown id changes nothing.
    void setCurrentId(int id);

private:
    void comboIndexChanged(const QModelIndex& current, const QModelIndex& previous);
    void comboIndexChanged(int index);

    int m_lastValidRow = -1;
};

// Paints an item without its selection colour, so a selected swatch keeps its own colour.
class SelectionKillerDelegate : public QItemDelegate
{
public:
    using QItemDelegate::QItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CColorPickerComboBox : public QComboBox
{
public:
    explicit CColorPickerComboBox(QWidget* parent = nullptr);

    void addColor(const QColor& color, int id);
    void clear();
    QList<QColor> colors() const { return m_colors; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> m_colors;
};
