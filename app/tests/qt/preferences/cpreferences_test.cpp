// The preferences window over the program's core runtime and its root controller set: the
// tree of pages, switching to a page, every page edited and accepted writes its keys (read
// back with Python's configparser) and no other key, while Cancel writes nothing, Restore
// defaults touches the shown page only, a language change keeps every edit, the English
// file has a text for every key the window shows, and the shell's command opens the window
// on the asked page.
#include "qt/preferences/cpreferences.h"
#include "qt/preferences/cpreftabcanon.h"
#include "qt/preferences/cpreftabgeneral.h"
#include "qt/preferences/cpreftabimagesaving.h"
#include "qt/preferences/cpreftabnikon.h"
#include "qt/preferences/cpreftabshooting.h"
#include "qt/preferences/cpreftabstackshot.h"
#include "qt/preferences/cpreftabtools.h"
#include "qt/preferences/cpreftabtrinamic.h"
#include "qt/preferences/cpreftabwemacro.h"
#include "qt/shellhooks.h"
#include "ui_cpreferences.h"
#include "ui_cpreftabcanon.h"
#include "ui_cpreftabgeneral.h"
#include "ui_cpreftabimagesaving.h"
#include "ui_cpreftabnikon.h"
#include "ui_cpreftabshooting.h"
#include "ui_cpreftabstackshot.h"
#include "ui_cpreftabtools.h"
#include "ui_cpreftabtrinamic.h"
#include "ui_cpreftabwemacro.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "shortcuts/cshortcuteditor.h"
#include "utilities/ctranslatorqt.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/prefbench.h"
#include "support/steerfixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using P = CPreferences;

class PreferencesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        b = std::make_unique<PrefBench>();
        ASSERT_EQ(b->bench->failure(), "");
    }
    void TearDown() override { b.reset(); }
    bool open() { return b->open(); }
    P& w() { return *b->window; }
    template <class Page>
    auto* ui(P::Tab tab)
    {
        return pageOf<Page>(w(), tab)->form();
    }

    std::unique_ptr<PrefBench> b;
};

} // namespace

TEST_F(PreferencesWindow, TreeOfPagesAndSwitchingToOne)
{
    APP_TEST_NEEDS_DISPLAY();
    ASSERT_TRUE(open());
    QTreeWidget* tree = w().form()->m_availTabs;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 6);
    EXPECT_EQ(tree->topLevelItem(2)->childCount(), 0);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_EQ(w().form()->m_tabs->currentWidget(), w().page(P::tabGeneral));
    // Every row names its page and shows it; the tree is open throughout.
    int rows = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++rows) {
        QWidget* page = w().form()->m_tabs->widget((*it)->data(0, Qt::UserRole).toInt());
        ASSERT_TRUE(page);
        EXPECT_EQ((*it)->text(0), page->windowTitle());
        EXPECT_TRUE(!(*it)->childCount() || (*it)->isExpanded());
    }
    EXPECT_EQ(rows, 10);
    for (int tab = P::tabGeneral; tab <= P::tabTools; ++tab)
        EXPECT_EQ(w().page(P::Tab(tab))->property("tab").toInt(), tab);
    EXPECT_EQ(tree->topLevelItem(1)->child(5)->text(0), QStringLiteral("Wemacro"));

    // switchToTab: the asked page; the shortcut editor carries no tab and so answers 0; an
    // unknown tab changes nothing.
    struct Case
    {
        int tab;
        int shownIndex;
    };
    const Case cases[] = {{P::tabCanon, 5}, {0, 1}, {P::tabTools, 9}, {10, 9}, {P::tabImageSaving, 3}};
    for (const Case& c : cases) {
        w().switchToTab(P::Tab(c.tab));
        EXPECT_EQ(w().form()->m_tabs->currentIndex(), c.shownIndex) << c.tab;
        EXPECT_EQ(tree->currentItem()->data(0, Qt::UserRole).toInt(), c.shownIndex) << c.tab;
    }
    EXPECT_TRUE(waitUntil([&] { return w().focusWidget() == ui<CPrefTabImageSaving>(P::tabImageSaving)->m_leTemlateFolder; }));

    // A picture of every page, reached through the tree.
    for (int tab = P::tabGeneral; tab <= P::tabTools; ++tab) {
        ASSERT_TRUE(b->show(P::Tab(tab))) << tab;
        saveScreenshot(&w(), QStringLiteral("preferences_%1").arg(tab));
    }
    ASSERT_TRUE(b->showShortcuts());
    saveScreenshot(&w(), QStringLiteral("preferences_shortcuts"));
}

