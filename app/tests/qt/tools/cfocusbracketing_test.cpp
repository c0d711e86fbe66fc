// The focus bracketing panel over the focus-bracketing controller with our PTP/IP test
// camera and a Trinamic rail on a pseudo-terminal: a step button held down repeats and
// drives the rail by the expected microsteps (read from the module's own frames); the near
// and far points, the number of shots and the direction reach the stack plan; the marked
// language neither flips nor sends the direction; the depth-of-field button tells that the
// calculator does not apply to rails. With the camera's lens as focus device the calculator
// opens, and cancelling it restores what the calculator held.
#include "qt/cdofcalculator.h"
#include "qt/tools/cfocusbracketing.h"
#include "qt/tools/tooltext.h"
#include "ui_cdofcalculator.h"
#include "ui_cfocusbracketing.h"

#include "ccamera.h"
#include "cfocusdevice.h"
#include "controllers/remote/ccntdofcalculator.h"
#include "core/csettings.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "shortcuts/cshortcutcontrol.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/xinput.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using F = CCntFocusBracketing;
constexpr uint8_t kMoveInstruction = 4; // TMCL "MVP"

class FocusBracketingPanel : public ::testing::Test
{
protected:
    void open(bool rail)
    {
        if (rail) {
            // One focus step of the rail is 100 microsteps.
            CSettings ini(false);
            ini.setValue("Preferences/Trinamic/StepType", ZQVariant(0));
            ini.setValue("Preferences/Trinamic/StepSize", ZQVariant(100.0));
        }
        bench = std::make_unique<PanelBench>(rail);
        ASSERT_EQ(bench->failure(), "");
        shortcuts = std::make_unique<CShortcutControl>(nullptr);
        panel = std::make_unique<CFocusBracketing>();
        panel->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(showAndWait(panel.get()));
        ASSERT_TRUE(bench->connectCamera());
        node = bench->runtime->cameraNode;
        if (rail) {
            const std::shared_ptr<CFocusDevice> device = bench->railNode()->focusDevice();
            ASSERT_TRUE(bench->waitFor([&] { return node->camera()->defaultFocusDevice(CFocusDevice::rlFocus) == device; }));
        }
        ASSERT_TRUE(bench->waitFor([&] { return ui()->smallStepToInfty->isEnabled() && ui()->m_btSaveNear->isEnabled(); }));
    }
    // The panel over the rail, at rest, in the program's English.
    void openInEnglish()
    {
        open(true);
        ASSERT_TRUE(bench->waitFor([&] { return idle(); }));
        ASSERT_EQ(useProgramEnglish(), "");
        english = std::make_unique<CTranslatorQt>();
        installed = std::make_unique<ScopedTranslator>(english.get());
    }
    void TearDown() override
    {
        installed.reset();
        english.reset();
        panel.reset();
        shortcuts.reset();
        bench.reset();
    }
    Ui_CFocusBracketing* ui() const { return panel->form(); }
    std::shared_ptr<CFocusDevice> railOf() const
    {
        return bench->railNode() ? bench->railNode()->focusDevice() : nullptr;
    }
    bool anyStepButtonLive() const
    {
        const auto stepButtons = {ui()->bigStepToCamera,  ui()->mediumStepToCamera, ui()->smallStepToCamera,
                                  ui()->smallStepToInfty, ui()->mediumStepToInfty,  ui()->bigStepToInfty};
        return std::any_of(stepButtons.begin(), stepButtons.end(), [](QToolButton* b) { return b->isEnabled(); });
    }
    bool idle() const
    {
        const std::shared_ptr<CFocusDevice> device = bench->railNode()->focusDevice();
        return !node->runner()->isRunningProgram() && device && !device->isBusy();
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<CShortcutControl> shortcuts;
    std::unique_ptr<CFocusBracketing> panel;
    std::shared_ptr<CDeviceListInfo> node;
    std::unique_ptr<CTranslatorQt> english;
    std::unique_ptr<ScopedTranslator> installed;
};

} // namespace

