// The device-list popup over the real device-list controller: it lists our PTP/IP test
// camera (a Nikon body on loopback, through the user's entry) and a Trinamic rail on a
// pseudo-terminal, and clicks on their rows (real X input) connect the camera and take the
// rail out of and back into the selection; another instance's server row opens that
// instance's list, whose names show as plain text, and Back returns to the local list.
#include "qt/tools/cdevicelistitem.h"
#include "qt/tools/cdlgdevicelist.h"
#include "ui_cdevicelistitem.h"
#include "ui_cdlgdevicelist.h"

#include "controllers/common/ccntdevicelist.h"
#include "controllers/common/ccntserverlist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/sharinginstance.h"
#include "support/xinput.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

std::shared_ptr<CCntDeviceList> deviceListOf(const std::shared_ptr<CControllersRemote>& set)
{
    return std::dynamic_pointer_cast<CCntDeviceList>(set->deviceList());
}

// Whether the label shows the icon file's picture (the resource of the same name).
bool showsIcon(QLabel* label, const char* icon)
{
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    const QImage expected(QStringLiteral(":/images/deviceList/") + QLatin1String(icon));
    return !shown.isNull() && !expected.isNull()
           && shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
                  == expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The label's pixels against ImageMagick's picture of the icon at the label's size, within
// 0.06 of the full scale per channel (the two scalers differ a little at the edges).
::testing::AssertionResult looksLike(QLabel* label, const char* icon)
{
    double shown[3];
    double reference[3];
    QColor background;
    if (!meanColour(label, shown, &background))
        return ::testing::AssertionFailure() << "no picture of the label";
    if (!iconMeanColour(QStringLiteral("deviceList/") + QLatin1String(icon), label->size(), background, reference))
        return ::testing::AssertionFailure() << "ImageMagick gave no reference for " << icon;
    for (int c = 0; c < 3; ++c)
        if (std::abs(shown[c] - reference[c]) > 0.06)
            return ::testing::AssertionFailure() << icon << ": channel " << c << " shows " << shown[c]
                                                 << ", ImageMagick " << reference[c];
    return ::testing::AssertionSuccess();
}

// The row's mark as assistive technology reads it: whether the row, a checkable list item,
// is checked; none when the row does not read as one.
std::optional<bool> accessibleMark(CDeviceListItem* row)
{
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row);
    if (!read || read->role() != QAccessible::ListItem || !read->state().checkable)
        return std::nullopt;
    return bool(read->state().checked);
}

struct PopupOnScreen
{
    explicit PopupOnScreen(const std::shared_ptr<CControllersRemote>& set)
    {
        host.setWindowTitle(QStringLiteral("host"));
        host.setGeometry(40, 40, 500, 400);
        popup = new CDlgDeviceList(&host);
        popup->setControllers(set);
    }
    bool show()
    {
        if (!showAndWait(&host))
            return false;
        popup->move(80, 80);
        return showAndWait(popup);
    }
    QWidget host;
    CDlgDeviceList* popup;
};

} // namespace