namespace {

// One edit a user makes on a page, what the page shows afterwards, and the settings key
// (with the text Python reads from the ini file) that OK must write.
struct Edit
{
    const char* name;
    P::Tab tab;
    std::function<bool(P&)> make;
    std::function<QString(P&)> shown;
    std::vector<std::pair<const char*, const char*>> written;
};

bool typeInto(QAbstractSpinBox* spin, const QString& text)
{
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Tab);
    return true;
}

bool typeLine(QLineEdit* line, const QString& text)
{
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, text);
    return line->text() == text;
}

QString idOf(QComboBox* box)
{
    return box->currentIndex() < 0 ? QStringLiteral("none") : box->currentData(Qt::UserRole).toString();
}

template <class Page>
auto* uiOf(P& w, P::Tab tab)
{
    return pageOf<Page>(w, tab)->form();
}

std::vector<Edit> edits()
{
    using G = CPrefTabGeneral;
    using S = CPrefTabShooting;
    using I = CPrefTabImageSaving;
    using N = CPrefTabNikon;
    using C = CPrefTabCanon;
    using SS = CPrefTabStackShot;
    using T = CPrefTabTrinamic;
    using W = CPrefTabWemacro;
    return {
        {"general: grid 5x5", P::tabGeneral,
         [](P& w) { return xChooseComboItem(uiOf<G>(w, P::tabGeneral)->m_cbGrid, 2); },
         [](P& w) { return idOf(uiOf<G>(w, P::tabGeneral)->m_cbGrid); },
         {{"Preferences/General/Grid", "2"}}},
        {"general: background 50%", P::tabGeneral,
         [](P& w) { return xChooseComboItem(uiOf<G>(w, P::tabGeneral)->m_cbBackgroundColor, 6); },
         [](P& w) { return idOf(uiOf<G>(w, P::tabGeneral)->m_cbBackgroundColor); },
         {{"Preferences/General/BackColor", "50"}}},
        {"shooting: flash pause 7 s", P::tabShooting,
         [](P& w) { return typeInto(uiOf<S>(w, P::tabShooting)->m_spFlashPause, QStringLiteral("7")); },
         [](P& w) { return QString::number(uiOf<S>(w, P::tabShooting)->m_spFlashPause->value()); },
         {{"Preferences/General/FlashPause", "7"}}},
        {"shooting: medium step 9", P::tabShooting,
         [](P& w) { return typeInto(uiOf<S>(w, P::tabShooting)->m_sbMediumFocusStep, QStringLiteral("9")); },
         [](P& w) { return QString::number(uiOf<S>(w, P::tabShooting)->m_sbMediumFocusStep->value()); },
         {{"Preferences/General/MediumStepSize", "9"}}},
        {"shooting: live view off after a stack", P::tabShooting,
         [](P& w) { return xChooseComboItem(uiOf<S>(w, P::tabShooting)->m_cbDisableLvAfterShooting, 1); },
         [](P& w) { return idOf(uiOf<S>(w, P::tabShooting)->m_cbDisableLvAfterShooting); },
         {{"Preferences/Shooting/DisableLvAfterShooting", "1"}}},
        {"image saving: file template", P::tabImageSaving,
         [](P& w) { return typeLine(uiOf<I>(w, P::tabImageSaving)->m_leImageName, QStringLiteral("shot_[counter]")); },
         [](P& w) { return uiOf<I>(w, P::tabImageSaving)->m_leImageName->text(); },
         {{"Preferences/General/FileNaming/Value", "shot_[counter]"}}},
        {"image saving: movies saved on the computer", P::tabImageSaving,
         [](P& w) { return xChooseComboItem(uiOf<I>(w, P::tabImageSaving)->m_cbMoviesDestination, 0); },
         [](P& w) { return idOf(uiOf<I>(w, P::tabImageSaving)->m_cbMoviesDestination); },
         {{"Preferences/ImageSaving/MoviesDestiantion", "0"}}},
        {"image saving: no automatic stack folder", P::tabImageSaving,
         [](P& w) { return xChooseComboItem(uiOf<I>(w, P::tabImageSaving)->m_cbAutoCreateNewStack, 0); },
         [](P& w) { return idOf(uiOf<I>(w, P::tabImageSaving)->m_cbAutoCreateNewStack); },
         {{"Preferences/General/AutoCreateNewStack", "false"}}},
        {"nikon: step size 33", P::tabNikon,
         [](P& w) { return typeInto(uiOf<N>(w, P::tabNikon)->m_sbStepSize, QStringLiteral("33")); },
         [](P& w) { return QString::number(uiOf<N>(w, P::tabNikon)->m_sbStepSize->value()); },
         {{"Preferences/General/StepSizeNikon", "33"}}},
        {"nikon: steps limited", P::tabNikon,
         [](P& w) { return xChooseComboItem(uiOf<N>(w, P::tabNikon)->m_cbEnableMAxStepLimitation, 1); },
         [](P& w) { return idOf(uiOf<N>(w, P::tabNikon)->m_cbEnableMAxStepLimitation); },
         {{"Preferences/General/EnSafeStepSizeNikon", "1"}}},
        {"canon: mirror lock-up 2 s", P::tabCanon,
         [](P& w) { return xChooseComboItem(uiOf<C>(w, P::tabCanon)->m_cbMLUDelay, 2); },
         [](P& w) { return idOf(uiOf<C>(w, P::tabCanon)->m_cbMLUDelay); },
         {{"Preferences/Canon/MirrorLockUpPause", "2000"}}},
        {"stackshot: 0.5 mm, pause 7 s, inverted", P::tabStackShot,
         [](P& w) {
             auto* ui = uiOf<SS>(w, P::tabStackShot);
             return xChooseComboItem(ui->m_cbStepType, 1) && typeInto(ui->m_sbStepSize, QStringLiteral("0.5"))
                    && xChooseComboItem(ui->m_cbPause, 7) && xChooseComboItem(ui->m_cbInvertDir, 1);
         },
         [](P& w) {
             auto* ui = uiOf<SS>(w, P::tabStackShot);
             return QStringLiteral("%1 %2 %3 %4")
                 .arg(ui->m_sbStepSize->text())
                 .arg(ui->m_cbStepType->currentIndex())
                 .arg(ui->m_cbPause->currentIndex())
                 .arg(ui->m_cbInvertDir->currentIndex());
         },
         {{"Preferences/StackShot/StepSize", "0.5"},
          {"Preferences/StackShot/StepType", "1"},
          {"Preferences/StackShot/Pause", "7"},
          {"Preferences/StackShot/Invert", "true"}}},
        {"trinamic: torque 80%, no limit switches", P::tabTrinamic,
         [](P& w) {
             auto* ui = uiOf<T>(w, P::tabTrinamic);
             return typeInto(ui->m_maxTorquePercent, QStringLiteral("80")) && xChooseComboItem(ui->m_cbEnableLimitSwitches, 0);
         },
         [](P& w) {
             auto* ui = uiOf<T>(w, P::tabTrinamic);
             return QStringLiteral("%1 %2").arg(ui->m_maxTorquePercent->value()).arg(ui->m_cbEnableLimitSwitches->currentIndex());
         },
         {{"Preferences/Trinamic/MaxTorque", "80"}, {"Preferences/Trinamic/EnableLimitSwitches", "false"}}},
        {"wemacro: 250 um shown in mm", P::tabWemacro,
         [](P& w) {
             auto* ui = uiOf<W>(w, P::tabWemacro);
             return typeInto(ui->m_sbStepSize, QStringLiteral("250")) && xChooseComboItem(ui->m_cbStepType, 1);
         },
         [](P& w) {
             auto* ui = uiOf<W>(w, P::tabWemacro);
             return QStringLiteral("%1 %2").arg(ui->m_sbStepSize->text()).arg(ui->m_cbStepType->currentIndex());
         },
         {{"Preferences/Wemacro/StepSize", "0.25"}, {"Preferences/Wemacro/StepType", "1"}}},
    };
}

} // namespace