TEST_F(FocusBracketingPanel, AHeldStepButtonRepeatsAndDrivesTheRail)
{
    APP_TEST_NEEDS_DISPLAY();
    open(true);
    ASSERT_TRUE(bench->waitFor([&] { return idle(); }));
    saveScreenshot(panel.get(), QStringLiteral("focusbracketing_rail"));
    const int64_t start = bench->module->position();
    const size_t before = bench->module->framesOf(kMoveInstruction).size();
    int clicks = 0;
    QObject::connect(ui()->smallStepToInfty, &QToolButton::clicked, [&] { ++clicks; });

    // Held down, the button clicks after 400 ms and then every 300 ms; each click that
    // finds the rail at rest moves it one step.
    QTest::mousePress(ui()->smallStepToInfty, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return bench->module->framesOf(kMoveInstruction).size() >= before + 3; }, 30000));
    QTest::mouseRelease(ui()->smallStepToInfty, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return idle(); }));
    const std::vector<qrtest::TmclModule::Frame> moves = bench->module->framesOf(kMoveInstruction);
    const size_t count = moves.size() - before;
    EXPECT_GE(size_t(clicks), count);
    for (size_t i = before; i < moves.size(); ++i)
        EXPECT_EQ(qrtest::TmclModule::valueOf(moves[i]), 100) << "move " << i;
    EXPECT_EQ(bench->module->position() - start, int64_t(100 * count));

    // A right click is a click too: one step back toward the camera.
    const int64_t here = bench->module->position();
    QTest::mousePress(ui()->smallStepToCamera, Qt::RightButton);
    QTest::mouseRelease(ui()->smallStepToCamera, Qt::RightButton);
    ASSERT_TRUE(bench->waitFor([&] { return bench->module->position() == here - 100 && idle(); }));
}

TEST_F(FocusBracketingPanel, PointsShotsAndDirectionReachThePlan)
{
    APP_TEST_NEEDS_DISPLAY();
    open(true);
    CStackInfo& plan = *node->stackInfo();
    ASSERT_TRUE(bench->waitFor([&] { return idle(); }));

    // The near point here, the far point twenty steps (one big step) toward infinity.
    QTest::mouseClick(ui()->m_btSaveNear, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return ui()->m_btSaveNear->isChecked() && ui()->m_btSaveNear->menu(); }));
    for (int i = 0; i < 4; ++i) {
        const int64_t at = bench->module->position();
        QTest::mouseClick(ui()->mediumStepToInfty, Qt::LeftButton);
        ASSERT_TRUE(bench->waitFor([&] { return bench->module->position() == at + 500 && idle(); }));
    }
    QTest::mouseClick(ui()->m_btSaveFar, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return ui()->m_btSaveFar->isChecked() && ui()->m_btGotoNear->isEnabled(); }));
    EXPECT_NE(ui()->m_lblRange->text().trimmed(), QStringLiteral("[?]"));

    // The number of shots, typed: the plan takes it and the interval comes back without
    // being sent again.
    ASSERT_TRUE(ui()->m_sbNumber->isEnabled());
    ui()->m_sbNumber->setFocus();
    ui()->m_sbNumber->selectAll();
    QTest::keyClicks(ui()->m_sbNumber, QStringLiteral("5"));
    QTest::keyClick(ui()->m_sbNumber, Qt::Key_Return);
    ASSERT_TRUE(bench->waitFor([&] { return plan.numShots() == 5 && ui()->m_sbDist->value() == plan.numSteps(); }));
    EXPECT_EQ(ui()->m_sbNumber->value(), 5);
    EXPECT_EQ(plan.numSteps(), 5);

    // Backwards is toward the camera.
    ASSERT_TRUE(xChooseComboItem(ui()->stackDirectionCombo, 1));
    ASSERT_TRUE(bench->waitFor([&] { return plan.direction() == CFocusDevice::dirToCamera; }));
    saveScreenshot(panel.get(), QStringLiteral("focusbracketing_plan"));

    // The marked language: no raw key, and the direction is neither flipped nor sent.
    {
        MarkedLanguage marked(bench->runtime->settings);
        ASSERT_TRUE(marked.ok());
        ASSERT_TRUE(bench->waitFor([&] { return panel->windowTitle().startsWith(QStringLiteral("«CC_SeriesFoto_Title»")); }));
        EXPECT_TRUE(rawKeys(panel.get()).isEmpty()) << rawKeys(panel.get()).join('\n').toStdString();
        EXPECT_TRUE(rawComboTexts({ui()->stackDirectionCombo}).isEmpty());
        EXPECT_EQ(ui()->stackDirectionCombo->currentIndex(), 1);
        EXPECT_EQ(plan.direction(), CFocusDevice::dirToCamera);
        EXPECT_EQ(ui()->m_sbNumber->value(), 5);
        EXPECT_EQ(plan.numShots(), 5);
        // The depth-of-field calculator does not apply to a rail.
        QString text;
        EXPECT_TRUE(answerNextMessageBox([&] { QTest::mouseClick(ui()->m_tbDof, Qt::LeftButton); }, QString(), &text));
        EXPECT_EQ(text, QStringLiteral("«CC_DOF_Calc_Not_Applicable_For_Steppers»"));
        saveScreenshot(panel.get(), QStringLiteral("focusbracketing_marked"));
    }

    // The stored points clear through their menus.
    ui()->clearNearestPtAction->trigger();
    ASSERT_TRUE(bench->waitFor([&] { return !ui()->m_btSaveNear->isChecked() && !ui()->m_btSaveNear->menu(); }));
}

