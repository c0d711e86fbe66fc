#pragma once
// The tool area: a vertical, scrollable stack of panels, each under a full-width title bar
// that folds it. The bar always shows whether its panel is visible.

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class QSignalMapper;
class QVBoxLayout;
class Ui_MultiToolBox;

class TitleButton : public QToolButton
{
public:
    TitleButton(QWidget* panel, QWidget* parent);

    QSize sizeHint() const override;
    QWidget* panel() const { return m_panel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The height wraps the title to the width: a new width asks the layout again.
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap m_open;
    QPixmap m_closed;
    QPointer<QWidget> m_panel;

public:
    bool hasTriangles() const { return !m_open.isNull() && !m_closed.isNull(); }
};

class MultiToolBox : public QWidget
{
    Q_OBJECT
public:
    explicit MultiToolBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MultiToolBox() override;

    void addWidget(QWidget* panel, bool expanded);
    QList<QPointer<QWidget>> widgets() const;
    // The title bar of a panel; null when the panel is not in the box.
    TitleButton* titleButton(QWidget* panel) const;

    void showHide(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keeps the column at least as wide as its widest panel needs.
    void fitColumnWidth();

    QList<QPointer<TitleButton>> m_buttons;
    QList<QPointer<QWidget>> m_panels;
    QSignalMapper* m_mapper;
    QWidget* m_contents;
    QVBoxLayout* m_layout;
    Ui_MultiToolBox* ui;
};
