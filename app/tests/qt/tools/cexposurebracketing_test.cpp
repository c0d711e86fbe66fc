// The exposure bracketing panel and the manual bracketing table over their controllers with
// our PTP/IP test camera (a Nikon body on loopback), driven with real X input: the three
// selectors reach the bracketing data and what the controller sends back is never sent
// again; the information button shows the plan; the table opens centred over the main
// window, its cell editors and column buttons reach the controller and
// the camera, duplicate EVs are painted red, OK makes the step "Manual" and closing the
// window keeps its geometry; the marked language shows no raw key and keeps every
// selection.
#include "qt/tools/cdlgebmanual.h"
#include "qt/tools/cexposurebracketing.h"
#include "ui_cdlgebmanual.h"
#include "ui_cexposurebracketing.h"

#include "cebdata.h"
#include "controllers/remote/ccntcamerasettings.h"
#include "controllers/remote/ccntmanualeb.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "zqrheaderview.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/xinput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Eb = CCntExposureBracketing;

class ExposureBracketingPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        window = std::make_unique<QMainWindow>();
        window->setGeometry(240, 160, 640, 420);
        panel = new CExposureBracketing(window.get());
        window->setCentralWidget(panel);
        panel->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(showAndWait(window.get()));
        // Shutter speeds in the vendor's code (numerator << 16 | denominator): 1/1000 to 1 s.
        bench->camera.setSettingValues(0xD100, {0x000103E8, 0x000100FA, 0x00010064, 0x0001001E, 0x00010001},
                                       0x00010064);
        ASSERT_TRUE(bench->connectCamera());
        node = bench->runtime->cameraNode;
        data = node->ebData();
        ASSERT_TRUE(data);
        ASSERT_TRUE(bench->waitFor([&] { return ui()->m_cbNumber->isEnabled() && ui()->m_cbNumber->count() == 20; }));
        EXPECT_FALSE(ui()->m_cbStep->isEnabled());
        EXPECT_FALSE(ui()->m_btManual->isEnabled());
        // Manual exposure makes bracketing possible.
        bench->root->cameraSettings()->setCameraProperty(CCntCameraSettings::ctExposureMode, 1);
        ASSERT_TRUE(bench->waitFor([&] { return data->isEnableBracketing() && ui()->m_cbMode->count() == 3; }));
        answers += bench->root->exposureBracketing()->signalSetCurrentItem().connect(
            [this](Eb::ControlType, int) { ++answered; });
    }
    void TearDown() override
    {
        answers = CSlotHolder();
        watching = CSlotHolder();
        window.reset();
        bench.reset();
    }
    Ui_CExposureBracketing* ui() const { return panel->form(); }
    CDlgEBManual* dialog() const { return panel->manualDialog(); }
    QTableView* table() const { return dialog()->form()->exposureStepsTable; }
    bool idle() const { return !node->runner()->isRunningProgram(); }
    // Picks the row of one of the panel's selectors with real X input and waits for the
    // controller's answer: each choice refills the selectors on the controller's next tick,
    // and a refill that came while the next list was open would move its rows under the
    // click.
    bool choose(QComboBox* box, int row)
    {
        const int before = answered;
        return xChooseComboItem(box, row) && bench->waitFor([&] { return answered > before; });
    }
    // Three shots 1 EV apart, chosen in the panel.
    void planThreeShots()
    {
        ASSERT_TRUE(choose(ui()->m_cbNumber, 2));
        ASSERT_TRUE(bench->waitFor([&] { return data->numPhotos() == 3 && ui()->m_cbStep->count() == 4; }));
        ASSERT_TRUE(choose(ui()->m_cbStep, 2));
        ASSERT_TRUE(bench->waitFor([&] { return data->stepCurrentOrd() == 2 && ui()->m_btManual->isEnabled(); }));
    }
    std::vector<int> isoColumn() const
    {
        std::vector<int> values;
        for (int row = 0; row < dialog()->model()->rowCount(); ++row)
            values.push_back(dialog()->model()->index(row, 2).data(ebrValue).toInt());
        return values;
    }
    // How many pixels of the cell's picture are the duplicate red (within 40 of each channel).
    int redPixels(int row, int column) const
    {
        const QRect cell = table()->visualRect(dialog()->model()->index(row, column));
        const QImage image = table()->viewport()->grab(cell).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - 235) < 40 && c.green() < 40 && c.blue() < 40)
                    ++count;
            }
        return count;
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<QMainWindow> window;
    CExposureBracketing* panel = nullptr;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<CEbData> data;
    CSlotHolder watching;
    CSlotHolder answers;
    int answered = 0;
};

} // namespace

