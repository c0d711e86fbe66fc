// The keyboard-shortcut registry: defaults and their conflicts, installing on actions,
// buttons and widgets (checked with real key presses), tool tips, and the ini settings.
#include "shortcuts/cshortcutcontrol.h"

#include "core/csettings.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"
#include "support/xinput.h"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Names the modifiers as a German keyboard does, so the native text of a sequence differs
// from its portable text.
class GermanKeys : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "QShortcut") != 0)
            return QString();
        if (qstrcmp(source, "Ctrl") == 0)
            return QStringLiteral("Strg");
        if (qstrcmp(source, "Shift") == 0)
            return QStringLiteral("Umschalt");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

class ShortcutRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        registry = std::make_unique<CShortcutControl>(nullptr);
        registry->setName(QStringLiteral("General"));
    }

    PrivateSettings settings;
    std::unique_ptr<CShortcutControl> registry;
};

} // namespace

TEST_F(ShortcutRegistry, InstanceIsTheLastConstructed)
{
    EXPECT_EQ(CShortcutControl::instance(), registry.get());
    {
        CShortcutControl other(nullptr);
        EXPECT_EQ(CShortcutControl::instance(), &other);
    }
    EXPECT_EQ(CShortcutControl::instance(), nullptr);
}

TEST_F(ShortcutRegistry, ActionGetsItsDefaultAndItsToolTip)
{
    QAction action(QStringLiteral("Live view"));
    action.setToolTip(QStringLiteral("Start live view"));
    ASSERT_EQ(registry->registerControl(&action, 3, QStringLiteral("Ctrl+L")), 0);
    registry->installControls();
    EXPECT_EQ(action.shortcut(), QKeySequence(int(Qt::CTRL) | int(Qt::Key_L)));
    registry->updateTooltip(&action);
    EXPECT_EQ(action.toolTip(), QStringLiteral("Start live view (") +
                                    QKeySequence(int(Qt::CTRL) | int(Qt::Key_L)).toString(QKeySequence::NativeText) +
                                    QStringLiteral(")"));
    EXPECT_EQ(registry->registerControl(nullptr, 4, QStringLiteral("Ctrl+M")), -1);
    EXPECT_EQ(registry->numValues(), 1);
}

