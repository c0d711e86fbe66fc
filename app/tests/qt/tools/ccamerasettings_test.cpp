// The camera settings panel over the camera-settings controller with our PTP/IP test camera
// (a Nikon body on loopback): its combo boxes, chosen with real X input, set properties that
// reach the camera; the marked language shows no raw key and keeps every selection; the
// camera button opens the device-list popup under it; and the battery indicator's icons and
// blinking.
#include "qt/tools/ccamerasettings.h"
#include "qt/tools/cdlgdevicelist.h"
#include "qt/tools/clabelblinking.h"
#include "ui_ccamerasettings.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Cs = CCntCameraSettings;

std::vector<QComboBox*> combosOf(CCameraSettings& panel)
{
    Ui_CCameraSettings* ui = panel.form();
    return {ui->m_cbExposure, ui->m_cbShSpeed, ui->m_cbAperture, ui->m_cbIso, ui->m_cbExpComp, ui->m_cbImQual};
}

// The panel bound to a bench whose camera is connected, shown, with its combo boxes filled.
class CameraSettingsPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        panel = std::make_unique<CCameraSettings>();
        ASSERT_EQ(bench->failure(), "");
        panel->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(showAndWait(panel.get()));
        // Without a camera every combo box is disabled and the button names no camera.
        for (QComboBox* box : combosOf(*panel))
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        ASSERT_TRUE(bench->waitFor([&] { return !panel->form()->m_btDeviceList->text().isEmpty(); }));
        EXPECT_EQ(panel->form()->m_btDeviceList->text(), QStringLiteral("CC_CameraNotFound"));

        ASSERT_TRUE(bench->connectCamera());
        ASSERT_TRUE(bench->waitFor([&] {
            for (QComboBox* box : {panel->form()->m_cbExposure, panel->form()->m_cbShSpeed, panel->form()->m_cbAperture,
                                   panel->form()->m_cbIso, panel->form()->m_cbExpComp})
                if (!box->isEnabled() || box->count() < 4)
                    return false;
            return panel->form()->m_lbBatteryStatus->isVisible() && panel->form()->m_lbBatteryStatus->value() == 80;
        })) << describe();
    }

    std::string describe() const
    {
        std::string text;
        for (QComboBox* box : combosOf(*panel))
            text += box->objectName().toStdString() + (box->isEnabled() ? " enabled " : " disabled ")
                    + std::to_string(box->count()) + "; ";
        return text + "battery " + std::to_string(panel->form()->m_lbBatteryStatus->value())
               + (panel->form()->m_lbBatteryStatus->isVisible() ? " shown" : " hidden");
    }

    void TearDown() override
    {
        panel.reset();
        bench.reset();
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<CCameraSettings> panel;
};

} // namespace

TEST_F(CameraSettingsPanel, CombosSetPropertiesThatReachTheCamera)
{
    EXPECT_FALSE(panel->form()->m_btDeviceList->text().isEmpty());
    EXPECT_NE(panel->form()->m_btDeviceList->text(), QStringLiteral("CC_CameraNotFound"));
    EXPECT_EQ(panel->form()->m_lbBatteryStatus->iconIndex(), 3);
    saveScreenshot(panel.get(), QStringLiteral("camerasettings_connected"));

    struct Case
    {
        const char* what;
        QComboBox* box;
        uint16_t code;
        int id;
    };
    const Case cases[] = {
        {"exposure mode A", panel->form()->m_cbExposure, 0x500E, 3},
        {"shutter speed 1/250 s", panel->form()->m_cbShSpeed, 0xD100, 40},
        {"aperture f/8", panel->form()->m_cbAperture, 0x5007, 800},
        {"ISO 400", panel->form()->m_cbIso, 0x500F, 400},
        {"exposure compensation +1/3", panel->form()->m_cbExpComp, 0x5010, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int row = CCameraSettings::findItemById(c.box, c.id);
        ASSERT_GE(row, 0);
        ASSERT_NE(c.box->currentIndex(), row) << "the case must change the value";
        ASSERT_TRUE(xChooseComboItem(c.box, row));
        EXPECT_TRUE(bench->waitFor([&] {
            return bench->camera.propertyValue(c.code) == uint32_t(c.id) && c.box->isEnabled()
                   && c.box->currentData().toInt() == c.id;
        })) << "the camera holds " << bench->camera.propertyValue(c.code);
    }
    saveScreenshot(panel.get(), QStringLiteral("camerasettings_chosen"));
}

// Every key in the marked language: the panel shows no raw key, its combo boxes are filled
// again with the same selections, and nothing is sent to the camera meanwhile.
TEST_F(CameraSettingsPanel, MarkedLanguageShowsNoRawKeyAndKeepsEverySelection)
{
    const std::vector<QComboBox*> boxes = combosOf(*panel);
    ASSERT_TRUE(xChooseComboItem(panel->form()->m_cbAperture, CCameraSettings::findItemById(panel->form()->m_cbAperture, 400)));
    ASSERT_TRUE(bench->waitFor([&] { return bench->camera.propertyValue(0x5007) == 400 && panel->form()->m_cbAperture->isEnabled(); }));
    const std::vector<int> before = currentIds(boxes);
    std::vector<uint32_t> values;
    for (uint16_t code : {0x500E, 0xD100, 0x5007, 0x500F, 0x5010})
        values.push_back(bench->camera.propertyValue(code));

    int clears = 0;
    CSlot counting = bench->root->cameraSettings()->signalClearCB().connect([&](Cs::ControlType) { ++clears; });
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    ASSERT_TRUE(bench->waitFor([&] { return clears >= 5 && currentIds(boxes) == before; }));
    EXPECT_TRUE(rawKeys(panel.get()).isEmpty()) << rawKeys(panel.get()).join('\n').toStdString();
    EXPECT_TRUE(rawComboTexts(boxes).isEmpty()) << rawComboTexts(boxes).join('\n').toStdString();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("«CC_CameraSettings_Title»"));
    EXPECT_EQ(panel->form()->m_lbIso->text(), QStringLiteral("«CC_ISO_Caption»"));
    EXPECT_EQ(panel->form()->m_cbIso->toolTip(), QStringLiteral("«CC_ISO_ToolTip»"));
    EXPECT_EQ(currentIds(boxes), before);
    std::vector<uint32_t> after;
    for (uint16_t code : {0x500E, 0xD100, 0x5007, 0x500F, 0x5010})
        after.push_back(bench->camera.propertyValue(code));
    EXPECT_EQ(after, values);
    saveScreenshot(panel.get(), QStringLiteral("camerasettings_marked"));
}

