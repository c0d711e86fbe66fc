// The whole program with its camera on USB, as most photographers tether: our test camera
// (a Nikon body, a Canon body) sits behind a mocked USB bus (../shared/tools/usb-ptp-mock,
// under umockdev), and the program, started as a user would with a fresh home folder, the
// mock's preload library and the rail emulator on a pseudo-terminal, finds the camera on
// the bus by itself. Driven by X key and pointer events only (xdotool), it shows the
// camera's live view, takes a shot and shoots a stack of five with the rail, every file
// byte for byte the camera's; when the camera drops its session in live view, live view
// goes on in the session opened again; and when the camera is unplugged in the middle of
// live view, or keeps no session, the screen says so. The tests skip, with their reason, without ../shared or umockdev.
#include "qt/wholeroad.h"

#include "host/czqrglview_linux.h"
#include "host/czqrwidget.h"
#include "support/mockchild.h"

#include <QPushButton>

#include <iostream>

namespace {

class WholeRoadOverUsb : public WholeRoad
{
protected:
    void SetUp() override
    {
        const std::string script = usbPtpMockScript();
        if (script.empty())
            GTEST_SKIP() << "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
        if (!usbPtpIpMockRunnable())
            GTEST_SKIP() << "umockdev, its GObject bindings or Debian's python3 are not installed";
        ASSERT_NO_FATAL_FAILURE(WholeRoad::SetUp());
        if (IsSkipped())
            return;
        // The mock plugs the camera into its bus as soon as it has reached it, and serves
        // until it is stopped; the program sees the bus through the preload library.
        // Its output goes to a file, which nothing has to keep reading for it to go on.
        busLog = scratch + QStringLiteral("/usb-mock.log");
        bus.setProcessChannelMode(QProcess::MergedChannels);
        bus.setStandardOutputFile(busLog);
        bus.start(QStringLiteral("/usr/bin/python3"),
                  {QString::fromStdString(script), QStringLiteral("--ptpip"),
                   QStringLiteral("%1:%2").arg(cameraAddress).arg(camera.port()), QStringLiteral("--serve"), QStringLiteral("-q")});
        ASSERT_TRUE(bus.waitForStarted(30000)) << bus.errorString().toStdString();
        const QRegularExpression ready(QStringLiteral("UMOCKDEV_DIR=(\\S+) LD_PRELOAD=(\\S+)"));
        QRegularExpressionMatch found;
        ASSERT_TRUE(waitUntil([&] {
            found = ready.match(QString::fromLocal8Bit(busOutput()));
            return found.hasMatch() || bus.state() == QProcess::NotRunning;
        }, 60000)) << "the USB mock never became ready:\n" << busOutput().toStdString();
        ASSERT_TRUE(found.hasMatch()) << "the USB mock ended:\n" << busOutput().toStdString();
        // umockdev's preload library takes every path under /dev for a device of its bus:
        // the rail's terminal is named by a link outside /dev, as the test camera program's
        // --rail-link gives it. The focus panel's title names the port: a name as short as
        // a terminal's keeps that title on one line, and the panel laid out as the twin's.
        railLink = QStringLiteral("/tmp/qr-%1").arg(::getpid());
        QFile::remove(railLink);
        ASSERT_TRUE(QFile::link(QString::fromStdString(rail.path()), railLink));
        {
            QSettings ini(common + QStringLiteral("/QuorvanRemote2.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Preferences/Trinamic/EnabledPorts"), railLink);
            ini.sync();
            ASSERT_EQ(ini.status(), QSettings::NoError);
        }
        extraEnvironment[QStringLiteral("UMOCKDEV_DIR")] = found.captured(1);
        extraEnvironment[QStringLiteral("LD_PRELOAD")] = found.captured(2);
        // The preload library comes before the sanitizer's runtime.
        extraEnvironment[QStringLiteral("ASAN_OPTIONS")] = QStringLiteral("verify_asan_link_order=0");
    }

    void TearDown() override
    {
        WholeRoad::TearDown();
        if (!railLink.isEmpty())
            QFile::remove(railLink);
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            if (!bus.waitForFinished(30000))
                bus.kill();
            bus.waitForFinished(10000);
        }
        if (HasFailure())
            std::cout << "the USB mock's output:\n" << busOutput().toStdString() << std::endl;
    }

    // Starts the program and waits until it has opened the camera's session over the bus.
    void startWithTheCamera()
    {
        ASSERT_NO_FATAL_FAILURE(startPlaced());
        ASSERT_TRUE(waitFor([&] { return camera.sessionOpen(); })) << "the program never opened the camera's session over USB";
        // The camera came over USB, not over the network.
        EXPECT_EQ(camera.connectionsAccepted(), 2u) << "the camera was reached besides the USB mock";
        EXPECT_EQ(camera.initiatorName(), "usb-ptp-mock");
    }

