// Every window and dialog of the program on a small screen (800x600) and on a large one
// (1600x1200), in the program's English: each opens inside the screen, shows all of its
// controls (none cut off by the window's edge or pushed sideways in a column without a
// scroll bar), and none shows a text that looks like a translation key. Each screen is an
// Xvfb of its own, on which a child run of this program builds the windows; a picture of
// the whole screen is kept for each window when QR_SCREENSHOT_DIR is set.
#include "bugreporttool/bugreportprompt.h"
#include "bugreporttool/bugreportwidget.h"
#include "multitoolbox.h"
#include "qt/caboutdlg.h"
#include "qt/cburststackingsettings.h"
#include "qt/cdlgnikonprofiles.h"
#include "qt/cdlgserverparams.h"
#include "qt/cdofcalculator.h"
#include "qt/chyperfocalcalculator.h"
#include "qt/cphotobrowserwindow.h"
#include "qt/cmainwindow.h"
#include "qt/cserverlistwindow.h"
#include "qt/ctimelapse.h"
#include "qt/preferences/cpreferences.h"
#include "qt/shellhooks.h"
#include "qt/tools/ccamerasettings.h"
#include "qt/tools/cdlgdevicelist.h"
#include "qt/tools/cdlgebmanual.h"
#include "qt/tools/toolregistry.h"
#include "qt/updater/checkforupdatesdialog.h"
#include "shortcuts/cshortcutcontrol.h"
#include "ui_ccamerasettings.h"
#include "ui_cdlgdevicelist.h"
#include "ui_cmainwindow.h"
#include "ui_cpreferences.h"
#include "zqmessagebox.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "utilities/ctranslatorqt.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/programwindow.h"
#include "support/xinput.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Starts an Xvfb of `size` ("800x600") and runs the child tests on it; the server ends with
// the test.
void runOnOwnScreen(const char* size)
{
    QProcess xvfb;
    std::string why;
    const QByteArray display = startOwnXvfb(xvfb, QString::fromLatin1(size), {}, &why);
    if (why == "Xvfb does not start")
        GTEST_SKIP() << why;
    ASSERT_FALSE(display.isEmpty()) << why;
    const QByteArray tag = QByteArray(size);
    expectChildRunPasses("ScreenFit.*", {{"DISPLAY", display.constData()}, {"QR_SCREEN_TAG", tag.constData()}});
    xvfb.terminate();
    xvfb.waitForFinished(30000);
}

// What of `window` lies outside the screen or is cut off: the window beyond the screen's
// edge, a window smaller than its layout needs, a control reaching past the window's edge
// (outside any scroll area) and a scroll area whose content is wider than its view with no
// horizontal scroll bar to reach the rest.
QStringList outsideTheScreen(QWidget* window)
{
    QStringList problems;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window->frameGeometry();
    if (!screen.contains(frame))
        problems << QStringLiteral("the window %1,%2 %3x%4 is not inside the screen %5x%6")
                        .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                        .arg(screen.width()).arg(screen.height());
    const QSize least = window->minimumSizeHint();
    if (least.isValid() && (least.width() > screen.width() || least.height() > screen.height()))
        problems << QStringLiteral("the window needs at least %1x%2").arg(least.width()).arg(least.height());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            QScrollBar* bar = area->horizontalScrollBar();
            if (bar->maximum() > 0 && !bar->isVisible())
                problems << QStringLiteral("%1 hides %2 px of its content sideways without a scroll bar")
                                .arg(area->objectName()).arg(bar->maximum());
            else if (bar->value() != 0 && !bar->isVisible())
                problems << QStringLiteral("%1 is scrolled %2 px sideways").arg(area->objectName()).arg(bar->value());
        }
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w);
        if (!control)
            continue;
        bool scrolled = false;
        for (QWidget* up = w->parentWidget(); up && up != window && !scrolled; up = up->parentWidget())
            scrolled = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
        if (scrolled)
            continue;
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!window->rect().contains(at))
            problems << QStringLiteral("%1 (%2) at %3,%4 %5x%6 reaches past the window's edge")
                            .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
                            .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
    }
    return problems;
}