TEST_F(PreferencesWindow, EachPageEditedAndAcceptedWritesItsKeys)
{
    ASSERT_TRUE(open());
    for (const Edit& e : edits()) {
        ASSERT_TRUE(b->show(e.tab)) << e.name;
        ASSERT_TRUE(e.make(w())) << e.name;
    }
    b->click(QDialogButtonBox::Ok);
    EXPECT_FALSE(w().isVisible());
    for (const Edit& e : edits())
        for (const auto& [key, value] : e.written)
            EXPECT_EQ(b->ini(key), value) << e.name << ": " << key;
    // The next opening shows what was accepted.
    ASSERT_TRUE(open());
    EXPECT_EQ(uiOf<CPrefTabStackShot>(w(), P::tabStackShot)->m_sbStepSize->text(), QStringLiteral("0.5000"));
    EXPECT_EQ(uiOf<CPrefTabWemacro>(w(), P::tabWemacro)->m_sbStepSize->text(), QStringLiteral("0.250"));
}

namespace {

// The keys whose values differ between two readings of the settings file.
std::set<std::string> changedKeys(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after)
{
    std::set<std::string> changed;
    for (const auto& [key, value] : after)
        if (auto it = before.find(key); it == before.end() || it->second != value)
            changed.insert(key);
    for (const auto& entry : before)
        if (!after.count(entry.first))
            changed.insert(entry.first);
    return changed;
}

} // namespace

