#pragma once
// The two dialog bases: a tool window that comes to the front whenever it is shown, and
// the base of dialogs run modally with exec(). Both expect a parent.

#include <QDialog>

class CDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CDialog(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
};

class CModalDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CModalDialog(QWidget* parent);
};