// The number (by index, not count), step and mode chosen by the user reach the bracketing
// data; the items and selections the controller sends back never travel back to it.
TEST_F(ExposureBracketingPanel, SelectorsReachTheControllerAndEchoesDoNotReturn)
{
    int photoCounts = 0;
    watching += data->signalNumPhotosChanged().connect([&](int) { ++photoCounts; });
    planThreeShots();
    EXPECT_EQ(ui()->m_cbNumber->currentText(), QStringLiteral("3"));
    EXPECT_EQ(ui()->m_cbStep->currentText(), QStringLiteral("1"));
    ASSERT_TRUE(choose(ui()->m_cbMode, 1));
    ASSERT_TRUE(bench->waitFor([&] { return data->bracketingMode() == CEbData::bmTimeFirst; }));
    ASSERT_TRUE(choose(ui()->m_cbNumber, 19));
    ASSERT_TRUE(bench->waitFor([&] { return data->numPhotos() == 20; }));
    ASSERT_TRUE(choose(ui()->m_cbNumber, 2));
    ASSERT_TRUE(bench->waitFor([&] { return data->numPhotos() == 3 && ui()->m_cbStep->isEnabled(); }));
    saveScreenshot(panel, QStringLiteral("exposurebracketing_plan"));

    // Refills of every combo box: nothing goes back.
    const int counted = photoCounts;
    const int step = data->stepCurrentOrd();
    int selections = 0;
    watching += bench->root->exposureBracketing()->signalSetCurrentItem().connect([&](Eb::ControlType, int) { ++selections; });
    for (int i = 0; i < 3; ++i)
        bench->root->exposureBracketing()->updateUI();
    ASSERT_TRUE(bench->waitFor([&] { return selections >= 9; }));
    EXPECT_EQ(ui()->m_cbNumber->currentText(), QStringLiteral("3"));
    EXPECT_EQ(photoCounts, counted);
    EXPECT_EQ(data->stepCurrentOrd(), step);
    EXPECT_EQ(data->bracketingMode(), CEbData::bmTimeFirst);

    // The information button shows the plan, one line per shot.
    QString text;
    ASSERT_TRUE(ui()->m_btnInfo->isEnabled());
    ASSERT_TRUE(answerNextMessageBox([&] { QTest::mouseClick(ui()->m_btnInfo, Qt::LeftButton); }, QString(), &text));
    EXPECT_EQ(text.count(QStringLiteral("Ev ")), 3) << text.toStdString();

    // "0" shots: the step, mode and buttons are disabled again.
    ASSERT_TRUE(choose(ui()->m_cbNumber, 0));
    ASSERT_TRUE(bench->waitFor([&] { return data->numPhotos() == 0 && !ui()->m_cbStep->isEnabled(); }));
    EXPECT_FALSE(ui()->m_btManual->isEnabled());
    EXPECT_FALSE(ui()->m_btnInfo->isEnabled());
    EXPECT_FALSE(ui()->m_cbMode->isEnabled());
}

// Too many shots for the camera's few settings: the plan repeats an exposure and the
// information button blinks between the red icons; a plan without repeats stops it on the
// plain icon.
TEST_F(ExposureBracketingPanel, RepeatedExposuresMakeTheInformationButtonBlink)
{
    planThreeShots();
    // The plan's repeats reach the panel with the controller's next update.
    EXPECT_TRUE(bench->waitFor([&] { return !panel->infoButtonBlinking(); }));
    ASSERT_TRUE(choose(ui()->m_cbNumber, 19));
    ASSERT_TRUE(bench->waitFor([&] { return data->numPhotos() == 20 && panel->infoButtonBlinking(); }));
    saveScreenshot(panel, QStringLiteral("exposurebracketing_blinking"));
    ASSERT_TRUE(choose(ui()->m_cbNumber, 2));
    ASSERT_TRUE(bench->waitFor([&] { return !panel->infoButtonBlinking(); }));
    EXPECT_EQ(ui()->m_btnInfo->icon().pixmap(16, 16).toImage(),
              QIcon(QStringLiteral(":/images/tools/information.png")).pixmap(16, 16).toImage());
}