// The button opens the popup modally under itself; the popup is a transient window of the
// panel's window.
TEST_F(CameraSettingsPanel, TheButtonOpensTheDeviceListUnderIt)
{
    CDlgDeviceList* popup = panel->deviceListPopup();
    QPushButton* button = panel->form()->m_btDeviceList;
    QRect placed;
    bool shownModally = false;
    // The popup runs modally inside the click: a timer of this loop watches it from there.
    // It is placed 100 ms after it opens; once it stands under the button it is closed.
    const int top = button->mapToGlobal(QPoint(0, 0)).y() + button->height();
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!popup->isVisible() || popup->geometry().top() != top)
            return;
        watch.stop();
        placed = popup->geometry();
        shownModally = QApplication::activeModalWidget() == popup || QApplication::activePopupWidget() == popup;
        saveScreenshot(popup, QStringLiteral("camerasettings_popup"));
        popup->close();
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, popup, &QWidget::close);
    watch.start();
    bound.start(30000);
    // The click runs the popup's own loop; it is made from this loop's first pass.
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    ASSERT_TRUE(waitUntil([&] { return !popup->isVisible() && placed.isValid(); }, 30000));
    EXPECT_TRUE(shownModally);
    EXPECT_EQ(popup->parentWidget(), panel.get());

    const QPoint anchor = button->mapToGlobal(QPoint(0, 0));
    const int m = QApplication::style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, nullptr);
    const int w = popup->sizeHint().width();
    if (button->width() < w + 2 * m) {
        EXPECT_EQ(placed.right() + 1, anchor.x() + button->width() - 2 * m);
        EXPECT_EQ(placed.width(), w);
    } else {
        EXPECT_EQ(placed.left(), anchor.x());
        EXPECT_EQ(placed.width(), button->width() - 2 * m);
    }
    // The popup lists the camera.
    EXPECT_NE(popup->rowOf(bench->runtime->cameraNode->infoId()), nullptr);
}

TEST(BatteryIndicator, IconsTooltipsAndBlinking)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Case
    {
        int level;
        int icon;
        bool blinks;
    };
    const Case cases[] = {{-1, 4, false}, {100, 4, false}, {90, 4, false}, {89, 3, false}, {70, 3, false},
                          {69, 2, false}, {50, 2, false}, {49, 1, false}, {30, 1, false}, {29, 0, true},
                          {0, 0, true},   {101, -1, false}, {-2, -1, false}};
    CLabelBlinking label;
    EXPECT_EQ(label.value(), -1);
    label.setValue(57);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        label.setValue(c.level);
        EXPECT_EQ(label.iconIndex(), c.icon);
        EXPECT_EQ(label.isBlinking(), c.blinks);
        EXPECT_FALSE(label.isDark());
        EXPECT_EQ(label.toolTip(), QString::number(c.level) + QStringLiteral("%"));
    }

    // A low level blinks: shown for 1000 ms, dark for 500 ms, over and over; the same level
    // again keeps it going, another level stops it.
    QWidget window;
    QPushButton linked(QStringLiteral("Camera"), &window);
    auto* shown = new CLabelBlinking(&window);
    shown->setLinkedWidget(&linked);
    EXPECT_EQ(shown->sizeHint().height(), linked.sizeHint().height());
    shown->setGeometry(0, 40, 32, 17);
    ASSERT_TRUE(showAndWait(&window));
    shown->setValue(12);
    double lit[3];
    ASSERT_TRUE(meanColour(shown, lit));
    ASSERT_TRUE(waitUntil([&] { return shown->isDark(); }, 5000));
    EXPECT_EQ(shown->blinkInterval(), 500);
    double dark[3];
    ASSERT_TRUE(meanColour(shown, dark));
    // The dark phase paints nothing: only the window's grey; the lit one shows the red fill.
    EXPECT_NEAR(dark[0], dark[1], 0.01);
    EXPECT_GT(lit[0] - lit[1], dark[0] - dark[1] + 0.02);
    shown->setValue(12);
    EXPECT_TRUE(shown->isBlinking());
    ASSERT_TRUE(waitUntil([&] { return !shown->isDark(); }, 5000));
    EXPECT_EQ(shown->blinkInterval(), 1000);
    shown->setValue(95);
    EXPECT_FALSE(shown->isBlinking());
    EXPECT_FALSE(shown->isDark());
    saveScreenshot(&window, QStringLiteral("battery_full"));
}
