#include "ctreewidget.h"

#include <QHeaderView>

CTreeWidget::CTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
}

QSize CTreeWidget::sizeHint() const
{
    int width = indentation();
    for (int i = 0; i < columnCount(); ++i)
        width += sizeHintForColumn(i);
    return QSize(width, QAbstractScrollArea::sizeHint().height());
}

void CTreeWidget::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
    updateGeometry();
    // A popup holding the tree grows with its rows.
    if (QWidget* holder = parentWidget())
        holder->updateGeometry();
}

CTreeWidgetItem::CTreeWidgetItem(QTreeWidget* parent, int qtType)
    : QTreeWidgetItem(parent, qtType)
{
}

CTreeWidgetItem::CTreeWidgetItem(QTreeWidgetItem* parent, int qtType)
    : QTreeWidgetItem(parent, qtType)
{
}
