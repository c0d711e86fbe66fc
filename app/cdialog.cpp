#include "cdialog.h"

#include "core/logger.h"

CDialog::CDialog(QWidget* parent)
    : QDialog(parent, Qt::Tool)
{
    if (!parent)
        triggerAssertion("parent", "CDialog::CDialog(QWidget *)", "cdialog", __LINE__);
}

void CDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

CModalDialog::CModalDialog(QWidget* parent)
    : QDialog(parent)
{
    if (!parent)
        triggerAssertion("parent", "CModalDialog::CModalDialog(QWidget *)", "cdialog", __LINE__);
}
