// The network-cameras window over the real server list: the stored entries shown as the
// list holds them; an entry added, edited and removed with real clicks and typing, another
// instance's entry keeping its type through an edit; its password reaching the list and
// never the settings file, the log or the window. And the server dialog's checks and ports.
#include "qt/cdlgserverparams.h"
#include "qt/cserverlistwindow.h"

#include "ui_cdlgserverparams.h"
#include "ui_cserverlistwindow.h"

#include "controllers/common/ccntserverlist.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/zqerrors.h"
#include "network/cserverlist.h"
#include "zqwidgets.h"

#include "support/apptest.h"
#include "support/cntcorefixture.h"
#include "support/steerfixture.h"
#include "support/xinput.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using qrtest::CoreRuntime;
using qrtest::serverEntry;

namespace {

QPoint middle(QWidget* w)
{
    return QPoint(w->width() / 2, w->height() / 2);
}

QStringList rowTexts(QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        rows << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') + item->text(2);
    }
    return rows;
}

bool fileHolds(const QString& path, const QByteArray& needle)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(needle);
}

// Adds another instance of the program with the Add button, its form filled as a user
// fills it: `name`, a loopback address, the instance's type and `password`.
void addInstanceEntry(CServerListWindow& window, const QString& name, const QString& password)
{
    QPushButton* add = window.form()->m_btnAddServer;
    ASSERT_TRUE(driveModalDialog<CDlgServerParams>([&] { xClick(add, middle(add)); }, [&](CDlgServerParams* d) {
        Ui_CDlgServerParams* f = d->form();
        xClick(f->m_name, middle(f->m_name));
        xType(d, name);
        xClick(f->m_address, middle(f->m_address));
        xType(d, QStringLiteral("127.0.0.1"));
        // From the address, Tab passes the locked port to the type; its last item is
        // another instance; Tab again reaches the password.
        xKeys(d, {QStringLiteral("Tab"), QStringLiteral("End"), QStringLiteral("Tab")});
        xType(d, password);
        EXPECT_TRUE(QTest::qWaitFor([&] { return f->m_password->text() == password; }, 30000));
        EXPECT_EQ(f->m_name->text(), name);
        EXPECT_EQ(d->serverType(), unsigned(stRemoteServer));
        EXPECT_EQ(d->serverPort(), 4316);
        saveScreenshot(d, QStringLiteral("cdlgserverparams"));
        QPushButton* save = f->buttonBox->button(QDialogButtonBox::Save);
        xClick(save, middle(save));
    }));
}

// Opens the instance's entry `id` with a double click, where the form shows its type, port
// and address but never its password, renames it to `renamed` and, unless empty, types
// `typedPassword`; then saves.
void editInstanceEntry(CServerListWindow& window, unsigned int id, const QString& renamed, const QString& typedPassword)
{
    QTreeWidget* tree = window.form()->m_tree;
    QTreeWidgetItem* item = window.itemById(int(id));
    ASSERT_TRUE(item);
    const QPoint at = tree->visualItemRect(item).center();
    ASSERT_TRUE(driveModalDialog<CDlgServerParams>(
        [&] { xClicks(tree->viewport(), at, 2); },
        [&](CDlgServerParams* d) {
            Ui_CDlgServerParams* f = d->form();
            EXPECT_EQ(d->serverType(), unsigned(stRemoteServer));
            EXPECT_EQ(d->serverPort(), 4316);
            EXPECT_EQ(f->m_address->text(), QStringLiteral("127.0.0.1"));
            EXPECT_TRUE(f->m_password->text().isEmpty());
            xClick(f->m_name, middle(f->m_name));
            xKeys(d, {QStringLiteral("ctrl+a")});
            xType(d, renamed);
            if (!typedPassword.isEmpty()) {
                xClick(f->m_password, middle(f->m_password));
                xType(d, typedPassword);
            }
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return f->m_name->text() == renamed && f->m_password->text() == typedPassword; }, 30000));
            QPushButton* save = f->buttonBox->button(QDialogButtonBox::Save);
            xClick(save, middle(save));
        }));
}

// Removes the selected entry with the Remove button, after saying yes to the question.
void removeSelectedEntry(CServerListWindow& window)
{
    QPushButton* remove = window.form()->m_btnRemoveServer;
    ASSERT_TRUE(driveModalDialog<QMessageBox>([&] { xClick(remove, middle(remove)); }, [&](QMessageBox* box) {
        EXPECT_EQ(box->text(), QStringLiteral("CC_Are_You_Sure"));
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        xClick(yes, middle(yes));
    }));
}

} // namespace

