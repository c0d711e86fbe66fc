#pragma once
// An icon button that shows its frame only while hovered or checked, and a helper that
// lets a button react to the right mouse button as to a click.

#include <QObject>
#include <QToolButton>

class QAbstractButton;

class CToolButton : public QToolButton
{
public:
    explicit CToolButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A child of the button that clicks it on every right press; the press still reaches it.
class CRightClickEnabler : public QObject
{
public:
    explicit CRightClickEnabler(QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* m_button;
};
