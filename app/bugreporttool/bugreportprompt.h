#pragma once
// After a run that did not end normally: the check of the previous log for the normal-exit
// marker, and the dialog that offers to report the problem.

#include <QDialog>
#include <QString>

class Ui_BugreportPrompt;

class BugreportPrompt : public QDialog
{
    Q_OBJECT
public:
    explicit BugreportPrompt(QWidget* parent);
    ~BugreportPrompt() override;

    void setDontShowAgain(bool on) { m_dontShowAgain = on; }
    bool dontShowAgain() const { return m_dontShowAgain; }

    static void setNormalExitMarkerString(const QString& marker);
    // True when a line of the log holds the marker, or the log cannot be opened; an empty
    // path means the previous run's log in the common folder.
    static bool checkLogForNormalExit(const QString& path);

    // Asks whether to report; on Yes runs the bug-report form with the previous run's log,
    // which is the one that tells what went wrong. Returns the prompt's exec() result and
    // gives the state of its check box.
    static int offerReport(QWidget* parent, bool* dontShowAgain);

    Ui_BugreportPrompt* form() const { return ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_BugreportPrompt* ui;
    bool m_dontShowAgain = false;
    static QString m_normalExitMarkerString;
};