TEST(DeviceListPopup, ListsAndConnectsTheCameraAndTheRail)
{
    APP_TEST_NEEDS_DISPLAY();
    PanelBench bench(true);
    ASSERT_EQ(bench.failure(), "");
    const std::shared_ptr<CDeviceListInfo> cameraNode = bench.addCameraEntry("<i>Nikon</i> on the bench");
    ASSERT_TRUE(cameraNode);
    const unsigned int cameraId = cameraNode->infoId();
    const unsigned int railId = bench.railNode()->infoId();
    const std::shared_ptr<CCntDeviceList> list = deviceListOf(bench.root);
    ASSERT_TRUE(list);

    PopupOnScreen screen(bench.root);
    CDlgDeviceList* popup = screen.popup;
    EXPECT_TRUE(popup->windowFlags() & Qt::Popup);
    EXPECT_EQ(popup->parentWidget(), &screen.host) << "the popup has a transient parent";
    bench.startTicking();
    ASSERT_TRUE(screen.show());
    ASSERT_TRUE(bench.waitFor([&] { return popup->rowOf(cameraId) && popup->rowOf(railId); }));
    EXPECT_EQ(popup->form()->m_tree->topLevelItemCount(), 2);
    EXPECT_FALSE(popup->form()->m_btnBack->isEnabled());

    // The camera's row: the entry's name on the first line as plain text, a blank second
    // line, the Wi-Fi camera icon of a device that is not connected.
    CDeviceListItem* cameraRow = popup->rowOf(cameraId);
    EXPECT_EQ(cameraRow->kind(), CCntDeviceList::dkWifiCamera);
    EXPECT_EQ(cameraRow->form()->m_lblTop->text(), QStringLiteral("<i>Nikon</i> on the bench"));
    EXPECT_EQ(cameraRow->form()->m_lblTop->textFormat(), Qt::PlainText);
    EXPECT_EQ(cameraRow->form()->m_lblBottom->text(), QStringLiteral(" "));
    EXPECT_TRUE(showsIcon(cameraRow->form()->m_lblType, "camera_wifi_off.png"));
    EXPECT_TRUE(showsIcon(cameraRow->form()->m_lblSelected, "deselected.png"));
    EXPECT_TRUE(looksLike(cameraRow->form()->m_lblSelected, "deselected.png"));
    // The rail's row: its name on the first line in the small style.
    CDeviceListItem* railRow = popup->rowOf(railId);
    EXPECT_EQ(railRow->kind(), CCntDeviceList::dkFocusDevice);
    EXPECT_FALSE(railRow->form()->m_lblTop->text().trimmed().isEmpty());
    EXPECT_EQ(railRow->form()->m_lblTop->text(), QString::fromUtf8(list->name(railId).data()));
    EXPECT_LT(railRow->form()->m_lblTop->font().pointSize(), cameraRow->form()->m_lblTop->font().pointSize());
    saveScreenshot(popup, QStringLiteral("devicelist_listed"));

    // A press in the row and a release outside it do nothing.
    QTest::mousePress(cameraRow, Qt::LeftButton, {}, cameraRow->rect().center());
    QTest::mouseRelease(cameraRow, Qt::LeftButton, {}, QPoint(cameraRow->width() + 5, 2));
    EXPECT_FALSE(cameraNode->connecting());
    EXPECT_FALSE(cameraNode->connected());

    // A click connects the camera: its row turns connected and selected, and shows the
    // name the camera reports on the second line.
    ASSERT_TRUE(xClick(cameraRow, cameraRow->rect().center()));
    ASSERT_TRUE(bench.waitFor([&] {
        return list->connected(cameraId) && cameraRow->isConnected() && bench.root->deviceListInfo() == cameraNode
               && showsIcon(cameraRow->form()->m_lblSelected, "selected.png") && accessibleMark(cameraRow) == true;
    }));
    EXPECT_TRUE(showsIcon(cameraRow->form()->m_lblType, "camera_wifi.png"));
    EXPECT_FALSE(cameraRow->form()->m_progress->isVisible());
    EXPECT_EQ(cameraRow->form()->m_lblTop->text(), QStringLiteral("<i>Nikon</i> on the bench"));
    const QString reported = QString::fromUtf8(list->actualName(cameraId).data());
    EXPECT_FALSE(reported.isEmpty());
    EXPECT_EQ(cameraRow->form()->m_lblBottom->text(), reported);
    EXPECT_TRUE(looksLike(cameraRow->form()->m_lblSelected, "selected.png"));

    // Clicks on the rail's row take it out of the selection and back in; the mark follows.
    const bool railSelected = list->isSelected(railId);
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        const bool expected = click == 1 ? !railSelected : railSelected;
        ASSERT_TRUE(xClick(railRow, railRow->rect().center()));
        ASSERT_TRUE(bench.waitFor([&] {
            return list->isSelected(railId) == expected
                   && showsIcon(railRow->form()->m_lblSelected, expected ? "selected.png" : "deselected.png")
                   && accessibleMark(railRow) == expected;
        }));
    }
    EXPECT_TRUE(list->connected(cameraId));
    // Choosing a row never leaves the tree's own selection behind.
    EXPECT_TRUE(bench.waitFor([&] { return !popup->form()->m_tree->selectionModel()->hasSelection(); }));
    saveScreenshot(popup, QStringLiteral("devicelist_connected"));
}

