#pragma once
// A tree widget that sizes itself to its columns and makes its parent grow with its rows,
// and a tree item that carries a pointer, a value and a type.

#include <QTreeWidget>
#include <QTreeWidgetItem>

class CTreeWidget : public QTreeWidget
{
public:
    explicit CTreeWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
};

class CTreeWidgetItem : public QTreeWidgetItem
{
public:
    CTreeWidgetItem(QTreeWidget* parent, int qtType);
    CTreeWidgetItem(QTreeWidgetItem* parent, int qtType);

    void setPtr(void* ptr) { m_ptr = ptr; }
    void* ptr() const { return m_ptr; }
    void setValue(unsigned value) { m_value = value; }
    unsigned value() const { return m_value; }
    void setType(unsigned type) { m_type = type; }
    unsigned type() const { return m_type; }

private:
    void* m_ptr = nullptr;
    quint32 m_value = 0;
    quint32 m_type = 0;
};