// OK writes each field's value under that field's own key and no other: each of the general
// page's lists, stepped to its next item alone and accepted, changes exactly its own key in
// the file and every other key keeps its value, also across the window's next opening.
TEST_F(PreferencesWindow, EachGeneralListAloneChangesOnlyItsOwnKey)
{
    ASSERT_TRUE(open());
    b->click(QDialogButtonBox::Ok);
    std::map<std::string, std::string> before = b->iniAll();
    ASSERT_FALSE(before.count("<python3 failed>"));

    using G = CPrefTabGeneral;
    struct ListEdit
    {
        const char* key;
        QComboBox* (*box)(Ui_CPrefTabGeneral*);
    };
    const ListEdit lists[] = {
        {"Preferences/General/PreviewPause",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbFastPreviewPause; }},
        {"Preferences/General/ReviewTime",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbReviewTime; }},
        {"Preferences/General/LiveViewDisplay",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbLiveView; }},
        {"Preferences/General/LiveViewRotation",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbPreviewRotation; }},
        {"Preferences/General/FlipHorizontally",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbFlipHorizontally; }},
        {"Preferences/General/FlipVertically",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbFlipVertically; }},
        {"Preferences/General/BackColor",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbBackgroundColor; }},
        {"Preferences/General/DFSensitivity",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbDF_Sensitivity; }},
        {"Preferences/General/Grid",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbGrid; }},
        {"Preferences/General/LiveViewAveraging",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbLiveViewAveraging; }},
        {"Preferences/General/StartLvOnStartup",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbLvAutostart; }},
        {"Preferences/General/LvBrightnessBoost",
         [](Ui_CPrefTabGeneral* u) -> QComboBox* { return u->m_cbLvBrightness; }},
    };
    for (const ListEdit& l : lists) {
        SCOPED_TRACE(l.key);
        ASSERT_TRUE(open());
        ASSERT_TRUE(b->show(P::tabGeneral));
        QComboBox* box = l.box(uiOf<G>(w(), P::tabGeneral));
        ASSERT_GE(box->count(), 2);
        // The next item by the keyboard, as a user steps through a list.
        const int was = box->currentIndex();
        box->setFocus();
        QTest::keyClick(box, was + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_NE(box->currentIndex(), was);
        b->click(QDialogButtonBox::Ok);
        const std::map<std::string, std::string> after = b->iniAll();
        EXPECT_EQ(changedKeys(before, after), std::set<std::string>{l.key});
        before = after;
    }
}