TEST(DeviceListPopup, OpensAnotherInstancesListAndGoesBack)
{
    APP_TEST_NEEDS_DISPLAY();
    qrtest::SharingInstance sharing(CString("secret"));
    ASSERT_TRUE(sharing.listening());
    // A name from the other instance that reads as markup in rich text.
    sharing.plugRail(CString("<b>Rail</b> &amp; 1"));
    qrtest::LocalServer local;
    ASSERT_NE(local.port, 0);
    PanelBench bench;
    ASSERT_EQ(bench.failure(), "");
    const std::shared_ptr<CCntDeviceList> list = deviceListOf(bench.root);
    const auto servers = std::dynamic_pointer_cast<CCntServerList>(bench.root->serverList());
    ASSERT_TRUE(list && servers);
    servers->addServer(0, CString("Sharing"), CString("127.0.0.1"), sharing.port, stRemoteServer, true,
                       CString("secret"));
    unsigned int serverId = CCntDeviceList::kNoId;
    {
        const std::shared_ptr<CDeviceListInfo> top = bench.runtime->factory->deviceList->deviceListInfo();
        for (int ord = 0; ord < top->numOfInfo(); ++ord)
            if (const std::shared_ptr<CDeviceListInfo> node = top->infoByOrd(ord); node && node->type() == dtServer)
                serverId = node->infoId();
    }
    ASSERT_NE(serverId, CCntDeviceList::kNoId);

    PopupOnScreen screen(bench.root);
    CDlgDeviceList* popup = screen.popup;
    bench.startTicking();
    ASSERT_TRUE(screen.show());
    ASSERT_TRUE(bench.waitFor([&] { return popup->rowOf(serverId) != nullptr; }));
    CDeviceListItem* serverRow = popup->rowOf(serverId);
    EXPECT_EQ(serverRow->form()->m_lblTop->text(), QStringLiteral("Sharing"));
    EXPECT_TRUE(showsIcon(serverRow->form()->m_lblType, "server_off.png"));
    EXPECT_FALSE(serverRow->form()->m_lblMore->isVisible());

    // The first click connects: the row shows the instance's own name and the arrow.
    ASSERT_TRUE(xClick(serverRow, serverRow->rect().center()));
    ASSERT_TRUE(bench.waitFor([&] { return list->isRemoteServer(serverId) && serverRow->isConnected(); }));
    EXPECT_TRUE(showsIcon(serverRow->form()->m_lblType, "server.png"));
    EXPECT_TRUE(serverRow->form()->m_lblMore->isVisible());
    EXPECT_EQ(serverRow->form()->m_lblBottom->text(), QStringLiteral("Sharing instance"));
    EXPECT_FALSE(popup->form()->m_btnBack->isEnabled());
    saveScreenshot(popup, QStringLiteral("devicelist_server"));

    // The next click shows the instance's devices, the rail's name as plain text, and Back
    // is enabled.
    ASSERT_TRUE(xClick(serverRow, serverRow->rect().center()));
    ASSERT_TRUE(bench.waitFor([&] {
        return popup->form()->m_tree->topLevelItemCount() == 1 && popup->form()->m_btnBack->isEnabled();
    }));
    const unsigned int remoteRail = popup->form()->m_tree->topLevelItem(0)->data(0, Qt::UserRole).toUInt();
    CDeviceListItem* railRow = popup->rowOf(remoteRail);
    ASSERT_TRUE(railRow);
    EXPECT_EQ(railRow->form()->m_lblTop->text(), QStringLiteral("<b>Rail</b> &amp; 1"));
    EXPECT_EQ(railRow->form()->m_lblTop->textFormat(), Qt::PlainText);
    saveScreenshot(popup, QStringLiteral("devicelist_remote_level"));

    // Back returns to the local list and is disabled again.
    ASSERT_TRUE(xClick(popup->form()->m_btnBack, popup->form()->m_btnBack->rect().center()));
    ASSERT_TRUE(bench.waitFor([&] { return popup->rowOf(serverId) && !popup->form()->m_btnBack->isEnabled(); }));
    EXPECT_EQ(popup->form()->m_tree->topLevelItemCount(), 1);
    popup->close();
}

