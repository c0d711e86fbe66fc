// The whole program as a user meets it, on its default settings: the executable started
// with a fresh home folder and driven only by X key and pointer events (xdotool) is given
// our PTP/IP test camera (a Nikon body, and on a second road a Canon body) in its Network
// cameras window, connects it and a Trinamic rail on a pseudo-terminal from the device
// popup, shows the camera's live view, takes a shot, sets a near and a far point with the
// focus panel's buttons and shoots a stack of five, merges the stack in its photo browser, quits, and restores its window and
// settings at the next start. Every step is read back from outside the program: the
// screen's pixels, the files it wrote, its log, the camera's and the rail's own state, its
// settings file.
//
// Where the pointer must hit a widget, its place comes from a twin of the main window built
// in this process at the program's window size (the same forms and layouts give the same
// geometry); the photo browser, which draws its own widgets and grid with OpenGL, has a twin
// too: the browser's window at the same size over the same folder, whose grid and widgets
// say where a tile, a header button or a menu entry lies. Each click is then checked by what
// it must cause.
#include "qt/wholeroad.h"
#include "qt/cdlgserverparams.h"
#include "qt/cserverlistwindow.h"
#include "ui_cdlgserverparams.h"
#include "ui_cserverlistwindow.h"

#include <QDialogButtonBox>
#include <QPushButton>

