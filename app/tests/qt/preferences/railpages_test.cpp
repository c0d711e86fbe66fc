// The three rail pages: the step length switched between units keeps what was typed or
// stored (back and forth, and choosing the unit already shown, change nothing), loading never
// converts, Restore defaults shows the defaults in the first unit, the Trinamic limit-switch
// choice survives a language change and reads as the rail's own default; and a new step
// length accepted in the window reaches the Trinamic rail on a pseudo-terminal (read from
// the module's own frames after a step button).
#include "qt/preferences/cpreferences.h"
#include "qt/preferences/cpreftabstackshot.h"
#include "qt/preferences/cpreftabtrinamic.h"
#include "qt/preferences/cpreftabwemacro.h"
#include "qt/tools/cfocusbracketing.h"
#include "ui_cfocusbracketing.h"
#include "ui_cpreftabstackshot.h"
#include "ui_cpreftabtrinamic.h"
#include "ui_cpreftabwemacro.h"

#include "ccamera.h"
#include "cfocusdevice.h"
#include "core/csettings.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/prefbench.h"
#include "support/steerfixture.h"

#include <QAbstractItemView>
#include <QDoubleSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void store(std::initializer_list<std::pair<const char*, ZQVariant>> values)
{
    CSettings ini(false);
    for (const auto& [key, value] : values)
        ini.setValue(key, value);
}

std::string stored(const char* key)
{
    return iniText(key);
}

// Picks a unit from the open list with the keyboard, also the unit already chosen.
bool chooseUnit(QComboBox* box, int row)
{
    box->showPopup();
    QAbstractItemView* view = box->view();
    if (!waitUntil([&] { return view->isVisible(); }))
        return false;
    view->setCurrentIndex(box->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
    return waitUntil([&] { return !view->isVisible(); }) && box->currentIndex() == row;
}

} // namespace

TEST(RailPages, StepLengthKeepsWhatWasGivenAcrossUnits)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateSettings settings;
    struct Case
    {
        const char* name;
        const char* prefix; // "Preferences/StackShot", ...
        double storedSize;
        int storedType;
        const char* typed;  // typed into the box after loading, or null
        std::vector<int> units; // chosen in turn
        const char* shown;
        const char* written;
        int writtenType;
    };
    const Case cases[] = {
        {"stackshot: microsteps to mm", "Preferences/StackShot", 100, 0, nullptr, {1}, "0.0497", "0.0497222243", 1},
        {"stackshot: mm to inches and back to microsteps", "Preferences/StackShot", 100, 0, nullptr, {1, 2, 0}, "100.00", "100", 0},
        {"stackshot: loaded mm are not converted", "Preferences/StackShot", 2.5, 1, nullptr, {}, "2.5000", "2.5", 1},
        {"stackshot: mm to inches divides by 25.4", "Preferences/StackShot", 2.54, 1, nullptr, {2}, "0.100000", "0.1", 2},
        {"stackshot: typed mm to microsteps", "Preferences/StackShot", 100, 1, "0.05", {0}, "100.56", "100.558655", 0},
        {"trinamic: microsteps to degrees and back", "Preferences/Trinamic", 100, 0, nullptr, {1, 0}, "100.00", "100", 0},
        {"trinamic: microsteps to degrees", "Preferences/Trinamic", 100, 0, nullptr, {1}, "3.75", "3.75", 1},
        {"trinamic: loaded degrees are not converted", "Preferences/Trinamic", 7.5, 1, nullptr, {}, "7.50", "7.5", 1},
        {"wemacro: 250 um in mm has no 1 mm floor", "Preferences/Wemacro", 250, 0, nullptr, {1}, "0.250", "0.25", 1},
        {"wemacro: choosing the unit shown changes nothing", "Preferences/Wemacro", 250, 0, nullptr, {0, 0}, "250.00", "250", 0},
        {"wemacro: 2.5 mm to um", "Preferences/Wemacro", 2.5, 1, nullptr, {0}, "2500.00", "2500", 0},
        {"wemacro: loaded 0.5 mm stays", "Preferences/Wemacro", 0.5, 1, nullptr, {1}, "0.500", "0.5", 1},
    };
    // One page of each kind, shown once and filled again for every case.
    CPrefTabStackShot stackShot(nullptr, nullptr);
    CPrefTabTrinamic trinamic(nullptr, nullptr);
    CPrefTabWemacro wemacro(nullptr, nullptr);
    for (QWidget* page : std::initializer_list<QWidget*>{&stackShot, &trinamic, &wemacro}) {
        page->resize(400, 420);
        ASSERT_TRUE(showAndWait(page));
    }
    for (const Case& c : cases) {
        const std::string size = std::string(c.prefix) + "/StepSize";
        const std::string type = std::string(c.prefix) + "/StepType";
        store({{size.c_str(), ZQVariant(c.storedSize)}, {type.c_str(), ZQVariant(c.storedType)}});
        CPrefTabBase* page = nullptr;
        QDoubleSpinBox* box = nullptr;
        QComboBox* units = nullptr;
        if (std::string(c.prefix).find("StackShot") != std::string::npos) {
            page = &stackShot;
            box = stackShot.form()->m_sbStepSize;
            units = stackShot.form()->m_cbStepType;
        } else if (std::string(c.prefix).find("Trinamic") != std::string::npos) {
            page = &trinamic;
            box = trinamic.form()->m_sbStepSize;
            units = trinamic.form()->m_cbStepType;
        } else {
            page = &wemacro;
            box = wemacro.form()->m_sbStepSize;
            units = wemacro.form()->m_cbStepType;
        }
        page->fillUI();
        if (c.typed) {
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QString::fromLatin1(c.typed));
        }
        for (int unit : c.units)
            ASSERT_TRUE(chooseUnit(units, unit)) << c.name;
        EXPECT_EQ(box->text().toStdString(), c.shown) << c.name;
        page->onAccept();
        EXPECT_EQ(stored(size.c_str()), c.written) << c.name;
        EXPECT_EQ(stored(type.c_str()), std::to_string(c.writtenType)) << c.name;
    }
}

