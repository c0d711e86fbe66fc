#pragma once
// Helpers of the app's tests: the Qt application on the test X display, a translator that
// marks every text it translates, the texts a widget tree shows, waiting for a modal box to
// answer it, and screenshots.

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <memory>


// Skips the test unless the Qt application runs on an X display that this process holds.
#define APP_TEST_NEEDS_DISPLAY()                                                                                      \
    do {                                                                                                               \
        std::string why_;                                                                                              \
        if (!appTestDisplay(&why_))                                                                                    \
            GTEST_SKIP() << why_;                                                                                      \
    } while (0)

bool appTestDisplay(std::string* why);

// The environment the program is started with by a test: `home` as its home folder, with a
// runtime folder of its own there (user-only; the single-instance peer's socket lives in
// it, so programs of tests running side by side never meet), and none of the test's XDG
// folders or child-run marker. The sanitizers' options stay the test's own: a sanitizer
// build of the program carries the suppressions it needs to start.
QProcessEnvironment programEnvironment(const QString& home);

// The QuorvanRemote executable of this build, which lies beside the test program.
QString programPath();

// Translates every non-empty text to "«text»", so a text that was never translated shows
// as it is. Installing and removing it sends every widget a language change.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Installs a translator for its lifetime.
class ScopedTranslator
{
public:
    explicit ScopedTranslator(QTranslator* translator);
    ~ScopedTranslator();
    ScopedTranslator(const ScopedTranslator&) = delete;
    ScopedTranslator& operator=(const ScopedTranslator&) = delete;

private:
    QTranslator* m_translator;
};

// The texts a widget and its children show: window titles, labels, buttons, check boxes,
// placeholders, header labels and tree rows.
QStringList shownTexts(QWidget* root);
// The shown texts that hold a translation key (CC_..., ALS_..., or one of the plain English
// keys) outside the marks, each with where it was found.
QStringList rawKeys(QWidget* root);
// The shown texts and besides them the tool tips, group titles, combo-box items and the
// texts and tool tips of the widgets' actions.
QStringList shownAndExplainedTexts(QWidget* root);
// Those of them that look like a translation key (words joined by "_", as CC_Address,
// ALS_CAMERA or hint_copy, or by "." after a group name, as CheckForUpdates.Downloading),
// each with where it was found.
QStringList keyLikeTexts(QWidget* root);

// Runs `action` (which opens a modal box) and answers the first message box that shows up
// by clicking the button with `buttonText` (its shown text), or the Escape key when empty.
// The box's text lands in `boxText`; false when no box came within the bound.
bool answerNextMessageBox(const std::function<void()>& action, const QString& buttonText, QString* boxText = nullptr);
// Runs `open`, which brings up a modal dialog later (real input), and offers every modal
// widget that shows to `drive` until it takes one (returns true); a dialog still open after
// the bound is rejected. True once the dialog it took has closed.
bool driveNextModal(const std::function<void()>& open, const std::function<bool(QWidget*)>& drive);
template <class Dialog>
bool driveModalDialog(const std::function<void()>& open, const std::function<void(Dialog*)>& drive)
{
    return driveNextModal(open, [&](QWidget* widget) {
        auto* dialog = qobject_cast<Dialog*>(widget);
        if (dialog)
            drive(dialog);
        return dialog != nullptr;
    });
}

// For an action that opens its box later (real input, a network answer): runs `trigger`
// and waits until a message box has shown and closed again; false when none came and went
// within the bound.
bool triggerAndWaitForMessageBox(const std::function<void()>& trigger, int timeoutMs = 60000);

// Saves the widget's picture as <QR_SCREENSHOT_DIR>/<name>.png when that variable is set.
void saveScreenshot(QWidget* widget, const QString& name);

// The value Python's configparser reads for a key of an ini file that Qt wrote ("<missing>"
// when there is none); Qt's "a/b" key in group "G" is section "G", option "a\\b".
std::string iniValue(const QString& iniPath, const QString& section, const QString& key);
// The ini file of the application object's common folder (the first "*.ini" there).
QString commonIniPath();

// Shows the widget and waits until it is exposed on the display.
bool showAndWait(QWidget* widget);