namespace {

// 0. The camera's entry, made as a user makes it: the Tools menu's Network cameras entry
// opens the servers window, whose Add button opens the entry's dialog; there the name and the
// address are typed, the type chosen from the keyboard, and Save keeps it. Every menu entry,
// button and field is found by its role and name through the accessibility bus.
void WholeRoad::makeCameraEntry()
{
    const QString title = englishText("CC_Network_Cameras");
    // The windows that come up after a click, which the program did not show before it.
    const auto newWindow = [&](const QStringList& before) {
        QString found;
        waitFor([&] {
            for (const QString& id : xVisibleWindows(QStringLiteral("^") + QRegularExpression::escape(title), process.processId()))
                if (!before.contains(id))
                    found = id;
            return !found.isEmpty();
        }, 15000);
        return found;
    };
    const QString mainTitle = accessibleMainTitle();
    const QString menuItem = QStringLiteral("menu item");
    const QString button = QStringLiteral("push button");
    const QString field = QStringLiteral("text");
    // A click on the menu's title that lands before the menu bar takes clicks is lost: the
    // user clicks again.
    std::optional<AccessibleNode> entry;
    for (int attempt = 0; attempt < 3 && !entry; ++attempt) {
        ASSERT_TRUE(clickAccessible({mainTitle, menuItem, englishText("ALS_TOOLS")}, QStringLiteral("0-tools-title")));
        waitFor([&] { return (entry = accessibles->find({mainTitle, menuItem, title})).has_value(); }, 15000);
    }
    if (!entry)
        entry = accessible({mainTitle, menuItem, title}, QStringLiteral("0-tools-menu"));
    ASSERT_TRUE(entry) << "step 0: the Tools menu shows no Network cameras entry";
    saveStep(QStringLiteral("0-tools-menu"), entry->rect.united(window));
    const QStringList beforeServers = programWindows();
    ASSERT_TRUE(click(entry->rect.center()));
    const QString serversId = newWindow(beforeServers);
    ASSERT_FALSE(serversId.isEmpty()) << "step 0: the menu entry did not open the Network cameras window";
    const QRect serversArea = xWindowGeometry(serversId);
    const QStringList beforeDialog = programWindows();
    QString dialogId;
    for (int attempt = 0; attempt < 3 && dialogId.isEmpty(); ++attempt) {
        ASSERT_TRUE(clickAccessible({title, button, englishText("cap_add")}, QStringLiteral("0-add")));
        dialogId = newWindow(beforeDialog);
    }
    ASSERT_FALSE(dialogId.isEmpty()) << "step 0: Add did not open the entry's dialog";
    const QRect dialogArea = xWindowGeometry(dialogId);
    ASSERT_TRUE(focus(dialogId));
    ASSERT_TRUE(clickAccessible({title, field, englishText("CC_Name"), true}, QStringLiteral("0-name")));
    ASSERT_TRUE(type(QStringLiteral("Bench camera")));
    ASSERT_TRUE(clickAccessible({title, field, englishText("CC_Address"), true}, QStringLiteral("0-address")));
    ASSERT_TRUE(type(cameraAddress));
    // From the address, Tab passes the locked port to the type: the automatic type, then
    // Canon, then Nikon.
    QStringList typeKeys {QStringLiteral("Tab"), QStringLiteral("Down")};
    if (!canon())
        typeKeys << QStringLiteral("Down");
    ASSERT_TRUE(keys(dialogId, typeKeys));
    saveStep(QStringLiteral("0-camera-entry"), dialogArea.united(window));
    const QDialogButtonBox standard(QDialogButtonBox::Save);
    ASSERT_TRUE(clickAccessible({title, button, withoutMnemonic(standard.button(QDialogButtonBox::Save)->text())},
                                QStringLiteral("0-save")));
    ASSERT_TRUE(waitFor([&] { return !programWindows().contains(dialogId); }, 30000)) << "step 0: Save did not keep the entry";
    saveStep(QStringLiteral("0-network-cameras"), serversArea.united(window));
    ASSERT_TRUE(keys(serversId, {QStringLiteral("Escape")}));
    ASSERT_TRUE(waitFor([&] { return !programWindows().contains(serversId); }, 30000));
}

void WholeRoad::walkTheWholeRoad()
{
    ASSERT_NO_FATAL_FAILURE(startPlaced());
    // The rail's port is probed once the program has seen it; the rail joins the device
    // list before the camera's entry is made, so that its row is the device popup's first.
    ASSERT_TRUE(waitFor([&] { return !rail.frames().empty() && programLog().contains("Device added: Trinamic"); }))
        << "the program never added the rail";
    ASSERT_NO_FATAL_FAILURE(makeCameraEntry());
    ASSERT_NO_FATAL_FAILURE(connectFromPopup());
    ASSERT_NO_FATAL_FAILURE(liveViewOffAndOn());
    QString firstStack;
    ASSERT_NO_FATAL_FAILURE(takeOneShot(firstStack));
    QString stack;
    ASSERT_NO_FATAL_FAILURE(shootStackOfFive(stack));
    ASSERT_NO_FATAL_FAILURE(mergeInTheBrowser(stack, firstStack));
    ASSERT_NO_FATAL_FAILURE(quitAndRestart());
}

void WholeRoad::liveViewOffAndOn()
{
    // 2. Live view: the program starts it with the camera's session (its default); the
    // shortcut switches it off and on again. On, the window shows the camera's quarters.
    QString mismatch;
    const auto showsQuarters = [&] { return liveViewShowsQuarters(mismatch); };
    ASSERT_TRUE(waitFor([&] { return camera.liveViewOn(); })) << "live view did not start with the camera";
    EXPECT_TRUE(waitFor(showsQuarters, 60000)) << mismatch.toStdString();
    // The shortcut is taken once the window's live-view action is enabled again after the
    // last change (its tool-bar button shows it); a press before that is ignored. A press
    // lost all the same is pressed again.
    const AccessibleQuery liveViewAction {accessibleMainTitle(), QString(), englishText("ALS_LIVEVIEW")};
    const auto pressUntil = [&](const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!enabledAccessible(liveViewAction, QStringLiteral("2-live-view-action")) || !keys(mainId, {QStringLiteral("ctrl+l")}))
                return false;
            if (waitFor(done, 15000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(pressUntil([&] { return !camera.liveViewOn(); })) << "the shortcut did not end live view";
    EXPECT_TRUE(waitFor([&] { return !showsQuarters(); }, 60000)) << "the window still shows the live view";
    const size_t framesBefore = camera.liveViewFramesSent();
    ASSERT_TRUE(pressUntil([&] { return camera.liveViewOn() && camera.liveViewFramesSent() > framesBefore + 3; }))
        << "the shortcut did not start live view again";
    EXPECT_TRUE(waitFor(showsQuarters, 60000)) << mismatch.toStdString();
    saveStep(QStringLiteral("2-live-view"));
}

void WholeRoad::takeOneShot(QString& firstStack)
{
    // 3. One shot with the shortcut: the file in the stack folder under the template's
    // name, and the status bar's count changes.
    ASSERT_TRUE(waitFor([&] { return foldersIn(pictures).size() == 1; }));
    firstStack = pictures + QLatin1Char('/') + foldersIn(pictures).first();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2}_001$")).match(QFileInfo(firstStack).fileName()).hasMatch())
        << firstStack.toStdString();
    const QStringList countBefore = statusBarTexts();
    ASSERT_FALSE(countBefore.isEmpty()) << "step 3: the status bar shows no label";
    // The program takes no shot while another camera program runs (the live view's start,
    // which goes on after the first pictures show): the shortcut waits until none runs.
    ASSERT_TRUE(waitFor([&] { return programsIdle(); }, 60000)) << "step 3: a camera program still runs";
    // A Canon body's session began with the program's own test shot, which no folder keeps.
    const size_t earlierShots = camera.captured().size();
    EXPECT_EQ(earlierShots, canon() ? 1u : 0u);
    ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+t")}));
    ASSERT_TRUE(waitFor([&] { return imagesIn(firstStack).size() == 1; })) << "no shot in " << firstStack.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^img_\\d+\\.jpg$")).match(imagesIn(firstStack).first()).hasMatch())
        << imagesIn(firstStack).first().toStdString();
    EXPECT_EQ(readBytes(firstStack + QLatin1Char('/') + imagesIn(firstStack).first()), shotJpegs[earlierShots % shotJpegs.size()]);
    // On the default settings the shot went into the camera's buffer (a Canon body's memory
    // for the computer), which the download emptied; nothing was deleted from a card.
    ASSERT_EQ(camera.captured().size(), earlierShots + 1);
    EXPECT_EQ(camera.captured().back().storage, 0u) << "the shot was not taken into the camera's buffer";
    EXPECT_TRUE(waitFor([&] { return camera.shotsInBuffer() == 0; }, 30000)) << "the shot stays in the camera's buffer";
    EXPECT_TRUE(camera.deleted().empty());
    EXPECT_TRUE(waitFor([&] { return statusBarTexts() != countBefore; }, 30000))
        << "the count did not change from \"" << countBefore.join(QStringLiteral(" | ")).toStdString() << "\"";
    saveStep(QStringLiteral("3-shot"));
    // The focus panel takes its buttons' clicks again once the shot is over and the window
    // has drawn it: the window comes to rest first.
    EXPECT_TRUE(settled(window)) << "step 3: the window never came to rest after the shot";
}

void WholeRoad::shootStackOfFive(QString& stack)
{
    // 4. The near point here, the far point two medium steps (10 rail steps) further, both
    // with the focus panel's buttons; five shots; the stack with its shortcut.
    ASSERT_NO_FATAL_FAILURE(planStackOfFive());
    const auto railAt = [&](int64_t where) {
        return waitFor([&] { return rail.position() == where; }, 60000);
    };
    const int64_t start = rail.position();
    const size_t shotsBefore = camera.captured().size();
    ASSERT_NO_FATAL_FAILURE(startStack(start, shotsBefore, 2));
    stack = stackOfFiveInNewFolder(shotsBefore);
    ASSERT_FALSE(stack.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2}_002$")).match(QFileInfo(stack).fileName()).hasMatch())
        << stack.toStdString();
    EXPECT_TRUE(railAt(start)) << "the rail ended at " << rail.position() << ", not at " << start;
    EXPECT_EQ(camera.captured().size() - shotsBefore, 5u);
    for (const PtpIpResponder::Object& shot : camera.captured())
        EXPECT_EQ(shot.storage, 0u) << shot.name << " was not taken into the camera's buffer";
    // The last shot's file is saved and synced before the camera is told to free it.
    EXPECT_TRUE(waitFor([&] { return camera.shotsInBuffer() == 0; }, 30000))
        << camera.shotsInBuffer() << " shots of the stack stay in the camera's buffer";
    // The finished stack is offered to the separate stacking program: declined.
    ASSERT_NO_FATAL_FAILURE(declineStackOffer(QStringLiteral("4-stack")));
}

void WholeRoad::mergeInTheBrowser(const QString& stack, const QString& firstStack)
{
    // 5. The photo browser, opened with its shortcut, lists its sources; the disk's tile
    // opens the pictures folder's album, where each stack folder (a folder of photos alone)
    // shows as a group of its own under the folder's name. Select mode, the stack group's
    // select-all button in its header, and the operations menu's merge entry: the merged
    // picture is saved beside the frames and joins their group.
    const QString stackName = QFileInfo(stack).fileName();
    const QString firstStackName = QFileInfo(firstStack).fileName();
    ASSERT_NO_FATAL_FAILURE(openPicturesAlbum(QStringLiteral("5-")));
    const std::vector<unsigned int> groups = twinStackGroups({{stackName, 5}, {firstStackName, 1}});
    ASSERT_EQ(groups.size(), 2u) << "step 5: the twin shows no group of five for " << stackName.toStdString()
                                 << " beside one for " << firstStackName.toStdString();
    const unsigned int stackGroup = groups[0];
    const unsigned int firstGroup = groups[1];
    ASSERT_TRUE(locateGroups(stackGroup, firstGroup))
        << "step 5: the album never came to rest with the stack's five thumbnails where the twin has them";
    // Each frame's thumbnail is drawn where the twin lays its tile out.
    const std::vector<QRect> twinFrames = twinTiles(stackGroup);
    const int shift = groupShift[stackGroup];
    const auto framesDrawn = [&] { return tilesDrawnAt(browserShot(), twinFrames, shift); };
    saveStep(QStringLiteral("5-album"), browserWindow);
    const QImage album = browserShot();
    ASSERT_NO_FATAL_FAILURE(selectGroup(stackGroup, firstGroup, QStringLiteral("5-selected")));
    // The merge shows the stack in the single-photo view while it works.
    ASSERT_NO_FATAL_FAILURE(startMerge(QStringLiteral("5-menu")));

    // The merged picture beside the frames: a new file, which decodes at the shots' size.
    QString merged;
    ASSERT_TRUE(waitFor([&] {
        const QStringList found = QDir(stack).entryList({QStringLiteral("*_stacked*.png")}, QDir::Files);
        merged = found.isEmpty() ? QString() : stack + QLatin1Char('/') + found.first();
        return !merged.isEmpty();
    }, 240000)) << "step 5: no merged picture in " << stack.toStdString();
    EXPECT_EQ(imagesIn(stack).size(), 5u) << "step 5: the frames are not as they were";
    EXPECT_EQ(QImage(merged).size(), kShotSize) << merged.toStdString();
    EXPECT_TRUE(waitFor([&] { return programLog().contains("5 images stacked successfully"); }, 60000))
        << "step 5: the log does not tell of the merge";
    EXPECT_TRUE(settled(browserWindow)) << "step 5: the merged picture's view never came to rest";
    saveStep(QStringLiteral("5-merged"), browserWindow);

    // Back in the album, the merged picture is the group's sixth tile, laid out where the
    // twin puts it once its album knows the file too.
    ASSERT_NO_FATAL_FAILURE(addToTwinGroup(stackGroup, merged));
    const QRect sixth = twinTiles(stackGroup).back().translated(0, shift);
    ASSERT_NO_FATAL_FAILURE(backToAlbum());
    const auto sixthDrawn = [&] {
        const QImage now = browserShot();
        return greySpread(now.copy(sixth.adjusted(4, 4, -4, -4))) > 20.0
               && differingPixels(now.copy(sixth), album.copy(sixth)) > sixth.width() * sixth.height() / 4;
    };
    EXPECT_TRUE(waitFor(sixthDrawn, 60000)) << "step 5: no sixth tile in the stack's group";
    EXPECT_TRUE(waitFor(framesDrawn, 30000)) << "step 5: the five frames left the album";
    EXPECT_TRUE(settled(browserWindow)) << "step 5: the album never came to rest";
    saveStep(QStringLiteral("5-album-merged"), browserWindow);
    // The browser's own Close button closes its window.
    const QRect closeButton = twinWidget("Close");
    ASSERT_FALSE(closeButton.isEmpty());
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        ASSERT_TRUE(click(onBrowser(closeButton.center())));
        closed = waitFor([&] { return !programWindows().contains(browserId); }, 30000);
    }
    ASSERT_TRUE(closed) << "step 5: the browser's Close button did not close it";
}

void WholeRoad::quitAndRestart()
{
    // 6. Quit from the keyboard; the next start restores the window where the user left it
    // and keeps the settings (the camera's entry, the rail's port).
    const std::string serverList = iniValue(common + QStringLiteral("/QuorvanRemote2.ini"), QStringLiteral("Preferences"),
                                            QStringLiteral("Internal\\ServerList"));
    // Without a window manager, a maximized state the program set on its window after it was
    // mapped reaches only the program itself, and the program would keep its first size as
    // the one to restore. As a window manager tells a window it was maximized and then left
    // that state, the property is set to the maximized states and then replaced with a list
    // without them (which the toolkit reads, where it does not read a removal), and the
    // window placed as the user left it.
    for (const QString& states : {QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT,_NET_WM_STATE_MAXIMIZED_HORZ"),
                                  QStringLiteral("_NET_WM_STATE_FOCUSED")})
        ASSERT_EQ(runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), mainId, QStringLiteral("-f"), QStringLiteral("_NET_WM_STATE"),
                                                     QStringLiteral("32a"), QStringLiteral("-set"), QStringLiteral("_NET_WM_STATE"), states}),
                  0);
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), mainId, QString::number(kWindow.x()), QString::number(kWindow.y())});
    xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), mainId, QString::number(kWindow.width()),
             QString::number(kWindow.height())});
    ASSERT_TRUE(waitFor([&] { return xWindowGeometry(mainId) == kWindow; })) << "step 6: the window left its place";
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_NE(iniValue(common + QStringLiteral("/QuorvanRemote2.ini"), QStringLiteral("General"), QStringLiteral("Geometry")),
              "<missing>");
    ASSERT_NO_FATAL_FAILURE(startAndPlace());
    // The window found first may be one the starting program replaces: the restored window
    // is the program's main window that stays visible.
    EXPECT_TRUE(waitFor([&] {
        for (const QString& id : xVisibleWindows(QStringLiteral("^Quorvan Remote \\(ver\\. "), process.processId()))
            if (xWindowGeometry(id) == kWindow) {
                mainId = id;
                return true;
            }
        return false;
    }, 30000)) << "the window came back at " << [&] {
        std::string places;
        for (const QString& id : xVisibleWindows(QStringLiteral("^Quorvan Remote \\(ver\\. "), process.processId())) {
            const QRect at = xWindowGeometry(id);
            places += std::to_string(at.width()) + "x" + std::to_string(at.height()) + "+" + std::to_string(at.x()) + "+"
                      + std::to_string(at.y()) + " ";
        }
        return places;
    }();
    EXPECT_EQ(iniValue(common + QStringLiteral("/QuorvanRemote2.ini"), QStringLiteral("Preferences"),
                       QStringLiteral("Internal\\ServerList")),
              serverList);
    EXPECT_EQ(iniValue(common + QStringLiteral("/QuorvanRemote2.ini"), QStringLiteral("Preferences"),
                       QStringLiteral("Trinamic\\EnabledPorts")),
              rail.path());
    saveStep(QStringLiteral("6-restarted"));
    ASSERT_NO_FATAL_FAILURE(quit());
}