TEST_F(PreferencesWindow, CancelWritesNothing)
{
    ASSERT_TRUE(open());
    const std::string before = b->iniBytes();
    for (const Edit& e : edits()) {
        ASSERT_TRUE(b->show(e.tab)) << e.name;
        ASSERT_TRUE(e.make(w())) << e.name;
    }
    b->click(QDialogButtonBox::Cancel);
    EXPECT_FALSE(w().isVisible());
    EXPECT_EQ(b->iniBytes(), before);
    for (const Edit& e : edits())
        for (const auto& [key, value] : e.written)
            EXPECT_NE(b->ini(key), value) << e.name << ": " << key;
}

// A language change while the window is open keeps every edit: the pages show the same
// choices and values in the new language, and OK writes them.
TEST_F(PreferencesWindow, LanguageChangeKeepsEveryEdit)
{
    ASSERT_TRUE(open());
    std::vector<QString> shown;
    for (const Edit& e : edits()) {
        ASSERT_TRUE(b->show(e.tab)) << e.name;
        ASSERT_TRUE(e.make(w())) << e.name;
        shown.push_back(e.shown(w()));
    }
    {
        MarkedLanguage marked(b->bench->runtime->settings);
        ASSERT_TRUE(marked.ok());
        ASSERT_TRUE(waitUntil([&] { return w().windowTitle() == QStringLiteral("«ALS_PREFERENCES»"); }));
        const std::vector<Edit> all = edits();
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i].shown(w()), shown[i]) << all[i].name;
        EXPECT_TRUE(rawKeys(&w()).isEmpty()) << rawKeys(&w()).join('\n').toStdString();
        const QList<QComboBox*> boxes = w().findChildren<QComboBox*>();
        const QStringList rawItems = rawComboTexts(std::vector<QComboBox*>(boxes.begin(), boxes.end()));
        EXPECT_TRUE(rawItems.isEmpty()) << rawItems.join('\n').toStdString();
        EXPECT_EQ(w().form()->buttonBox->button(QDialogButtonBox::RestoreDefaults)->text(),
                  QStringLiteral("Preferences_restore_Page_Defaults"));
        ASSERT_TRUE(b->show(P::tabGeneral));
        saveScreenshot(&w(), QStringLiteral("preferences_marked_general"));
        ASSERT_TRUE(b->show(P::tabImageSaving));
        saveScreenshot(&w(), QStringLiteral("preferences_marked_imagesaving"));
        b->click(QDialogButtonBox::Ok);
    }
    for (const Edit& e : edits())
        for (const auto& [key, value] : e.written)
            EXPECT_EQ(b->ini(key), value) << e.name << ": " << key;
}


// Restore defaults shows the defaults of the page shown only; Cancel afterwards writes
// nothing.
TEST_F(PreferencesWindow, RestoreDefaultsTouchesTheShownPageOnly)
{
    ASSERT_TRUE(open());
    auto* canon = uiOf<CPrefTabCanon>(w(), P::tabCanon);
    auto* shooting = uiOf<CPrefTabShooting>(w(), P::tabShooting);
    ASSERT_TRUE(b->show(P::tabShooting));
    typeInto(shooting->m_spFlashPause, QStringLiteral("5"));
    ASSERT_TRUE(b->show(P::tabCanon));
    ASSERT_TRUE(xChooseComboItem(canon->m_cbMLUDelay, 0));
    ASSERT_TRUE(xChooseComboItem(canon->m_cbFocusStep, 0));
    const std::string before = b->iniBytes();
    b->click(QDialogButtonBox::RestoreDefaults);
    EXPECT_EQ(idOf(canon->m_cbMLUDelay), QStringLiteral("1000"));
    EXPECT_EQ(idOf(canon->m_cbFocusStep), QStringLiteral("1"));
    EXPECT_EQ(idOf(canon->m_cbPauseFocusStep), QStringLiteral("200"));
    EXPECT_EQ(idOf(canon->m_cbPauseAF), QStringLiteral("3"));
    EXPECT_EQ(idOf(canon->m_cbKeepLcdOnDuringLv), QStringLiteral("0"));
    EXPECT_EQ(shooting->m_spFlashPause->value(), 5);
    EXPECT_TRUE(w().isVisible());
    b->click(QDialogButtonBox::Cancel);
    EXPECT_EQ(b->iniBytes(), before);
    EXPECT_EQ(b->ini("Preferences/Canon/MirrorLockUpPause"), "<missing>");
}