// The manual table: centred over the main window, its rows as planned; a shutter speed and
// an ISO picked in a row's editors reach the controller and two rows of one EV turn red;
// Escape in an editor leaves it and the dialog up; the ISO column's minus button moves
// every row or none; OK makes the step "Manual".
TEST_F(ExposureBracketingPanel, ManualTableEditsReachTheController)
{
    planThreeShots();
    const std::shared_ptr<CCntManualEB> manual = bench->root->manualExposureBracketing();
    QTest::mouseClick(ui()->m_btManual, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return dialog()->isVisible() && dialog()->model()->rowCount() == 3; }));
    ASSERT_TRUE(bench->waitFor([&] { return table()->indexWidget(dialog()->model()->index(2, 4)) != nullptr; }));
    EXPECT_EQ(dialog()->parentWidget(), window.get());
    const QPoint offset = dialog()->frameGeometry().center() - window->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
    EXPECT_EQ(dialog()->model()->index(0, 0).data().toString(), QStringLiteral("-1.0"));
    EXPECT_EQ(dialog()->model()->index(1, 0).data().toString(), QStringLiteral("0.0"));
    EXPECT_EQ(dialog()->model()->index(2, 0).data().toString(), QStringLiteral("1.0"));
    EXPECT_GE(dialog()->minimumWidth(), 128);
    saveScreenshot(dialog(), QStringLiteral("ebmanual_planned"));

    // Row 0 at row 1's shutter speed and ISO: the same EV as row 1, both painted red.
    const int shutter = manual->currentShutterSpeed(1);
    const int iso = manual->currentIso(1);
    struct Edit
    {
        int column;
        int value;
    };
    for (const Edit& edit : {Edit{1, shutter}, Edit{2, iso}}) {
        const QModelIndex cell = dialog()->model()->index(0, edit.column);
        ASSERT_TRUE(xClick(table()->viewport(), table()->visualRect(cell).center()));
        QComboBox* editor = nullptr;
        ASSERT_TRUE(bench->waitFor([&] {
            editor = qobject_cast<QComboBox*>(table()->indexWidget(cell));
            if (!editor)
                editor = table()->viewport()->findChild<QComboBox*>();
            return editor && editor->isVisible() && editor->count() == 5;
        }));
        ASSERT_TRUE(xChooseComboItem(editor, edit.value));
        ASSERT_TRUE(bench->waitFor([&] {
            return (edit.column == 1 ? manual->currentShutterSpeed(0) : manual->currentIso(0)) == edit.value;
        }));
    }
    ASSERT_TRUE(bench->waitFor([&] { return dialog()->model()->index(0, 0).data().toString() == QStringLiteral("0.0"); }));
    EXPECT_TRUE(dialog()->model()->index(0, 0).data(ebrDuplicate).toBool());
    EXPECT_TRUE(dialog()->model()->index(1, 0).data(ebrDuplicate).toBool());
    EXPECT_FALSE(dialog()->model()->index(2, 0).data(ebrDuplicate).toBool());
    table()->clearSelection();
    ASSERT_TRUE(bench->waitFor([&] { return redPixels(0, 0) > 0 && redPixels(1, 0) > 0; }));
    EXPECT_EQ(redPixels(2, 0), 0);
    saveScreenshot(dialog(), QStringLiteral("ebmanual_duplicates"));

    // Escape inside an open editor closes neither the editor nor the dialog.
    const QModelIndex isoCell = dialog()->model()->index(2, 2);
    table()->setCurrentIndex(isoCell);
    table()->edit(isoCell);
    QComboBox* open = nullptr;
    ASSERT_TRUE(bench->waitFor([&] {
        for (QComboBox* box : table()->viewport()->findChildren<QComboBox*>())
            if (box->isVisible() && box->geometry().intersects(table()->visualRect(isoCell)))
                open = box;
        return open != nullptr;
    }));
    QTest::keyClick(open, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_TRUE(open->isVisible());
    table()->setCurrentIndex(dialog()->model()->index(2, 0));

    // The ISO column's minus button: every row one ISO down, unless one is at the first.
    auto* header = qobject_cast<ZqrHeaderView*>(table()->horizontalHeader());
    ASSERT_TRUE(header);
    auto* minus = header->headerWidget(2)->findChild<QToolButton*>(QStringLiteral("minusBtn"));
    ASSERT_TRUE(minus);
    const std::vector<int> before = isoColumn();
    const bool canMove = *std::min_element(before.begin(), before.end()) > 0;
    ASSERT_TRUE(xClick(minus, minus->rect().center()));
    std::vector<int> expected = before;
    if (canMove)
        for (int& v : expected)
            --v;
    ASSERT_TRUE(bench->waitFor([&] { return isoColumn() == expected; })) << canMove;
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(manual->currentIso(size_t(row)), expected[size_t(row)]);

    // OK: the table becomes the bracket, the step "Manual", and the geometry is not kept.
    QPushButton* ok = dialog()->form()->buttonBox->button(QDialogButtonBox::Ok);
    ASSERT_TRUE(xClick(ok, ok->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return !dialog()->isVisible() && ui()->m_cbStep->currentText() == "Manual"; }));
    EXPECT_EQ(ui()->m_cbStep->count(), 5);
    EXPECT_EQ(data->stepNameByOrd(data->stepCurrentOrd()).toStdString(), "Manual");
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("Panels"), QStringLiteral("State\\ManualEB\\Geometry")),
              "<missing>");
}