TEST(RailPages, DefaultsAndTheLimitSwitchChoice)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateSettings settings;
    // Nothing stored: the rail's own defaults show, the limit switches among them.
    CPrefTabTrinamic trinamic(nullptr, nullptr);
    trinamic.fillUI();
    Ui_CPrefTabTrinamic* t = trinamic.form();
    EXPECT_EQ(t->m_sbStepSize->value(), 100.0);
    EXPECT_EQ(t->m_cbStepType->currentIndex(), 0);
    EXPECT_EQ(t->m_cbPause->currentData().toInt(), 0);
    EXPECT_EQ(t->m_cbInvertDir->currentIndex(), 0);
    EXPECT_EQ(t->m_cbEnableLimitSwitches->currentIndex(), 1);
    EXPECT_EQ(t->m_maxAccel->value(), 50);
    EXPECT_EQ(t->m_maxTorquePercent->value(), 50);
    EXPECT_EQ(t->m_maxSpeed->value(), 2047);
    EXPECT_FALSE(t->m_maxSpeed->isVisibleTo(&trinamic));

    // The user turns them off, the language changes: the choice stays and is what OK stores.
    t->m_cbEnableLimitSwitches->setCurrentIndex(0);
    t->m_maxTorquePercent->setValue(90);
    {
        MarkedLanguage marked(settings);
        ASSERT_TRUE(marked.ok());
        EXPECT_TRUE(waitUntil([&] { return t->label->text() == QStringLiteral("«CC_SizeFS_Caption»"); }));
        EXPECT_EQ(t->m_cbEnableLimitSwitches->count(), 2);
        EXPECT_EQ(t->m_cbEnableLimitSwitches->currentIndex(), 0);
        EXPECT_EQ(t->m_cbStepType->itemText(1), QStringLiteral("«CC_CORNER»"));
    }
    trinamic.onAccept();
    EXPECT_EQ(stored("Preferences/Trinamic/EnableLimitSwitches"), "false");
    EXPECT_EQ(stored("Preferences/Trinamic/MaxTorque"), "90");

    // Restore defaults: the first unit, its default length, one torque default.
    t->m_cbStepType->setCurrentIndex(1);
    trinamic.resetSettings();
    EXPECT_EQ(t->m_cbStepType->currentIndex(), 0);
    EXPECT_EQ(t->m_sbStepSize->value(), 100.0);
    EXPECT_EQ(t->m_maxTorquePercent->value(), 50);
    EXPECT_EQ(t->m_cbEnableLimitSwitches->currentIndex(), 1);

    CPrefTabStackShot stackShot(nullptr, nullptr);
    stackShot.fillUI();
    stackShot.form()->m_cbStepType->setCurrentIndex(1);
    stackShot.resetSettings();
    EXPECT_EQ(stackShot.form()->m_cbStepType->currentIndex(), 0);
    EXPECT_EQ(stackShot.form()->m_sbStepSize->text(), QStringLiteral("100.00"));

    CPrefTabWemacro wemacro(nullptr, nullptr);
    EXPECT_EQ(wemacro.form()->m_sbStepSize->text(), QStringLiteral("1000.00"));
    wemacro.form()->m_cbStepType->setCurrentIndex(1);
    wemacro.resetSettings();
    EXPECT_EQ(wemacro.form()->m_cbStepType->currentIndex(), 0);
    EXPECT_EQ(wemacro.form()->m_sbStepSize->text(), QStringLiteral("1000.00"));
    EXPECT_EQ(wemacro.windowTitle(), QStringLiteral("Wemacro"));
}