// The settings wipe and the counter reset act at once, whatever OK or Cancel: both ask
// first, and a "No" leaves everything as it was.
TEST_F(PreferencesWindow, WipeAndCounterResetAskFirst)
{
    {
        CSettings ini(false);
        ini.setValue("Preferences/General/Grid", ZQVariant(2));
        ini.setValue("Preferences/General/FileNaming/CounterValue", ZQVariant(41));
        ini.setValue("Preferences/General/FolderNaming/CounterValue", ZQVariant(7));
    }
    ASSERT_TRUE(open());
    auto* tools = uiOf<CPrefTabTools>(w(), P::tabTools);
    auto* imageSaving = uiOf<CPrefTabImageSaving>(w(), P::tabImageSaving);
    auto* general = uiOf<CPrefTabGeneral>(w(), P::tabGeneral);
    EXPECT_EQ(idOf(general->m_cbGrid), QStringLiteral("2"));

    QStringList texts;
    ASSERT_TRUE(b->show(P::tabImageSaving));
    ASSERT_TRUE(answerMessageBoxes([&] { QTest::mouseClick(imageSaving->m_btnResetCounters, Qt::LeftButton); },
                                   {QStringLiteral("No")}, &texts));
    EXPECT_EQ(b->ini("Preferences/General/FileNaming/CounterValue"), "41");
    ASSERT_TRUE(answerMessageBoxes([&] { QTest::mouseClick(imageSaving->m_btnResetCounters, Qt::LeftButton); },
                                   {QStringLiteral("Yes")}, &texts));
    EXPECT_EQ(b->ini("Preferences/General/FileNaming/CounterValue"), "0");
    EXPECT_EQ(b->ini("Preferences/General/FolderNaming/CounterValue"), "0");

    ASSERT_TRUE(b->show(P::tabTools));
    ASSERT_TRUE(answerMessageBoxes([&] { QTest::mouseClick(tools->m_btnWipeSettings, Qt::LeftButton); },
                                   {QStringLiteral("No")}, &texts));
    EXPECT_EQ(b->ini("Preferences/General/Grid"), "2");
    // Yes: the keys go, every page shows what remains, then the completion box.
    CapturedLog log;
    QString gridWhenBoxShowed;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->text() == QStringLiteral("CC_Settings_Wipe_Complete") && gridWhenBoxShowed.isEmpty())
            gridWhenBoxShowed = idOf(general->m_cbGrid);
    });
    watch.start();
    ASSERT_TRUE(answerMessageBoxes([&] { QTest::mouseClick(tools->m_btnWipeSettings, Qt::LeftButton); },
                                   {QStringLiteral("Yes"), QStringLiteral("OK")}, &texts));
    watch.stop();
    EXPECT_EQ(b->ini("Preferences/General/Grid"), "<missing>");
    EXPECT_EQ(b->ini("Preferences/General/FileNaming/CounterValue"), "<missing>");
    EXPECT_EQ(gridWhenBoxShowed, QStringLiteral("0"));
    EXPECT_TRUE(log.contains("Success"));
    EXPECT_TRUE(w().isVisible());
    EXPECT_EQ(texts, QStringList({QStringLiteral("CC_Reset_Counters_Question"), QStringLiteral("CC_Reset_Counters_Question"),
                                  QStringLiteral("CC_Wipe_Settings_Question"), QStringLiteral("CC_Wipe_Settings_Question"),
                                  QStringLiteral("CC_Settings_Wipe_Complete")}));
    // Restore defaults on the tools page changes nothing.
    b->click(QDialogButtonBox::RestoreDefaults);
    EXPECT_EQ(idOf(general->m_cbGrid), QStringLiteral("0"));
}