// A Canon EOS body on the same road: its event list, its viewfinder, its shots held for the
// computer until their transfer is complete.
class CanonWholeRoad : public WholeRoad
{
protected:
    CanonWholeRoad() { personality = PtpIpResponder::Personality::Canon; }
};

// A Canon body takes a test shot of its own as it connects (it tells the program its
// largest picture size): the shutter fires without the user asking, and a balloon over the
// live view says why. The camera's entry is stored before the start.
class CanonTestShot : public WholeRoad
{
protected:
    CanonTestShot()
    {
        personality = PtpIpResponder::Personality::Canon;
        entryMadeInWindow = false;
    }
};

} // namespace

TEST_F(CanonTestShot, IsAnnouncedOnTheScreenAsTheCameraConnects)
{
    ASSERT_NO_FATAL_FAILURE(startPlaced());
    const size_t shotsBefore = camera.captured().size();
    ASSERT_NO_FATAL_FAILURE(clickCameraRow());
    ASSERT_TRUE(waitFor([&] { return camera.sessionOpen(); })) << "the camera's row did not connect it";
    // The balloon shows for a few seconds from the test shot's start: it is looked for at
    // once, before anything else.
    const QImage balloon = balloonInside(qtText(CApplication::translate(CString("CC_Canon_Test_Shot"))));
    const QRect liveArea = rectOnScreen(twin->liveViewHost());
    EXPECT_TRUE(waitFor([&] { return showsPicture(screen(liveArea), balloon); }, 60000))
        << "the live view shows no balloon about the test shot";
    saveStep(QStringLiteral("canon-test-shot"), popupRect.united(window));
    EXPECT_TRUE(waitFor([&] { return camera.captured().size() > shotsBefore; }, 60000)) << "the camera took no test shot";
    EXPECT_NO_FATAL_FAILURE(expectRowMarked(cameraRowShown, "camera", QStringLiteral("canon-camera-not-marked")));
    EXPECT_TRUE(programLog().contains("CC_Canon_Test_Shot")) << "the log does not tell of the notice";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitFor([&] { return !programWindows().contains(popupId); }, 30000));
    ASSERT_TRUE(waitFor([&] { return programsIdle(); }, 60000)) << "the test shot did not end";
    ASSERT_NO_FATAL_FAILURE(quit());
}

TEST_F(WholeRoad, ConnectLiveViewShotStackQuitAndRestart)
{
    walkTheWholeRoad();
}

TEST_F(CanonWholeRoad, ConnectLiveViewShotStackQuitAndRestart)
{
    walkTheWholeRoad();
}
