#include "ccombobox.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPainter>

CComboBox::CComboBox(QWidget* parent)
    : QComboBox(parent)
{
    connect(view()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            qOverload<const QModelIndex&, const QModelIndex&>(&CComboBox::comboIndexChanged));
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<int>(&CComboBox::comboIndexChanged));
}

void CComboBox::setCurrentId(int id)
{
    for (int row = 0; row < count(); ++row) {
        if (itemData(row, Qt::UserRole).toInt() == id) {
            setCurrentIndex(row);
            return;
        }
    }
}

void CComboBox::comboIndexChanged(const QModelIndex& current, const QModelIndex& previous)
{
    const auto valid = [](const QModelIndex& index) {
        return index.row() >= 0 && index.column() >= 0 && index.model() != nullptr;
    };
    if (!valid(current) && valid(previous))
        m_lastValidRow = previous.row();
}

void CComboBox::comboIndexChanged(int index)
{
    // Rows chosen in code are remembered as well as those chosen in the list.
    if (index >= 0) {
        m_lastValidRow = index;
        return;
    }
    if (index == -1 && m_lastValidRow >= 0 && m_lastValidRow < count())
        setCurrentIndex(m_lastValidRow);
}

void SelectionKillerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_Selected;
    QItemDelegate::paint(painter, plain, index);
}

CColorPickerComboBox::CColorPickerComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setItemDelegate(new SelectionKillerDelegate(this));
}

void CColorPickerComboBox::addColor(const QColor& color, int id)
{
    m_colors.append(color);
    insertItem(count(), QIcon(), QString(), id);
    setItemData(count() - 1, color, Qt::BackgroundRole);
}

void CColorPickerComboBox::clear()
{
    QComboBox::clear();
    m_colors.clear();
}

void CColorPickerComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    const int index = currentIndex();
    if (index < 0 || index >= m_colors.size())
        return;
    QPainter painter(this);
    // 35 pixels on the right keep the arrow visible.
    painter.fillRect(QRect(QPoint(5, 5), QPoint(width() - 36, height() - 6)), m_colors[index]);
}