    QByteArray busOutput() const
    {
        QFile log(busLog);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Waits for live view, which the program starts with the camera's session, to show the
    // camera's picture.
    void waitForLiveView()
    {
        ASSERT_TRUE(waitFor([&] { return camera.liveViewOn() && camera.liveViewFramesSent() > 3; }))
            << "live view did not start with the camera";
        QString mismatch;
        ASSERT_TRUE(waitFor([&] { return liveViewShowsQuarters(mismatch); }, 60000)) << mismatch.toStdString();
    }

    // Takes a shot with the shortcut into the first stack folder; its file must be the
    // camera's shot byte for byte.
    void shootOnce()
    {
        ASSERT_TRUE(waitFor([&] { return foldersIn(pictures).size() == 1; }));
        const QString firstStack = pictures + QLatin1Char('/') + foldersIn(pictures).first();
        // A Canon body's session begins with the program's own test shot, which no folder
        // keeps: until it is taken, the log shows no program at all, and a shot counted
        // then would be the test shot's.
        const size_t sessionShots = canon() ? 1u : 0u;
        ASSERT_TRUE(waitFor([&] { return camera.captured().size() >= sessionShots; }, 60000))
            << "the session's own test shot was never taken";
        // The program takes no shot while another camera program runs.
        ASSERT_TRUE(waitFor([&] { return programsIdle(); }, 60000)) << "a camera program still runs";
        const size_t earlierShots = camera.captured().size();
        EXPECT_EQ(earlierShots, sessionShots);
        // A press that comes before the window has enabled its shot again is ignored, and the
        // user presses again, while no shot was taken.
        bool shot = false;
        for (int attempt = 0; attempt < 3 && !shot; ++attempt) {
            ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+t")}));
            shot = waitFor([&] { return camera.captured().size() > earlierShots; }, 30000);
        }
        ASSERT_TRUE(shot) << "the shortcut took no shot";
        ASSERT_TRUE(waitFor([&] { return imagesIn(firstStack).size() == 1; })) << "no shot in " << firstStack.toStdString();
        ASSERT_EQ(camera.captured().size(), earlierShots + 1);
        EXPECT_EQ(readBytes(firstStack + QLatin1Char('/') + imagesIn(firstStack).first()), shotJpegs[earlierShots % shotJpegs.size()])
            << "the saved shot is not the camera's";
        // Saved and synced, the shot leaves the camera's buffer; nothing left a card.
        EXPECT_TRUE(waitFor([&] { return camera.shotsInBuffer() == 0; }, 30000)) << "the shot stays in the camera's buffer";
        EXPECT_TRUE(camera.deleted().empty());
        saveStep(QStringLiteral("usb-shot"));
    }

    // The ink of the text the live-view area shows without a camera, as the twin (which has
    // none) shows it: painted by its host while the window rests, drawn by its OpenGL view
    // once it has one.
    QImage noCameraInk()
    {
        auto* host = dynamic_cast<CZqrWidget*>(twin->liveViewHost());
        if (!host)
            return {};
        CZqrGlView* const view = host->view();
        const QImage drawn =
            (view ? view->grabFramebuffer() : host->grab().toImage()).convertToFormat(QImage::Format_RGB32);
        return drawn.copy(inkBox(drawn));
    }

    QProcess bus;
    QString busLog;
    QString railLink;
};

class CanonWholeRoadOverUsb : public WholeRoadOverUsb
{
protected:
    CanonWholeRoadOverUsb() { personality = PtpIpResponder::Personality::Canon; }
};

} // namespace

// Over USB, the Nikon body's live view, a shot, and a stack of five with the rail: each file
// the camera's shot byte for byte, the rail back where it began.
TEST_F(WholeRoadOverUsb, LiveViewAShotAndAStackOfFive)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheCamera());
    ASSERT_NO_FATAL_FAILURE(waitForLiveView());
    saveStep(QStringLiteral("usb-live-view"));
    ASSERT_NO_FATAL_FAILURE(shootOnce());
    EXPECT_TRUE(settled(window)) << "the window never came to rest after the shot";

    ASSERT_NO_FATAL_FAILURE(planStackOfFive());
    const int64_t start = rail.position();
    const size_t shotsBefore = camera.captured().size();
    ASSERT_NO_FATAL_FAILURE(startStack(start, shotsBefore, 2));
    const QString stack = stackOfFiveInNewFolder(shotsBefore);
    ASSERT_FALSE(stack.isEmpty());
    EXPECT_TRUE(waitFor([&] { return rail.position() == start; }, 60000))
        << "the rail ended at " << rail.position() << ", not at " << start;
    ASSERT_EQ(camera.captured().size() - shotsBefore, 5u);
    // The frames in their order, each the camera's shot.
    const QStringList frames = imagesIn(stack);
    for (int i = 0; i < frames.size(); ++i)
        EXPECT_EQ(readBytes(stack + QLatin1Char('/') + frames[i]), shotJpegs[(shotsBefore + size_t(i)) % shotJpegs.size()])
            << frames[i].toStdString() << " is not the camera's shot " << shotsBefore + size_t(i);
    EXPECT_TRUE(waitFor([&] { return camera.shotsInBuffer() == 0; }, 30000))
        << camera.shotsInBuffer() << " shots of the stack stay in the camera's buffer";
    // The finished stack is offered to the separate stacking program: declined.
    ASSERT_NO_FATAL_FAILURE(declineStackOffer(QStringLiteral("usb-stack")));
    ASSERT_NO_FATAL_FAILURE(quit());
}