// The widest controls of `page` by their least width, widest first: what to look at when
// the page does not fit.
QString widestRows(QWidget* page)
{
    QList<QPair<int, QString>> rows;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page))
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        const int width = w->minimumSizeHint().width();
        rows.append({width, QStringLiteral("%1 %2 (%3) \"%4\"")
                                .arg(width)
                                .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()), text)});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList out;
    for (int i = 0; i < rows.size() && i < 8; ++i)
        out << rows[i].second;
    return out.join(QLatin1Char('\n'));
}

// A maker of a window of `Window` with `parent`, bound to the controllers.
template <class Window>
std::function<QWidget*()> boundWindow(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers)
{
    return [parent, controllers] {
        auto* window = new Window(parent);
        window->setControllers(controllers);
        return window;
    };
}

// Saves the whole screen as <QR_SCREENSHOT_DIR>/screenfit-<size>-<name>.png.
void shootScreen(const QString& name)
{
    const QByteArray dir = qgetenv("QR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    const QString file = QDir(QString::fromLocal8Bit(dir))
                             .filePath(QStringLiteral("screenfit-%1-%2.png")
                                           .arg(QString::fromLocal8Bit(qgetenv("QR_SCREEN_TAG")), name));
    runTool(QStringLiteral("import"), {QStringLiteral("-display"), QString::fromLocal8Bit(qgetenv("DISPLAY")),
                                       QStringLiteral("-window"), QStringLiteral("root"), file});
}

// The window and every widget in it where the layouts put them, with the scroll ranges.
QList<QRect> placement(QWidget* window)
{
    QList<QRect> places{window->frameGeometry()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        places << (w->isVisibleTo(window) ? w->geometry() : QRect());
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            places << QRect(0, 0, area->horizontalScrollBar()->maximum(), area->verticalScrollBar()->maximum());
    }
    return places;
}

// Waits until the window's layouts have come to rest: the layout requests posted so far are
// run, and the placement of the window and its widgets is the same after another turn of
// the event loop. The bound only catches layouts that never settle.
bool laidOut(QWidget* window)
{
    QList<QRect> last;
    return waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QRect> now = placement(window);
        const bool rest = now == last;
        last = std::move(now);
        return rest;
    }, 60000);
}

// The tool panel of type Panel in the window; the panels carry no meta-object of their own.
template <class Panel>
Panel* panelIn(QWidget* window)
{
    for (QWidget* child : window->findChildren<QWidget*>())
        if (auto* panel = dynamic_cast<Panel*>(child))
            return panel;
    return nullptr;
}

class ScreenFit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!isChildRun() || qgetenv("QR_SCREEN_TAG").isEmpty())
            GTEST_SKIP() << "runs in a child process on a screen of its own";
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        // No update check at the maker's address: the test stays off the outside network.
        CSettings(false).setValue("Preferences/General/CheckForUpdates", ZQVariant(false));
        ASSERT_EQ(useProgramEnglish(), "");
        translator = std::make_unique<CTranslatorQt>();
        installed = std::make_unique<ScopedTranslator>(translator.get());
        // The tool panels and tool windows as the program has them.
        toolpanels::registerBuiltPanels();
    }

    // Shows `window` (when it is not shown yet), lets it settle and checks it.
    void check(QWidget* window, const QString& name)
    {
        SCOPED_TRACE(name.toStdString());
        // A window that follows the camera closes itself when the camera's state takes its
        // content away (the exposure-bracketing table when a property update leaves its
        // plan empty for a moment, as the camera's values keep arriving on a loaded
        // machine): one that closed while it was being shown is shown again, twice at most.
        if (!window->isVisible()) {
            bool shown = false;
            for (int attempt = 0; attempt < 3 && !shown; ++attempt)
                shown = showAndWait(window);
            ASSERT_TRUE(shown) << "the window was not shown";
        }
        ASSERT_TRUE(laidOut(window)) << "the layouts did not come to rest";
        const QStringList problems = outsideTheScreen(window);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        const QStringList keys = keyLikeTexts(window);
        EXPECT_TRUE(keys.isEmpty()) << keys.join(QLatin1Char('\n')).toStdString();
        shootScreen(name);
    }

    // The main window over the bench's controllers, ticking, shown as start-up shows it.
    std::unique_ptr<CMainWindow> shownMainWindow()
    {
        auto main = std::make_unique<CMainWindow>(nullptr);
        main->setControllers(bench->root);
        bench->startTicking();
        main->updateInterface();
        return main;
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<CTranslatorQt> translator;
    std::unique_ptr<ScopedTranslator> installed;
};

} // namespace

