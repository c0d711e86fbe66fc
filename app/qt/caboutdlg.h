#pragma once
// The about box: the program's icon, name and version, a link to its home page and the
// copyright notice, re-translated when the language changes while it is open.

#include "cdialog.h"

class QEvent;
class Ui_CAboutDlg;

class CAboutDlg : public CModalDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
    ~CAboutDlg() override;

    Ui_CAboutDlg* form() const { return ui; }

    // Runs the box modally with `parent` as its parent, as the help menu's about action does.
    static void showAbout(QWidget* parent);

protected:
    void changeEvent(QEvent* event) override;

private:
    void setupVersionLabel();
    void openLink(const QString& link);

    Ui_CAboutDlg* ui;
};