// Over USB, a Canon EOS body's shot, after the session's own test shot, lands byte for byte.
TEST_F(CanonWholeRoadOverUsb, AShot)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheCamera());
    ASSERT_NO_FATAL_FAILURE(shootOnce());
    ASSERT_NO_FATAL_FAILURE(quit());
}

// The camera unplugged while live view runs (the mock takes the device off its bus): the
// program goes on, its live-view area says that no camera is connected, and the camera
// button asks for a camera again, as with the rail alone.
TEST_F(WholeRoadOverUsb, CameraUnpluggedInLiveView)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheCamera());
    ASSERT_NO_FATAL_FAILURE(waitForLiveView());
    const QRect liveArea = rectOnScreen(twin->liveViewHost());
    const QRect cameraButton = rectOnScreen(twinPanel<CCameraSettings>()->form()->m_btDeviceList);
    EXPECT_FALSE(accessibles->find(selectCamera())) << "the camera button asks for a camera while one is connected";
    saveStep(QStringLiteral("usb-unplug-0-live-view"));

    // The camera's end closes the mock's connection: the mock unplugs the device. The camera
    // button then asks for a camera, where it stood.
    camera.stop();
    const std::optional<AccessibleNode> askForCamera = accessible(selectCamera(), QStringLiteral("usb-unplug-button"));
    EXPECT_TRUE(askForCamera) << "the camera button does not ask for a camera";
    if (askForCamera) {
        EXPECT_TRUE(cameraButton.contains(askForCamera->rect.center())) << "the button that asks for a camera is elsewhere";
    }
    // The live-view area says that no camera is connected, in the text the twin, which has
    // no camera, draws in its own area of the same size.
    const QImage notConnected = noCameraInk();
    ASSERT_GT(notConnected.width(), 50) << "the twin's live view draws no text without a camera";
    EXPECT_TRUE(waitFor([&] { return showsPicture(screen(liveArea), notConnected); }, 30000))
        << "the live-view area does not say that no camera is connected";
    EXPECT_TRUE(programLog().contains("has left the bus")) << "the program's log does not tell that the camera left the bus";
    EXPECT_TRUE(running()) << "the program ended when the camera went";
    saveStep(QStringLiteral("usb-unplugged"));
    ASSERT_NO_FATAL_FAILURE(quit());
}

// The camera on the bus drops its session in the middle of live view: the program opens the
// session again, once, sets it up again and live view goes on with the camera's pictures.
// When the camera then drops it for good (it opens none again), the program lets it go: the
// live-view area says that no camera is connected, and the program goes on.
TEST_F(WholeRoadOverUsb, CameraThatDropsItsSession)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheCamera());
    ASSERT_NO_FATAL_FAILURE(waitForLiveView());
    const QRect liveArea = rectOnScreen(twin->liveViewHost());
    const auto openings = [&] {
        const auto requests = camera.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.code == 0x1002; });
    };
    const auto openedBefore = openings();
    const size_t framesBefore = camera.liveViewFramesSent();
    camera.dropSession();
    ASSERT_TRUE(waitFor([&] { return camera.sessionOpen() && camera.liveViewOn() && camera.liveViewFramesSent() > framesBefore + 3; }))
        << "live view did not go on after the session was opened again";
    EXPECT_EQ(openings(), openedBefore + 1) << "the session was not opened again once";
    QString mismatch;
    ASSERT_TRUE(waitFor([&] { return liveViewShowsQuarters(mismatch); }, 60000)) << mismatch.toStdString();
    saveStep(QStringLiteral("usb-session-opened-again"));

    camera.setFault(PtpIpResponder::Fault::Busy, 0x1002);
    camera.dropSession();
    const QImage notConnected = noCameraInk();
    ASSERT_GT(notConnected.width(), 50) << "the twin's live view draws no text without a camera";
    EXPECT_TRUE(waitFor([&] { return showsPicture(screen(liveArea), notConnected); }))
        << "the live-view area does not say that no camera is connected";
    EXPECT_TRUE(running()) << "the program ended when the camera kept no session";
    saveStep(QStringLiteral("usb-session-lost"));
    ASSERT_NO_FATAL_FAILURE(quit());
}