// The templates refuse what cannot stand in a name: a slash in a file name, and in every
// line a colon, a backslash or a double quote.
TEST_F(PreferencesWindow, TemplatesRefuseForbiddenCharacters)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(b->show(P::tabImageSaving));
    auto* ui = uiOf<CPrefTabImageSaving>(w(), P::tabImageSaving);
    struct Case
    {
        QLineEdit* line;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {ui->m_leImageName, "a/b", "ab"},        {ui->m_leTemlateFolder, "a/b", "a/b"},
        {ui->m_leParentFolder, "/x/y", "/x/y"},  {ui->m_leImageName, "a:b\\c\"d", "abcd"},
        {ui->m_leTemlateFolder, "a:b\\c\"d", "abcd"}, {ui->m_leParentFolder, "a*b?c|d<e>", "abcde"},
    };
    for (const Case& c : cases) {
        c.line->clear();
        c.line->setFocus();
        QTest::keyClicks(c.line, QString::fromUtf8(c.typed));
        EXPECT_EQ(c.line->text(), QString::fromUtf8(c.shown)) << c.line->objectName().toStdString() << " " << c.typed;
    }
    // A token from the menu goes to the end and its example follows.
    ui->m_leImageName->setText(QStringLiteral("img_"));
    ui->m_leImageName->setCursorPosition(1);
    QAction* counter = nullptr;
    for (QAction* action : pageOf<CPrefTabImageSaving>(w(), P::tabImageSaving)->fileTokenMenu()->actions())
        if (action->data().toString() == QStringLiteral("[counter]"))
            counter = action;
    ASSERT_TRUE(counter);
    counter->trigger();
    EXPECT_EQ(ui->m_leImageName->text(), QStringLiteral("img_[counter]"));
    EXPECT_EQ(ui->m_lblExampleImageName->text(), QStringLiteral("ALS_EXAMPLE: img_001"));
    EXPECT_EQ(pageOf<CPrefTabImageSaving>(w(), P::tabImageSaving)->fileTokenMenu()->actions().size(), 11);
}

// The menu's preferences command runs the window modally on the asked page.
TEST_F(PreferencesWindow, TheShellOpensTheAskedPage)
{
    int shown = -1;
    QString focus;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* window = dynamic_cast<CPreferences*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        watch.stop();
        shown = window->form()->m_tabs->currentIndex();
        focus = window->focusWidget() ? window->focusWidget()->objectName() : QStringLiteral("none");
        QTest::mouseClick(window->form()->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    watch.start();
    bound.start(30000);
    b->parent->show();
    shellhooks::runPreferences(b->parent.get(), b->bench->root, CPreferences::tabImageSaving);
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(focus, QStringLiteral("m_leTemlateFolder"));
}

// Under the English translation file no page shows a translation key.
TEST_F(PreferencesWindow, EnglishTextsForEveryKey)
{
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    ScopedTranslator installed(&translator);
    ASSERT_TRUE(open());
    static const QRegularExpression key(QStringLiteral("^(CC|ALS|IMP)_|^text_(no|yes)$|^Preferences_restore"));
    QStringList found;
    for (QWidget* widget : w().findChildren<QWidget*>()) {
        const auto check = [&](const QString& text) {
            if (key.match(text).hasMatch())
                found << widget->objectName() + QStringLiteral(": ") + text;
        };
        check(widget->toolTip());
        check(widget->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(widget))
            check(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            check(button->text());
        if (auto* box = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < box->count(); ++i)
                check(box->itemText(i));
    }
    for (QTreeWidgetItemIterator it(w().form()->m_availTabs); *it; ++it)
        if (key.match((*it)->text(0)).hasMatch())
            found << (*it)->text(0);
    for (QAction* action : pageOf<CPrefTabImageSaving>(w(), P::tabImageSaving)->folderTokenMenu()->actions())
        if (key.match(action->text()).hasMatch())
            found << action->text();
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
    for (int tab = P::tabGeneral; tab <= P::tabTools; ++tab) {
        ASSERT_TRUE(b->show(P::Tab(tab)));
        saveScreenshot(&w(), QStringLiteral("preferences_english_%1").arg(tab));
    }
}