// A step length accepted in the window reaches the rail: the module on the pseudo-terminal
// is told to move by it when the focus bracketing panel's step button is pressed.
TEST(RailPages, AcceptedStepLengthReachesTheRail)
{
    APP_TEST_NEEDS_DISPLAY();
    constexpr uint8_t kMoveInstruction = 4; // TMCL "MVP"
    PrefBench b(true);
    ASSERT_EQ(b.bench->failure(), "");
    store({{"Preferences/Trinamic/StepType", ZQVariant(0)}, {"Preferences/Trinamic/StepSize", ZQVariant(100.0)}});
    CFocusBracketing panel;
    panel.setControllers(b.bench->root);
    b.bench->startTicking();
    ASSERT_TRUE(showAndWait(&panel));
    ASSERT_TRUE(b.bench->connectCamera());
    const std::shared_ptr<CDeviceListInfo> node = b.bench->runtime->cameraNode;
    const std::shared_ptr<CFocusDevice> device = b.bench->railNode()->focusDevice();
    ASSERT_TRUE(b.bench->waitFor([&] { return node->camera()->defaultFocusDevice(CFocusDevice::rlFocus) == device; }));
    Ui_CFocusBracketing* ui = panel.form();
    const auto idle = [&] { return !node->runner()->isRunningProgram() && !device->isBusy(); };
    ASSERT_TRUE(b.bench->waitFor([&] { return ui->smallStepToInfty->isEnabled() && idle(); }));

    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.show(CPreferences::tabTrinamic));
    QDoubleSpinBox* size = pageOf<CPrefTabTrinamic>(*b.window, CPreferences::tabTrinamic)->form()->m_sbStepSize;
    EXPECT_EQ(size->value(), 100.0);
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, QStringLiteral("40"));
    b.click(QDialogButtonBox::Ok);
    ASSERT_EQ(stored("Preferences/Trinamic/StepSize"), "40");

    const int64_t start = b.bench->module->position();
    const size_t before = b.bench->module->framesOf(kMoveInstruction).size();
    QTest::mouseClick(ui->smallStepToInfty, Qt::LeftButton);
    ASSERT_TRUE(b.bench->waitFor([&] { return b.bench->module->framesOf(kMoveInstruction).size() > before && idle(); }));
    const std::vector<qrtest::TmclModule::Frame> moves = b.bench->module->framesOf(kMoveInstruction);
    EXPECT_EQ(qrtest::TmclModule::valueOf(moves.back()), 40);
    EXPECT_EQ(b.bench->module->position() - start, 40);
}