// The rail unplugged: the panel says in English that it is gone, its step buttons go off
// and nothing drives the camera's lens; plugged in again, the rail is the panel's device once
// more. Unplugged a second time, the lens takes over only when the user picks it.
TEST_F(FocusBracketingPanel, AnUnpluggedRailIsToldAndTheLensIsUsedOnlyWhenPicked)
{
    APP_TEST_NEEDS_DISPLAY();
    ASSERT_NO_FATAL_FAILURE(openInEnglish());
    const std::shared_ptr<CCamera> camera = node->camera();
    ASSERT_TRUE(camera);
    EXPECT_FALSE(ui()->m_frmRailLost->isVisible());
    // The Nikon body's lens drive (MfDrive).
    const auto lensDrives = [&] {
        const std::vector<PtpIpResponder::Request> requests = bench->camera.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.code == 0x9204; });
    };
    // The cable pulled: the line hangs up and the port's node goes, which the serial watcher
    // reports to the transport.
    const auto unplug = [&](qrtest::TmclPtyResponder& module) {
        CSerialPort::PortInfo port;
        port.port = CString(module.path().c_str());
        module.unplug();
        bench->runtime->factory->trinamic->deviceRemoved(port);
    };
    const auto saysGone = [&](const CString& rail) {
        return ui()->m_frmRailLost->isVisible()
               && ui()->m_lblRailLost->text()
                      == QStringLiteral("%1 is gone: focus does not move. Plug it in again, or use the camera's lens.")
                             .arg(qtText(rail));
    };
    const CString name = railOf()->name();
    const auto drivesBefore = lensDrives();

    unplug(*bench->module);
    ASSERT_TRUE(bench->waitFor([&] { return saysGone(name) && !anyStepButtonLive(); }))
        << ui()->m_lblRailLost->text().toStdString();
    EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr) << "the lens took the rail's place";
    EXPECT_TRUE(ui()->m_btUseLens->isEnabled());
    EXPECT_EQ(ui()->m_btUseLens->text(), QStringLiteral("Use the camera's lens"));
    saveScreenshot(panel.get(), QStringLiteral("focusbracketing_rail_gone"));
    // Step keys and clicks reach nothing.
    QTest::mouseClick(ui()->mediumStepToInfty, Qt::LeftButton);
    QTest::keyClick(panel.get(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_FALSE(node->runner()->isRunningProgram());
    EXPECT_EQ(lensDrives(), drivesBefore) << "the camera's lens was driven in the rail's place";

    // Plugged in again (a port of its own), the rail is the panel's device once more.
    auto again = std::make_unique<qrtest::TmclPtyResponder>();
    ASSERT_TRUE(again->ok());
    qrtest::enableTrinamicPort(again->path());
    CSerialPort::PortInfo port;
    port.port = CString(again->path().c_str());
    port.description = CString("pseudo-terminal");
    bench->runtime->factory->trinamic->deviceAdded(port);
    ASSERT_TRUE(bench->waitFor([&] {
        const std::shared_ptr<CFocusDevice> rail = railOf();
        return rail && camera->defaultFocusDevice(CFocusDevice::rlFocus) == rail && !ui()->m_frmRailLost->isVisible()
               && ui()->smallStepToInfty->isEnabled();
    })) << "the rail plugged in again is not the panel's device";
    const CString second = railOf()->name();
    const int64_t at = again->position();
    QTest::mouseClick(ui()->smallStepToInfty, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return again->position() == at + 100; })) << "the rail plugged in again does not move";
    ASSERT_TRUE(bench->waitFor([&] { return !node->runner()->isRunningProgram() && !railOf()->isBusy(); }));

    // Gone again; the user picks the lens.
    unplug(*again);
    ASSERT_TRUE(bench->waitFor([&] { return saysGone(second); }));
    QTest::mouseClick(ui()->m_btUseLens, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return !ui()->m_frmRailLost->isVisible(); }));
    const std::shared_ptr<CFocusDevice> lens = camera->defaultFocusDevice(CFocusDevice::rlFocus);
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->deviceType(), 0) << "not the camera's lens";
    EXPECT_TRUE(camera->focusDeviceIsCamera());
    saveScreenshot(panel.get(), QStringLiteral("focusbracketing_lens_picked"));
}