TEST(ServerDialog, SaveChecksTheFieldsAndEachTypeSetsItsPort)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget parent;
    struct Check
    {
        const char* name;
        const char* address;
        const char* message; // null: accepted
    };
    const Check checks[] = {
        {"", "", "CC_Name_Cannot_Be_Empty"},
        {"Studio", "", "CC_Address_Cannot_Be_Empty"},
        {"  ", "10.0.0.1", nullptr},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        CDlgServerParams dialog(&parent);
        dialog.setServerName(CString(c.name));
        dialog.setServerAddress(CString(c.address));
        ASSERT_TRUE(showAndWait(&dialog));
        QPushButton* save = dialog.form()->buttonBox->button(QDialogButtonBox::Save);
        if (!c.message) {
            ASSERT_TRUE(xClick(save, middle(save)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 30000));
            continue;
        }
        QString text;
        EXPECT_TRUE(driveModalDialog<QMessageBox>([&] { xClick(save, middle(save)); },
                                                  [&](QMessageBox* box) {
                                                      text = box->text();
                                                      box->accept();
                                                  }));
        EXPECT_EQ(text, QString::fromLatin1(c.message));
        EXPECT_TRUE(dialog.isVisible()) << "stays open behind the message";
    }

    // The stored port is shown first; a camera type then puts its fixed port in, another
    // instance keeps the given one and may change it.
    struct Port
    {
        unsigned int type;
        unsigned short expected;
        bool editable;
        unsigned int selected;
    };
    const Port ports[] = {
        {stAuto, 1234, false, stAuto},
        {stCanonWft, 49152, false, stCanonWft},
        {stNikonWifi, 15740, false, stNikonWifi},
        {stRemoteServer, 1234, true, stRemoteServer},
        {9, 1234, false, stAuto},
    };
    for (const Port& p : ports) {
        SCOPED_TRACE(p.type);
        CDlgServerParams dialog(&parent);
        dialog.setServerPort(1234);
        dialog.setServerType(p.type);
        EXPECT_EQ(dialog.serverType(), p.selected);
        EXPECT_EQ(dialog.serverPort(), p.expected);
        EXPECT_EQ(dialog.form()->m_port->isEnabled(), p.editable);
    }
    CDlgServerParams fresh(&parent);
    fresh.setServerType(stRemoteServer);
    EXPECT_EQ(fresh.serverPort(), 4316) << "a new instance entry starts at the program's own port";
    EXPECT_EQ(fresh.form()->m_password->echoMode(), QLineEdit::Password);

    // A language change translates the type names and keeps what was entered.
    fresh.setServerName(CString("Studio"));
    fresh.setServerAddress(CString("10.0.0.3"));
    fresh.setServerPort(5000);
    fresh.form()->m_password->setText(QStringLiteral("pw"));
    {
        MarkingTranslator marking;
        ScopedTranslator installed(&marking);
        EXPECT_TRUE(rawKeys(&fresh).isEmpty()) << rawKeys(&fresh).join(QLatin1Char('\n')).toStdString();
        QComboBox* types = fresh.form()->m_serverType;
        EXPECT_EQ(types->itemText(0), QStringLiteral("«CC_RCC_AUTO»"));
        EXPECT_EQ(types->itemText(3), QStringLiteral("«CC_Remote_Server»"));
        EXPECT_EQ(fresh.serverType(), unsigned(stRemoteServer));
        EXPECT_EQ(fresh.serverName(), CString("Studio"));
        EXPECT_EQ(fresh.serverAddress(), CString("10.0.0.3"));
        EXPECT_EQ(fresh.serverPort(), 5000);
        EXPECT_EQ(fresh.serverPassword(), CString("pw"));
    }
}