// Assistive technology reads each row as a checkable list item, checked while the row shows
// its mark, as the list relays its choices: a row chosen, chosen again, another chosen
// beside it, let go; a row never takes another's mark.
TEST(DeviceListPopup, RowsTellAssistiveTechnologyTheirMark)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget host;
    CDlgDeviceList* popup = new CDlgDeviceList(&host);
    constexpr unsigned int kRows = 3;
    for (unsigned int id = 1; id <= kRows; ++id)
        popup->addedNewInfo(id);
    struct Step
    {
        const char* what;
        unsigned int id;
        bool chosen;
        std::array<bool, kRows> marked; // rows 1 to 3 afterwards
    };
    const Step steps[] = {
        {"row 2 chosen", 2, true, {false, true, false}},
        {"row 2 chosen again", 2, true, {false, true, false}},
        {"row 3 chosen beside it", 3, true, {false, true, true}},
        {"row 2 let go", 2, false, {false, false, true}},
        {"row 1 chosen", 1, true, {true, false, true}},
        {"row 3 let go", 3, false, {true, false, false}},
        {"row 1 let go", 1, false, {false, false, false}},
    };
    for (unsigned int id = 1; id <= kRows; ++id)
        EXPECT_EQ(accessibleMark(popup->rowOf(id)), false) << "row " << id << " before any choice";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.chosen)
            popup->addedSelectedInfo(step.id);
        else
            popup->removedSelectedInfo(step.id);
        for (unsigned int id = 1; id <= kRows; ++id) {
            CDeviceListItem* row = popup->rowOf(id);
            const bool marked = step.marked[id - 1];
            EXPECT_EQ(showsIcon(row->form()->m_lblSelected, "selected.png"), marked) << "row " << id;
            EXPECT_EQ(accessibleMark(row), marked) << "row " << id;
        }
    }
}

// Rows added without a controller show only what their form sets; the popup grows with them
// until it would pass 499 pixels, and binding a null set empties it.
TEST(DeviceListPopup, GrowsWithItsRowsUpToALimit)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget host;
    CDlgDeviceList* popup = new CDlgDeviceList(&host);
    popup->resize(353, 120);
    int previous = popup->height();
    for (unsigned int id = 1; id <= 20; ++id) {
        popup->addedNewInfo(id);
        EXPECT_GE(popup->height(), previous);
        EXPECT_LE(popup->height(), 499);
        previous = popup->height();
    }
    EXPECT_GT(previous, 120);
    CDeviceListItem* row = popup->rowOf(7);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->form()->m_lblTop->text(), QStringLiteral("Server Name"));
    EXPECT_TRUE(showsIcon(row->form()->m_lblType, "camera_usb.png"));
    EXPECT_FALSE(row->isCamera());

    // Relays for rows that do not exist are ignored; a row that goes takes its widget along.
    popup->deviceConnected(999, CString("x"));
    popup->removedInfoFromList(7);
    EXPECT_EQ(popup->rowOf(7), nullptr);
    EXPECT_EQ(popup->form()->m_tree->topLevelItemCount(), 19);
    popup->setControllers(nullptr);
    EXPECT_EQ(popup->form()->m_tree->topLevelItemCount(), 0);
}