// A rail that stays plugged in but fails, its module falling silent or refusing the move:
// the panel says so in English with the step buttons off (the lens is not offered: the rail
// is still there), and steps pressed meanwhile drive nothing. Answering again and picked
// again in the device list, the rail is the panel's device with live buttons, and moves.
TEST_F(FocusBracketingPanel, ARailOutOfServiceIsToldAndServesAgainWhenPickedAgain)
{
    APP_TEST_NEEDS_DISPLAY();
    ASSERT_NO_FATAL_FAILURE(openInEnglish());
    const std::shared_ptr<CCamera> camera = node->camera();
    ASSERT_TRUE(camera);
    const struct
    {
        qrtest::TmclModule::Mode mode;
        const char* text;
        const char* screenshot;
    } cases[] = {
        {qrtest::TmclModule::Mode::Silent,
         "%1 stopped answering. Check its cable and power, then select it again in the device list.",
         "focusbracketing_rail_silent"},
        {qrtest::TmclModule::Mode::RefuseMoves,
         "%1 refused the move. Check its settings and whether it stands at the end of its travel.",
         "focusbracketing_rail_refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        const std::shared_ptr<CFocusDevice> rail = railOf();
        ASSERT_TRUE(rail);
        const QString told = QString::fromUtf8(c.text).arg(qtText(rail->name()));
        bench->module->setMode(c.mode);
        QTest::mouseClick(ui()->smallStepToInfty, Qt::LeftButton);
        ASSERT_TRUE(bench->waitFor([&] {
            return ui()->m_frmRailLost->isVisible() && ui()->m_lblRailLost->text() == told && !anyStepButtonLive()
                   && !node->runner()->isRunningProgram();
        })) << ui()->m_lblRailLost->text().toStdString();
        EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail) << "the rail is still attached";
        EXPECT_FALSE(ui()->m_btUseLens->isVisible());
        EXPECT_FALSE(ui()->m_btSaveNear->isEnabled());
        saveScreenshot(panel.get(), QString::fromLatin1(c.screenshot));
        // Step clicks and keys reach nothing.
        const size_t moves = bench->module->framesOf(kMoveInstruction).size();
        QTest::mouseClick(ui()->mediumStepToInfty, Qt::LeftButton);
        QTest::keyClick(panel.get(), Qt::Key_Right, Qt::ControlModifier);
        EXPECT_FALSE(node->runner()->isRunningProgram());
        EXPECT_EQ(bench->module->framesOf(kMoveInstruction).size(), moves);

        // The module answers again; the user picks the rail again in the device list.
        bench->module->setMode(qrtest::TmclModule::Mode::Normal);
        const unsigned int id = bench->railNode()->infoId();
        bench->runtime->factory->deviceList->toggleConnectedState(id);
        ASSERT_TRUE(bench->waitFor([&] { return camera->defaultFocusDevice(CFocusDevice::rlFocus) != rail; }));
        bench->runtime->factory->deviceList->toggleConnectedState(id);
        ASSERT_TRUE(bench->waitFor([&] {
            const std::shared_ptr<CFocusDevice> again = railOf();
            return again && camera->defaultFocusDevice(CFocusDevice::rlFocus) == again
                   && !ui()->m_frmRailLost->isVisible() && ui()->smallStepToInfty->isEnabled();
        })) << "the rail picked again does not serve: " << ui()->m_lblRailLost->text().toStdString();
        const int64_t at = bench->module->position();
        QTest::mouseClick(ui()->smallStepToInfty, Qt::LeftButton);
        ASSERT_TRUE(bench->waitFor([&] { return bench->module->position() == at + 100; }))
            << "the rail picked again does not move";
        ASSERT_TRUE(bench->waitFor([&] { return idle(); }));
    }
}