TEST(ServerListWindow, AddEditAndRemoveWithThePasswordKeptOutOfSight)
{
    APP_TEST_NEEDS_DISPLAY();
    CapturedLog log;
    CoreRuntime runtime;
    CServerList& servers = *runtime.factory->serverList;
    CServerList::setResolver([](const CString& address, unsigned short) { return address; });
    CServerListInfo nikon = serverEntry("Nikon body", "10.0.0.9", 15740, stNikonWifi, true);
    CServerListInfo automatic = serverEntry("Any camera", "10.0.0.8", 0, stAuto, true);
    CServerListInfo detected = serverEntry("Detected", "10.0.0.7", 49152, stCanonWft, false);
    for (CServerListInfo* info : {&nikon, &automatic, &detected})
        ASSERT_EQ(servers.addServer(*info), ZQ_OK);
    const std::shared_ptr<CControllersRemote> set = runtime.createRootSet();
    const auto list = std::dynamic_pointer_cast<CCntServerList>(set->serverList());
    ASSERT_TRUE(list);

    QWidget main;
    main.resize(900, 600);
    CServerListWindow window(&main);
    window.setControllers(set);
    QTreeWidget* tree = window.form()->m_tree;
    // Filled before it shows, with the stored entries only.
    EXPECT_EQ(rowTexts(tree), (QStringList{QStringLiteral("Nikon body|10.0.0.9:15740|Nikon"),
                                           QStringLiteral("Any camera|10.0.0.8|Auto")}));
    EXPECT_FALSE(window.form()->m_btnRemoveServer->isEnabled());
    ASSERT_TRUE(showAndWait(&window));
    saveScreenshot(&window, QStringLiteral("cserverlistwindow"));

    // Add another instance of the program, with its password.
    const QString name = QStringLiteral("Studio <b>one</b>");
    const QString password = QStringLiteral("s3cret-pw");
    ASSERT_NO_FATAL_FAILURE(addInstanceEntry(window, name, password));
    ASSERT_TRUE(runtime.tickUntil([&] { return tree->topLevelItemCount() == 3; }));
    QTreeWidgetItem* row = tree->topLevelItem(2);
    const unsigned int id = row->data(0, Qt::UserRole).toUInt();
    EXPECT_EQ(window.itemById(int(id)), row);
    EXPECT_EQ(rowTexts(tree).last(), name + QStringLiteral("|127.0.0.1:4316|CC_Remote_Server"));
    EXPECT_EQ(list->serverType(id), stRemoteServer);
    EXPECT_EQ(zqwidgets::toQString(servers.serverInfoById(id).password()), password);
    saveScreenshot(&window, QStringLiteral("cserverlistwindow-added"));

    // Edit it: the form shows what the list holds but never the password; an empty
    // password field keeps it, a typed one replaces it; the type stays.
    const QString renamed = QStringLiteral("Studio two");
    const QString newPassword = QStringLiteral("n3w-pw");
    struct Edit
    {
        QString typedPassword;
        QString kept;
    };
    for (const Edit& e : {Edit{QString(), password}, Edit{newPassword, newPassword}}) {
        ASSERT_NO_FATAL_FAILURE(editInstanceEntry(window, id, renamed, e.typedPassword));
        ASSERT_TRUE(runtime.tickUntil([&] { return window.itemById(int(id))->text(0) == renamed; }));
        EXPECT_EQ(list->serverType(id), stRemoteServer);
        EXPECT_EQ(list->serverPort(id), 4316);
        EXPECT_EQ(zqwidgets::toQString(servers.serverInfoById(id).password()), e.kept);
    }

    // A language change keeps the rows and the selection, and leaves no raw key.
    QTreeWidgetItem* item = window.itemById(int(id));
    QRect rect = tree->visualItemRect(item);
    ASSERT_TRUE(xClick(tree->viewport(), rect.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.form()->m_btnRemoveServer->isEnabled(); }, 30000));
    {
        MarkingTranslator marking;
        ScopedTranslator installed(&marking);
        EXPECT_TRUE(rawKeys(&window).isEmpty()) << rawKeys(&window).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(item->text(2), QStringLiteral("«CC_Remote_Server»"));
        EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{item});
    }

    // Remove it, after saying yes.
    ASSERT_NO_FATAL_FAILURE(removeSelectedEntry(window));
    ASSERT_TRUE(runtime.tickUntil([&] { return !window.itemById(int(id)); }));
    EXPECT_EQ(list->numServers(), 3);
    EXPECT_EQ(rowTexts(tree).size(), 2);

    // The passwords went nowhere else.
    for (const QString& secret : {password, newPassword}) {
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find(secret.toStdString()), std::string::npos) << line;
        EXPECT_FALSE(fileHolds(commonIniPath(), secret.toUtf8()));
        EXPECT_FALSE(shownTexts(&window).join(QLatin1Char('\n')).contains(secret));
    }
    window.close();
}

TEST(ServerListWindow, GoneControllersLeaveTheWindowInert)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget main;
    CServerListWindow window(&main);
    window.setControllers(nullptr);
    {
        CoreRuntime runtime;
        ASSERT_EQ(runtime.factory->serverList->addServer(serverEntry("Gone", "10.0.0.5", 15740, stNikonWifi, true)), ZQ_OK);
        window.setControllers(runtime.createRootSet());
        EXPECT_EQ(window.form()->m_tree->topLevelItemCount(), 1);
    }
    // Nothing opens and nothing breaks once the list is gone.
    window.onAddServer();
    window.itemDoubleClicked(window.form()->m_tree->topLevelItem(0), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window.form()->m_tree->topLevelItemCount(), 1);
}
