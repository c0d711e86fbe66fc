// The Nikon Wi-Fi profile dialogs over the real profile list: the rows that fill on the
// tick with the current one bold and camera texts shown as they are; making a profile
// current by double-click and by Select; removing several rows; copying a GUID from the
// context menu; the GUID and password prompts' input rules; and a profile request with a
// typed password to the Nikon test camera on loopback, which never shows or logs it.
#include "qt/cdlgnikonprofiles.h"
#include "qt/cserverlistwindow.h"

#include "ui_cdlgaddguid.h"
#include "ui_cdlgnikonprofiles.h"
#include "ui_cdlgrequestprofile.h"
#include "ui_cserverlistwindow.h"

#include "controllers/remote/ccntnikonprofiles.h"
#include "controllers/remote/ccntnikonprofiles_p.h"
#include "controllers/remote/ccontrollersremote.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"

#include "support/apptest.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"
#include "support/steerfixture.h"
#include "support/xinput.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

QPoint middle(QWidget* w)
{
    return QPoint(w->width() / 2, w->height() / 2);
}

CNikonProfile profile(const char* name, const char* guid16, const char* camera)
{
    CNikonProfile p;
    p.m_name = CString(name);
    p.m_guid = CByteArray(guid16, 16);
    p.m_cameraName = CString(camera);
    p.m_cameraGuid = CByteArray("camera-guid-0001", 16);
    return p;
}

QString guidText(const char* guid16)
{
    return QString::fromStdString(CCntNikonProfilesPrivate::guidText(CByteArray(guid16, 16)).toStdString());
}

struct RowView
{
    QString name;
    QString guid;
    QString camera;
    bool bold;
};

std::vector<RowView> rows(QTreeWidget* list)
{
    std::vector<RowView> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        bool bold = true;
        bool normal = true;
        for (int c = 0; c < 3; ++c) {
            const int weight = item->data(c, Qt::FontRole).value<QFont>().weight();
            bold = bold && weight == QFont::Bold;
            normal = normal && weight == QFont::Normal;
        }
        EXPECT_TRUE(bold || normal) << "every cell of a row has one weight";
        out.push_back({item->text(0), item->text(1), item->text(2), bold});
    }
    return out;
}

std::vector<QString> boldNames(QTreeWidget* list)
{
    std::vector<QString> names;
    for (const RowView& row : rows(list))
        if (row.bold)
            names.push_back(row.name);
    return names;
}

class ProfileDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        runtime = std::make_unique<qrtest::CoreRuntime>();
        list = runtime->factory->serverList->nikonProfilesList();
        ASSERT_TRUE(list);
        controllers = runtime->createRootSet();
        ASSERT_TRUE(controllers);
        // The main window's tick, which delivers the controller's notifications.
        QObject::connect(&tick, &QTimer::timeout, [this] { runtime->core->onUpdate(); });
        tick.start(10);
    }
    void TearDown() override
    {
        tick.stop();
        controllers.reset();
        runtime.reset();
    }

    unsigned int add(const CNikonProfile& p)
    {
        EXPECT_GE(list->addProfile(p), 0);
        return list->profileIdByOrd(int(list->numProfiles()) - 1);
    }

    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CNikonProfilesList> list;
    std::shared_ptr<CControllersRemote> controllers;
    QTimer tick;
};

} // namespace