// With the camera's lens as focus device the calculator opens; cancelling restores the
// correction factor the calculator had.
TEST_F(FocusBracketingPanel, CancellingTheCalculatorRestoresItsValues)
{
    APP_TEST_NEEDS_DISPLAY();
    open(false);
    const std::shared_ptr<CCntDofCalculator> dof = bench->root->dofCalculator();
    ASSERT_TRUE(dof);
    ASSERT_TRUE(bench->waitFor([&] { return ui()->m_tbDof->isEnabled(); }));
    const double corrFactor = dof->corrFactor();
    const double aperture = dof->aperture();
    bool edited = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CDOFCalculator*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        watch.stop();
        // The user's own factor reaches the calculator at once; then Cancel.
        dialog->form()->m_sbCorrFactor->setValue(corrFactor + 1.5);
        edited = std::abs(dof->corrFactor() - (corrFactor + 1.5)) < 1e-9;
        saveScreenshot(dialog, QStringLiteral("dofcalculator"));
        QTest::mouseClick(dialog->form()->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (auto* dialog = dynamic_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    watch.start();
    bound.start(30000);
    QTest::mouseClick(ui()->m_tbDof, Qt::LeftButton);
    EXPECT_TRUE(edited);
    EXPECT_DOUBLE_EQ(dof->corrFactor(), corrFactor);
    EXPECT_DOUBLE_EQ(dof->aperture(), aperture);
}

TEST(DofCalculatorDialog, ResultTextAndValuesThatAreOnlyShown)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Case
    {
        double step;
        const char* shown;
    };
    const Case cases[] = {{2.29, "2.2"}, {2.3, "2.3"}, {2.25, "2.2"}, {0, "[?]"}, {0.01, "0.0"}, {0.04, "0.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(CDOFCalculator::stepText(c.step), QLatin1String(c.shown)) << c.step;
    EXPECT_TRUE(CDOFCalculator::helpUrl().startsWith(QStringLiteral("https://"))) << CDOFCalculator::helpUrl().toStdString();
    EXPECT_TRUE(CDOFCalculator::helpUrl().endsWith(QStringLiteral("/english/QuorvanRemote.html#YT_CORECTION_FACTOR")));

    // Without a camera the calculator knows no aperture: the dialog shows the box's lowest
    // value and sends nothing; a value from the calculator is shown without being sent back.
    PanelBench bench;
    ASSERT_EQ(bench.failure(), "");
    const std::shared_ptr<CCntDofCalculator> dof = bench.root->dofCalculator();
    ASSERT_EQ(dof->aperture(), 0.0);
    QWidget parent;
    CDOFCalculator dialog(&parent, dof);
    EXPECT_EQ(dialog.form()->m_sbAperture->value(), 1.0);
    EXPECT_EQ(dof->aperture(), 0.0);
    dialog.setAperture(45.0);
    EXPECT_EQ(dialog.form()->m_sbAperture->value(), 32.0);
    EXPECT_EQ(dof->aperture(), 0.0);
    // A correction factor of 0 can be typed; the calculator ignores it.
    const double factor = dof->corrFactor();
    dialog.form()->m_sbCorrFactor->setValue(0.0);
    EXPECT_EQ(dof->corrFactor(), factor);
    dialog.setStepSize(0);
    EXPECT_EQ(dialog.form()->result_number->text(), QStringLiteral("<b>[?]</b>"));
}

// The desktop takes Ctrl+Alt with the arrows (workspaces) before the program sees them: the
// panel's defaults leave them free, and the huge steps get sequences of their own.
TEST(FocusBracketingShortcuts, DefaultsLeaveTheDesktopsWorkspaceKeysFree)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateSettings settings;
    CShortcutControl shortcuts(nullptr);
    CFocusBracketing panel;
    const std::pair<quint32, const char*> huge[] = {{20, "Ctrl+Shift+Left"}, {21, "Ctrl+Shift+Right"}};
    for (const auto& [id, sequence] : huge)
        EXPECT_EQ(shortcuts.defaultById(id), QKeySequence(QString::fromLatin1(sequence))) << id;
    const QKeySequence taken[] = {QKeySequence(QStringLiteral("Ctrl+Alt+Left")),
                                  QKeySequence(QStringLiteral("Ctrl+Alt+Right"))};
    std::set<QString> seen;
    for (quint32 id = 8; id <= 21; ++id) {
        const QKeySequence sequence = shortcuts.defaultById(id);
        if (sequence.isEmpty())
            continue;
        for (const QKeySequence& desktop : taken)
            EXPECT_NE(sequence, desktop) << id;
        EXPECT_TRUE(seen.insert(sequence.toString()).second) << "id " << id << " repeats " << sequence.toString().toStdString();
    }
    EXPECT_EQ(seen.size(), 12u);
}
