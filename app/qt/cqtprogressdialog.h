#pragma once
// The busy window the main window shows while a long operation runs: one line of text
// over an endless progress bar. It blocks the other windows and ignores Escape; the main
// window closes it when the operation ends.

#include <QDialog>
#include <QLabel>

class QKeyEvent;

class CQtProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CQtProgressDialog(QWidget* parent);
    void setLabelText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel m_label;
};