TEST_F(ProfileDialogs, RowsFillOnTheTickAndTheCurrentOneIsBold)
{
    const unsigned int studio = add(profile("Studio <b>AP</b>", "studio-guid-0001", "D850"));
    const unsigned int field = add(profile("Field", "field--guid-0002", "Z 7II with a rather long camera name to widen"));
    add(profile("Spare", "spare--guid-0003", "D780"));
    list->setCurrentProfile(field);

    QWidget parent;
    CDlgNikonProfiles dialog(&parent, controllers);
    QTreeWidget* tree = dialog.form()->m_list;
    EXPECT_EQ(tree->topLevelItemCount(), 0) << "the rows come with the next tick";
    EXPECT_FALSE(dialog.form()->m_btRemove->isEnabled());
    EXPECT_FALSE(dialog.form()->m_btnSelect->isEnabled());
    EXPECT_FALSE(dialog.form()->m_btRequest->isEnabled()) << "no Nikon session is open";
    EXPECT_EQ(dialog.form()->m_list->contextMenuPolicy(), Qt::CustomContextMenu);
    const int widthBefore = dialog.width();
    ASSERT_TRUE(showAndWait(&dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == 3; }, 30000));

    const std::vector<RowView> shown = rows(tree);
    ASSERT_EQ(shown.size(), 3u);
    struct Expected
    {
        const char* name;
        const char* guid;
        const char* camera;
        bool bold;
    };
    const Expected expected[] = {
        {"Studio <b>AP</b>", "studio-guid-0001", "D850", false},
        {"Field", "field--guid-0002", "Z 7II with a rather long camera name to widen", true},
        {"Spare", "spare--guid-0003", "D780", false},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].name, QString::fromLatin1(expected[i].name)) << "camera texts are shown as they are";
        EXPECT_EQ(shown[i].guid, guidText(expected[i].guid));
        EXPECT_EQ(shown[i].guid.size(), 35);
        EXPECT_EQ(shown[i].camera, QString::fromLatin1(expected[i].camera));
        EXPECT_EQ(shown[i].bold, expected[i].bold);
    }
    EXPECT_GE(dialog.width(), widthBefore) << "the dialog never shrinks on its own";
    EXPECT_GE(tree->columnWidth(2), tree->fontMetrics().horizontalAdvance(shown[1].camera));
    saveScreenshot(&dialog, QStringLiteral("cdlgnikonprofiles"));

    // A double-click on a row makes it current; Select does the same for the selection.
    QTreeWidgetItem* spare = tree->topLevelItem(2);
    ASSERT_TRUE(xClicks(tree->viewport(), tree->visualItemRect(spare).center(), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boldNames(tree) == std::vector<QString>{QStringLiteral("Spare")}; }, 30000));
    EXPECT_EQ(list->currentProfile(), list->profileIdByOrd(2));
    QTreeWidgetItem* first = tree->topLevelItem(0);
    ASSERT_TRUE(xClick(tree->viewport(), tree->visualItemRect(first).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.form()->m_btnSelect->isEnabled(); }, 30000));
    EXPECT_TRUE(dialog.form()->m_btRemove->isEnabled());
    QPushButton* select = dialog.form()->m_btnSelect;
    ASSERT_TRUE(xClick(select, middle(select)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->currentProfile() == studio; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boldNames(tree) == std::vector<QString>{QStringLiteral("Studio <b>AP</b>")}; }, 30000));

    // A language change translates the form and keeps the rows and the marking.
    {
        MarkingTranslator marking;
        ScopedTranslator installed(&marking);
        EXPECT_TRUE(rawKeys(&dialog).isEmpty()) << rawKeys(&dialog).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("«CC_Nikon_Profiles»"));
        EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("«CC_Profile_ID»"));
        EXPECT_EQ(rows(tree).size(), 3u);
        EXPECT_EQ(boldNames(tree), std::vector<QString>{QStringLiteral("Studio <b>AP</b>")});
        EXPECT_TRUE(first->isSelected());
    }
}