TEST(ScreenFitRun, At800x600)
{
    runOnOwnScreen("800x600");
}

TEST(ScreenFitRun, At1600x1200)
{
    runOnOwnScreen("1600x1200");
}

TEST_F(ScreenFit, EveryWindowOpensInsideTheScreenAndShowsNoKey)
{
    CShortcutControl shortcuts(nullptr);
    std::unique_ptr<CMainWindow> owner = shownMainWindow();
    CMainWindow* main = owner.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    check(main, QStringLiteral("mainwindow-first-start"));

    // With the camera connected the panels fill their lists and grow to their full width.
    ASSERT_TRUE(bench->connectCamera());
    CCameraSettings* cameraPanel = panelIn<CCameraSettings>(main);
    ASSERT_TRUE(cameraPanel);
    ASSERT_TRUE(bench->waitFor([&] {
        return main->isVisible() && cameraPanel->form()->m_cbIso->isEnabled() && cameraPanel->form()->m_cbIso->count() > 1;
    })) << "the camera's values did not reach its panel";
    check(main, QStringLiteral("mainwindow-camera"));

    {
        CPreferences preferences(bench->root, main);
        ASSERT_TRUE(showAndWait(&preferences));
        QTreeWidget* tree = preferences.form()->m_availTabs;
        auto* area = preferences.findChild<QAbstractScrollArea*>(QStringLiteral("m_pageArea"));
        ASSERT_TRUE(area);
        int page = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it, ++page) {
            tree->setCurrentItem(*it);
            check(&preferences, QStringLiteral("preferences-%1").arg(page));
            // A page may scroll down, never sideways: each fits the width the dialog gives
            // its pages beside the list of pages.
            QWidget* shown = preferences.form()->m_tabs->currentWidget();
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0)
                << "page " << page << " (" << (*it)->text(0).toStdString() << ") scrolls sideways: it needs "
                << shown->minimumSizeHint().width() << " px, the dialog shows " << area->viewport()->width()
                << "\n" << widestRows(shown).toStdString();
        }
    }

    {
        CheckForUpdatesDialog update(nullptr, main);
        update.updateAvailable(QStringLiteral("https://example.org/new.pkg"), QStringLiteral("00"),
                               {{QStringLiteral("200.0.0"), {QStringLiteral("A longer line of what the release changes, "
                                                                            "as the server writes it, to be wrapped.")}}});
        check(&update, QStringLiteral("update-changelog"));
        update.onDownload();
        update.downloadProgress(50, 100);
        check(&update, QStringLiteral("update-downloading"));
        update.downloadFinished(QStringLiteral("/nonexistent/new.pkg"));
        check(&update, QStringLiteral("update-ready"));
    }

    struct Dialog
    {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Dialog dialogs[] = {
        {"about", [&] { return new CAboutDlg(main); }},
        {"network-cameras", boundWindow<CServerListWindow>(main, bench->root)},
        {"network-camera-entry", [&] { return new CDlgServerParams(main); }},
        {"nikon-profiles", [&] { return new CDlgNikonProfiles(main, bench->root); }},
        {"time-lapse",
         [&] {
             // As the main window opens it: the controller prepared first.
             QWidget* w = boundWindow<CTimeLapse>(main, bench->root)();
             shellhooks::prepareTimeLapse(bench->root->controller(CControllersRemote::ctTimeLapse));
             return w;
         }},
        {"hyperfocal", boundWindow<CHyperFocalCalculator>(main, bench->root)},
        {"burst-stacking", boundWindow<CBurstStackingSettings>(main, bench->root)},
        {"depth-of-field", [&] { return new CDOFCalculator(main, bench->root->dofCalculator()); }},
        {"bug-report", [&] { return new BugreportWidget(main, false); }},
        {"suggest-feature", [&] { return new BugreportWidget(main, true); }},
        {"nikon-profile-guid", [&] { return new CDlgAddGuid(main); }},
        {"nikon-profile-request", [&] { return new CDlgRequestProfile(main); }},
        {"exposure-bracket-table", boundWindow<CDlgEBManual>(main, bench->root)},
        {"device-list", boundWindow<CDlgDeviceList>(main, bench->root)},
        {"bug-report-prompt", [&] { return new BugreportPrompt(main); }},
        {"photo-browser", [&] { return CPhotoBrowserDlg::showFor(main); }},
        {"question",
         [&] {
             auto* box = new ZQMessageBox(main);
             box->setText(QStringLiteral("CC_ToZendrel_mes"));
             box->setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No);
             return box;
         }},
    };
    for (const Dialog& d : dialogs) {
        std::unique_ptr<QWidget> dialog(d.make());
        check(dialog.get(), QString::fromLatin1(d.name));
    }
}

