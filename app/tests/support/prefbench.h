#pragma once
// Helpers of the preferences window's tests: the window over the program's core runtime and
// root controller set, shown on the test display, and answering a row of message boxes.

#include "qt/preferences/cpreferences.h"
#include "shortcuts/cshortcutcontrol.h"

#include "support/panelbench.h"

#include <QDialogButtonBox>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QComboBox;
class QTreeWidgetItem;

struct PrefBench
{
    explicit PrefBench(bool rail = false);
    ~PrefBench();

    // Builds the window anew (the old one goes first) and shows it; false when it did not show.
    bool open();
    // Shows the page of `tab` by clicking its row in the tree.
    bool show(CPreferences::Tab tab);
    bool showShortcuts();
    // Clicks OK, Cancel or Restore defaults.
    void click(QDialogButtonBox::StandardButton button);
    // Python's reading of a settings key as Qt wrote it ("Preferences/General/StepSize").
    std::string ini(const char* key) const;
    std::string iniBytes() const;
    // Every key of the settings file as Python reads it, named as in `ini` (section, then
    // the key with its backslashes read as slashes).
    std::map<std::string, std::string> iniAll() const;

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<CShortcutControl> shortcuts;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<CPreferences> window;
};

// Python's reading of a settings key as Qt wrote it ("Preferences/General/StepSize").
std::string iniText(const char* key);

// Runs `action` and answers the message boxes that show up meanwhile, in order, each by the
// button with the given text; their texts land in `texts`. False when fewer boxes came.
bool answerMessageBoxes(const std::function<void()>& action, const QStringList& buttons, QStringList* texts = nullptr);

template <class Page>
Page* pageOf(CPreferences& window, CPreferences::Tab tab)
{
    return dynamic_cast<Page*>(window.page(tab));
}