TEST_F(ProfileDialogs, RemoveTakesEverySelectedRowAfterAYes)
{
    for (const char* guid : {"remove-guid-0001", "remove-guid-0002", "remove-guid-0003"})
        add(profile(guid, guid, "D850"));
    QWidget parent;
    CDlgNikonProfiles dialog(&parent, controllers);
    QTreeWidget* tree = dialog.form()->m_list;
    ASSERT_TRUE(showAndWait(&dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == 3; }, 30000));
    tree->topLevelItem(0)->setSelected(true);
    tree->topLevelItem(2)->setSelected(true);
    QPushButton* remove = dialog.form()->m_btRemove;
    ASSERT_TRUE(remove->isEnabled());

    // No keeps every row; Yes removes both selected ones, each by its own id.
    struct Answer
    {
        const char* button;
        std::vector<QString> left;
    };
    const Answer answers[] = {
        {"No", {QStringLiteral("remove-guid-0001"), QStringLiteral("remove-guid-0002"), QStringLiteral("remove-guid-0003")}},
        {"Yes", {QStringLiteral("remove-guid-0002")}},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.button);
        QString text;
        ASSERT_TRUE(answerNextMessageBox(
            [&] { EXPECT_TRUE(triggerAndWaitForMessageBox([&] { xClick(remove, middle(remove)); })); },
            QString::fromLatin1(a.button), &text));
        EXPECT_EQ(text, QStringLiteral("CC_Are_You_Sure"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == int(a.left.size()); }, 30000));
        std::vector<QString> names;
        for (const RowView& row : rows(tree))
            names.push_back(row.name);
        EXPECT_EQ(names, a.left);
        EXPECT_EQ(list->numProfiles(), unsigned(a.left.size()));
    }
}

TEST_F(ProfileDialogs, ContextMenuCopiesTheGuidOfTheSelection)
{
    add(profile("One", "context-guid-001", "D850"));
    add(profile("Two", "context-guid-002", "D850"));
    QWidget parent;
    CDlgNikonProfiles dialog(&parent, controllers);
    QTreeWidget* tree = dialog.form()->m_list;
    ASSERT_TRUE(showAndWait(&dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == 2; }, 30000));
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // Without a selection no menu shows: the call returns at once.
    bool menuShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menuShown = true;
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    watch.start(20);
    dialog.showContextMenu(QPoint(5, 5));
    EXPECT_FALSE(menuShown);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    tree->topLevelItem(1)->setSelected(true);
    dialog.showContextMenu(tree->visualItemRect(tree->topLevelItem(1)).center());
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(clipboard->text(), guidText("context-guid-002"));
}

TEST_F(ProfileDialogs, GuidPromptTakesOnlyACompleteGuid)
{
    QWidget parent;
    const QString full = guidText("prompt-guid-0001");
    QString bare = full;
    bare.remove(QLatin1Char(' '));
    struct Case
    {
        const char* what;
        QString typed;
        QString shown;
        QString guid;
    };
    const Case cases[] = {
        {"the listed form, 35 characters", full, full, full},
        {"the 29 letters without blanks", bare, bare, bare},
        {"lower case", bare.toLower(), bare.toLower(), bare.toLower()},
        {"digits and punctuation are refused as typed", QStringLiteral("AB1C-D.E"), QStringLiteral("ABCDE"), QString()},
        {"28 letters are not complete", bare.left(28), bare.left(28), QString()},
        {"a blank after the seventh group does not fit", full.left(34) + QStringLiteral(" ") + full.right(1),
         full.left(34) + QStringLiteral(" "), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDlgAddGuid prompt(&parent);
        ASSERT_TRUE(showAndWait(&prompt));
        QTest::keyClicks(prompt.form()->m_guid, c.typed);
        EXPECT_EQ(prompt.form()->m_guid->text(), c.shown);
        EXPECT_EQ(QString::fromStdString(prompt.guid().toStdString()), c.guid);
    }

    // Through the list's Add button: the typed GUID becomes a manual profile row.
    CDlgNikonProfiles dialog(&parent, controllers);
    QTreeWidget* tree = dialog.form()->m_list;
    ASSERT_TRUE(showAndWait(&dialog));
    QPushButton* addButton = dialog.form()->m_btAdd;
    ASSERT_TRUE(driveModalDialog<CDlgAddGuid>([&] { xClick(addButton, middle(addButton)); },
                                            [&](CDlgAddGuid* prompt) {
                                                saveScreenshot(prompt, QStringLiteral("cdlgaddguid"));
                                                xType(prompt->form()->m_guid, full);
                                                EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->form()->m_guid->text() == full; }, 30000));
                                                QPushButton* ok = prompt->form()->buttonBox->button(QDialogButtonBox::Ok);
                                                xClick(ok, middle(ok));
                                            }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == 1; }, 30000));
    EXPECT_EQ(tree->topLevelItem(0)->text(1), full);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("CC_Manual"));
}

