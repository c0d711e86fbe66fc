#pragma once
// A horizontal header view that keeps a small widget at the right end of column headers
// through resizes, moves and scrolling, and reports the plus/minus clicks of those widgets
// with the column.

#include <QHeaderView>
#include <QMap>
#include <QPointer>

class QSignalMapper;

class ZqrHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit ZqrHeaderView(QWidget* parent = nullptr);

    // A new plus/minus pair on every inner section (not the first nor the last).
    void createHeaderWidgets();
    // False, changing nothing, for an empty map or one with more entries than sections.
    bool setHeaderWidgets(const QMap<int, QWidget*>& widgets);
    void deleteHeaderWidgets();
    void setResizeMode(QHeaderView::ResizeMode mode);
    int sectionSizeHint(int logicalIndex) const;
    QWidget* headerWidget(int logicalIndex) const { return m_widgets.value(logicalIndex).data(); }

    QSize sizeHint() const override;

signals:
    void plusButtonClicked(int col);
    void minusButtonClicked(int col);

public slots:
    void updateHeaderWidgetsGeometry();
    void displayHeaderWidgetsHack();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QMap<int, QPointer<QWidget>> m_widgets;
    QSignalMapper* m_plusMapper;
    QSignalMapper* m_minusMapper;
};