// Closed with the window's close button the table keeps its place and drops its edits.
TEST_F(ExposureBracketingPanel, ClosingTheTableKeepsItsGeometryAndDropsEdits)
{
    planThreeShots();
    const std::shared_ptr<CCntManualEB> manual = bench->root->manualExposureBracketing();
    QTest::mouseClick(ui()->m_btManual, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return dialog()->isVisible() && dialog()->model()->rowCount() == 3; }));
    const int planned = manual->currentIso(0);
    manual->setIso(0, planned == 0 ? 1 : 0);
    dialog()->move(dialog()->pos() + QPoint(37, 23));
    ASSERT_TRUE(bench->waitFor([&] { return dialog()->isVisible(); }));
    ASSERT_TRUE(xCloseWindow(dialog()->winId(), qgetenv("DISPLAY")));
    ASSERT_TRUE(bench->waitFor([&] { return !dialog()->isVisible(); }));
    EXPECT_EQ(manual->currentIso(0), planned);
    EXPECT_NE(iniValue(commonIniPath(), QStringLiteral("Panels"), QStringLiteral("State\\ManualEB\\Geometry")),
              "<missing>");
    EXPECT_EQ(data->stepCurrentOrd(), 2);
}

// Every text in the marked language, no raw key, and every selection kept.
TEST_F(ExposureBracketingPanel, MarkedLanguageShowsNoRawKeyAndKeepsEverySelection)
{
    planThreeShots();
    ASSERT_TRUE(choose(ui()->m_cbMode, 2));
    ASSERT_TRUE(bench->waitFor([&] { return data->bracketingMode() == CEbData::bmIsoFirst; }));
    QTest::mouseClick(ui()->m_btManual, Qt::LeftButton);
    ASSERT_TRUE(bench->waitFor([&] { return dialog()->isVisible() && dialog()->model()->rowCount() == 3; }));
    const std::vector<QComboBox*> boxes = {ui()->m_cbNumber, ui()->m_cbStep, ui()->m_cbMode};
    const std::vector<int> before = currentIds(boxes);
    const int photos = data->numPhotos();

    int clears = 0;
    CSlot counting = bench->root->exposureBracketing()->signalClearCB().connect([&](Eb::ControlType) { ++clears; });
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    ASSERT_TRUE(bench->waitFor([&] {
        return clears >= 3 && currentIds(boxes) == before
               && ui()->m_cbMode->itemText(0) == QStringLiteral("«CC_EBMode_Smart»");
    }));
    EXPECT_TRUE(rawKeys(panel).isEmpty()) << rawKeys(panel).join('\n').toStdString();
    EXPECT_TRUE(rawComboTexts(boxes).isEmpty()) << rawComboTexts(boxes).join('\n').toStdString();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("«CC_ExBr_Title»"));
    EXPECT_EQ(ui()->m_lblNumber->text(), QStringLiteral("«CC_ExBrNumberOfShots_Caption»"));
    EXPECT_EQ(ui()->m_btManual->toolTip(), QStringLiteral("«CC_ExBr_Manual_ToolTip»"));
    EXPECT_EQ(currentIds(boxes), before);
    EXPECT_EQ(data->numPhotos(), photos);
    EXPECT_EQ(data->bracketingMode(), CEbData::bmIsoFirst);

    // The table's headers, title and preview buttons follow on its next build.
    dialog()->hide();
    dialog()->show();
    ASSERT_TRUE(bench->waitFor([&] { return dialog()->isVisible() && dialog()->model()->rowCount() == 3; }));
    EXPECT_TRUE(rawKeys(dialog()).isEmpty()) << rawKeys(dialog()).join('\n').toStdString();
    EXPECT_EQ(dialog()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("«CC_Tv_Caption»"));
    saveScreenshot(panel, QStringLiteral("exposurebracketing_marked"));
    saveScreenshot(dialog(), QStringLiteral("ebmanual_marked"));
}