// With the Nikon test camera connected the Fetch button opens; the password typed into the
// prompt is hidden, limited to letters and digits, reaches the camera and no log line.
TEST_F(ProfileDialogs, FetchAsksForAHiddenPasswordAndSendsItToTheCamera)
{
    CapturedLog log;
    {
        QWidget parent;
        CDlgRequestProfile prompt(&parent);
        EXPECT_EQ(prompt.form()->m_password->echoMode(), QLineEdit::Password);
        ASSERT_TRUE(showAndWait(&prompt));
        saveScreenshot(&prompt, QStringLiteral("cdlgrequestprofile"));
        QTest::keyClicks(prompt.form()->m_password, QStringLiteral("ab-c 1!2345678901234567"));
        EXPECT_EQ(QString::fromStdString(prompt.password().toStdString()), QStringLiteral("abc123456789012"))
            << "letters and digits only, at most 15";
    }

    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    tick.stop();
    ASSERT_TRUE(runtime->connectCamera(camera));
    tick.start(10);

    QWidget parent;
    CDlgNikonProfiles dialog(&parent, controllers);
    ASSERT_TRUE(showAndWait(&dialog));
    QPushButton* fetch = dialog.form()->m_btRequest;
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetch->isEnabled(); }, 60000)) << "a Nikon session is open";
    const size_t before = camera.requests().size();
    ASSERT_TRUE(driveModalDialog<CDlgRequestProfile>([&] { xClick(fetch, middle(fetch)); },
                                                   [&](CDlgRequestProfile* prompt) {
                                                       xType(prompt->form()->m_password, QStringLiteral("Secret42"));
                                                       EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->form()->m_password->text().size() == 8; }, 30000));
                                                       EXPECT_FALSE(shownTexts(prompt).contains(QStringLiteral("Secret42")));
                                                       QPushButton* ok = prompt->form()->buttonBox->button(QDialogButtonBox::Ok);
                                                       xClick(ok, middle(ok));
                                                   }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera.requests().size() > before; }, 60000));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("Secret42"), std::string::npos) << line;

    tick.stop();
    runtime->factory->deviceList->toggleConnectedState(runtime->cameraNode->infoId());
    runtime->tickUntil([&] { return !controllers->deviceListInfo(); }, 30);
    runtime->cameraNode.reset();
    camera.stop();
}

TEST_F(ProfileDialogs, OpensFromTheServersWindow)
{
    add(profile("From servers", "servers-guid-001", "D850"));
    QWidget main;
    CServerListWindow window(&main);
    window.setControllers(controllers);
    ASSERT_TRUE(showAndWait(&window));
    QPushButton* button = window.form()->m_btNikonProfiles;
    int rowsSeen = -1;
    ASSERT_TRUE(driveModalDialog<CDlgNikonProfiles>([&] { xClick(button, middle(button)); },
                                                  [&](CDlgNikonProfiles* dialog) {
                                                      EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->form()->m_list->topLevelItemCount() == 1; }, 30000));
                                                      rowsSeen = dialog->form()->m_list->topLevelItemCount();
                                                      EXPECT_EQ(dialog->parentWidget(), &window);
                                                      QPushButton* close = dialog->form()->m_btClose;
                                                      xClick(close, middle(close));
                                                  }));
    EXPECT_EQ(rowsSeen, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget() || QApplication::activeModalWidget() == &window; }, 30000));
}