// The camera popup opened from its button in the main window, as a user opens it, with
// many devices listed: all of it lies on the screen, its Back and Close buttons too,
// however far the rows grow it on a small screen.
TEST_F(ScreenFit, CameraPopupFromItsButtonStaysOnTheScreen)
{
    CShortcutControl shortcuts(nullptr);
    std::unique_ptr<CMainWindow> owner = shownMainWindow();
    CMainWindow* main = owner.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(bench->connectCamera());
    // The panel has no meta-object of its own: found by its C++ type.
    CCameraSettings* panel = nullptr;
    for (QWidget* child : main->findChildren<QWidget*>())
        if (!panel)
            panel = dynamic_cast<CCameraSettings*>(child);
    ASSERT_TRUE(panel);
    QPushButton* opener = panel->form()->m_btDeviceList;
    ASSERT_TRUE(waitUntil([&] { return opener->isVisible(); }, 20000));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto onScreen = [&](QWidget* w) { return screen.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())); };
    QString outside;
    EXPECT_TRUE(driveNextModal(
        [&] { ASSERT_TRUE(xClick(opener, opener->rect().center())); },
        [&](QWidget* modal) {
            auto* popup = dynamic_cast<CDlgDeviceList*>(modal);
            if (!popup)
                return false;
            // More devices than the camera: rows a user with several cameras and rails
            // sees, each growing the popup below its button.
            for (unsigned int id = 1000; id < 1010; ++id)
                popup->addedNewInfo(id);
            // Placed below its button once it knows its size: waited for, as the user sees
            // it move there, then all of it must lie on the screen.
            const QPoint first = popup->pos();
            EXPECT_TRUE(waitUntil([&] { return popup->pos() != first; }, 20000)) << "the popup was never placed";
            const bool inside =
                onScreen(popup) && onScreen(popup->form()->m_btnBack) && onScreen(popup->form()->m_btnClose);
            const QRect at = popup->geometry();
            if (!inside)
                outside = QStringLiteral("the popup at %1,%2 %3x%4 on a screen of %5x%6")
                              .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                              .arg(screen.width()).arg(screen.height());
            EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
            shootScreen(QStringLiteral("camera-popup"));
            popup->close();
            return true;
        }));
    EXPECT_TRUE(outside.isEmpty()) << outside.toStdString();
}