TEST_F(ShortcutRegistry, ConflictingAndRepeatedDefaultsAreReportedAndTheLastWins)
{
    CapturedLog log;
    registry->addDefaultShortcut(1, QKeySequence(QStringLiteral("Ctrl+S")));
    registry->addDefaultShortcut(2, QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(log.count("already used for the following actions:"), 1u);
    EXPECT_EQ(log.count("Shortcut is already registered"), 1u);
    EXPECT_EQ(registry->valueById(1), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(registry->valueById(2), QKeySequence(QStringLiteral("Ctrl+S")));

    registry->addDefaultShortcut(2, QKeySequence(QStringLiteral("Ctrl+T")));
    EXPECT_EQ(log.count("m_default.count(id) == 0"), 1u);
    EXPECT_EQ(registry->valueById(2), QKeySequence(QStringLiteral("Ctrl+T")));
    EXPECT_EQ(registry->defaultById(2), QKeySequence(QStringLiteral("Ctrl+T")));
    registry->removeDefaultShortcut(2);
    EXPECT_EQ(registry->numValues(), 1);
}

TEST_F(ShortcutRegistry, OrdinalAndIdLookups)
{
    registry->addDefaultShortcut(20, QKeySequence(QStringLiteral("F2")));
    registry->addDefaultShortcut(10, QKeySequence(QStringLiteral("F1")));
    quint32 id = 99;
    QKeySequence seq(QStringLiteral("F9"));
    EXPECT_EQ(registry->valueByOrd(0, id, seq), 0);
    EXPECT_EQ(id, 10u);
    EXPECT_EQ(seq, QKeySequence(QStringLiteral("F1")));
    for (int ord : {-1, 2}) {
        quint32 untouched = 7;
        QKeySequence same(QStringLiteral("F7"));
        EXPECT_EQ(registry->valueByOrd(ord, untouched, same), -1);
        EXPECT_EQ(untouched, 7u);
        EXPECT_EQ(same, QKeySequence(QStringLiteral("F7")));
    }
    registry->setValue(30, QKeySequence(QStringLiteral("F3")));
    EXPECT_EQ(registry->numValues(), 2);
    EXPECT_TRUE(registry->valueById(30).isEmpty());
    EXPECT_EQ(registry->numValues(), 2);
    registry->setValue(10, QKeySequence(QStringLiteral("F5")));
    registry->restoreToDefault(10);
    EXPECT_EQ(registry->valueById(10), QKeySequence(QStringLiteral("F1")));
}

TEST_F(ShortcutRegistry, InstalledButtonsAndWidgetsAnswerRealKeysAndAreReKeyed)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Shot"), &window);
    auto* panel = new QWidget(&window);
    layout->addWidget(button);
    layout->addWidget(panel);
    int panelCalls = 0;
    registry->addDefaultShortcut(5, QKeySequence(QStringLiteral("Ctrl+K")));
    registry->registerControl(button, 5, QString());
    registry->addDefaultShortcut(6, QKeySequence(QStringLiteral("Ctrl+J")));
    registry->registerControl(panel, 6, [&panelCalls] { ++panelCalls; }, QStringLiteral("CC_Panel"), QIcon());
    registry->installControls();
    QShortcut* shortcut = registry->shortcutOf(button);
    ASSERT_NE(shortcut, nullptr);
    ASSERT_TRUE(showAndWait(&window));

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    ASSERT_TRUE(xKeys(&window, {QStringLiteral("ctrl+k")}));
    ASSERT_TRUE(waitUntil([&] { return clicked.count() == 1; }));
    ASSERT_TRUE(xKeys(&window, {QStringLiteral("ctrl+j")}));
    ASSERT_TRUE(waitUntil([&] { return panelCalls == 1; }));

    registry->setValue(5, QKeySequence(QStringLiteral("Ctrl+U")));
    registry->installControls();
    EXPECT_EQ(registry->shortcutOf(button), shortcut);
    EXPECT_EQ(button->findChildren<QShortcut*>().size(), 1);
    EXPECT_EQ(shortcut->key(), QKeySequence(QStringLiteral("Ctrl+U")));
    ASSERT_TRUE(xKeys(&window, {QStringLiteral("ctrl+u")}));
    ASSERT_TRUE(waitUntil([&] { return clicked.count() == 2; }));
}

TEST_F(ShortcutRegistry, ToolTipsOfWidgetsAndObjects)
{
    CapturedLog log;
    QPushButton button(QStringLiteral("Shot"));
    button.setToolTip(QStringLiteral("Take a shot"));
    registry->registerControl(&button, 8, QStringLiteral("Ctrl+Shift+T"));
    registry->updateTooltip(&button);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Take a shot"));
    registry->installControls();
    registry->updateTooltip(&button);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Take a shot (") +
                                    QKeySequence(QStringLiteral("Ctrl+Shift+T")).toString(QKeySequence::NativeText) +
                                    QStringLiteral(")"));

    QObject plain;
    plain.setObjectName(QStringLiteral("plainObject"));
    registry->registerControl(&plain, 9, QString());
    registry->updateTooltip(&plain);
    EXPECT_TRUE(log.contains("The object plainObject is neither a widget nor an action"));
    registry->updateTooltip(nullptr);
    QObject unknown;
    registry->updateTooltip(&unknown);
    EXPECT_TRUE(log.contains("item != m_aControls.end()"));
}

TEST_F(ShortcutRegistry, RecordsOfDestroyedObjectsAreSkipped)
{
    auto* action = new QAction(QStringLiteral("Gone"));
    registry->registerControl(action, 11, QStringLiteral("F11"));
    auto* widget = new QWidget;
    registry->registerControl(widget, 12, [] {}, QStringLiteral("CC_Gone"), QIcon());
    registry->installControls();
    delete action;
    delete widget;
    EXPECT_EQ(registry->controlByOrd(0, 11), nullptr);
    EXPECT_EQ(registry->controlByOrd(0, 12), nullptr);
    EXPECT_EQ(registry->installControls(), 0);
    EXPECT_EQ(registry->numControls(11), 1);
}

TEST_F(ShortcutRegistry, RemovingTakesTheFirstRecordOnly)
{
    QAction action(QStringLiteral("Twice"));
    registry->registerControl(&action, 13, QString());
    registry->registerControl(&action, 13, QString());
    EXPECT_EQ(registry->numControls(13), 2);
    EXPECT_EQ(registry->removeRegisteredControl(&action), 0);
    EXPECT_EQ(registry->numControls(13), 1);
    EXPECT_EQ(registry->removeRegisteredControl(nullptr), -1);
    QAction other;
    EXPECT_EQ(registry->removeRegisteredControl(&other), -1);
}

TEST_F(ShortcutRegistry, SettingsRoundTripAsPortableTextWhateverTheLanguage)
{
    GermanKeys german;
    ScopedTranslator installed(&german);
    const QKeySequence seq(QStringLiteral("Ctrl+Shift+S"));
    ASSERT_NE(seq.toString(QKeySequence::NativeText), seq.toString(QKeySequence::PortableText));

    QAction save(QStringLiteral("Save"));
    QAction none(QStringLiteral("No default"));
    registry->registerControl(&save, 14, QString());
    registry->addDefaultShortcut(14, QKeySequence(QStringLiteral("Ctrl+E")));
    registry->setValue(14, seq);
    registry->registerControl(&none, 15, QString());
    registry->installControls();
    EXPECT_EQ(registry->numValues(), 2);
    {
        CSettings ini(false);
        registry->save(ini);
    }
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("Shortcuts"), QStringLiteral("General\\14")), "Ctrl+Shift+S");
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("Shortcuts"), QStringLiteral("General\\15")), "");

    CShortcutControl restarted(nullptr);
    restarted.setName(QStringLiteral("General"));
    restarted.addDefaultShortcut(14, QKeySequence(QStringLiteral("Ctrl+E")));
    {
        CSettings ini(false);
        restarted.load(ini);
    }
    EXPECT_EQ(restarted.valueById(14), seq);
}

TEST_F(ShortcutRegistry, LoadTakesTheDefaultForMissingOrEmptyValues)
{
    registry->addDefaultShortcut(1, QKeySequence(QStringLiteral("Ctrl+1")));
    registry->addDefaultShortcut(2, QKeySequence(QStringLiteral("Ctrl+2")));
    registry->addDefaultShortcut(3, QKeySequence(QStringLiteral("Ctrl+3")));
    {
        CSettings ini(false);
        ini.setValue("Shortcuts/General/2", ZQVariant(CString("")));
        ini.setValue("Shortcuts/General/3", ZQVariant(CString("Ctrl+Alt+P")));
        ini.setValue("Shortcuts/General/4", ZQVariant(CString("Ctrl+Alt+Q")));
    }
    CSettings ini(false);
    registry->load(ini);
    EXPECT_EQ(registry->valueById(1), QKeySequence(QStringLiteral("Ctrl+1")));
    EXPECT_EQ(registry->valueById(2), QKeySequence(QStringLiteral("Ctrl+2")));
    EXPECT_EQ(registry->valueById(3), QKeySequence(QStringLiteral("Ctrl+Alt+P")));
    EXPECT_EQ(registry->numValues(), 3);
}
