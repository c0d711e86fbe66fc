// The whole program meets the failures a photographer meets, each read back from the screen
// as the user sees it: the camera switched off while live view runs, the rail unplugged in
// the middle of a stack, and a disk with no room left for a shot. The program is started as
// in the whole-road test (fresh home folder, our PTP/IP test camera and a rail emulator on a
// pseudo-terminal, X input only); each message is found on the screen by the pixels of the
// same text drawn by a twin in this process, and each screen is saved for a look.
#include "qt/wholeroad.h"

#include "qt/ckeptpicturesprompt.h"
#include "qrtestpaths.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// How many pixels of the picture lie within `levels` of the colour in every channel.
int pixelsNear(const QImage& picture, QRgb colour, int levels = 40)
{
    int near = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            near += std::max({std::abs(qRed(p) - qRed(colour)), std::abs(qGreen(p) - qGreen(colour)),
                              std::abs(qBlue(p) - qBlue(colour))})
                    <= levels;
        }
    return near;
}

class WholeRoadFailures : public WholeRoad
{
protected:
    // The failures start from a camera entry stored before the start.
    WholeRoadFailures() { entryMadeInWindow = false; }

    // The rail's name as the program shows it.
    CString railName() const { return CString("Trinamic (%1)").arg(CString(rail.path().c_str())); }

    // A stack of five whose rail meets `fault` after the second frame: the message is the
    // text of `key` for the rail and the pictures taken, the camera's lens was not driven in
    // the rail's place, and once the message is closed no offer of a finished stack follows.
    // The screens are saved under `step`.
    void railFailsInTheMiddleOfAStack(const std::function<void()>& fault, const char* key, const QString& step)
    {
        ASSERT_NO_FATAL_FAILURE(connectAndShowLiveView());
        EXPECT_TRUE(settled(window)) << "the window never came to rest with the camera";
        ASSERT_NO_FATAL_FAILURE(planStackOfFive());
        const size_t shotsBefore = camera.captured().size();
        // The Nikon body's lens drive (MfDrive).
        const auto lensDrives = [&] {
            const std::vector<PtpIpResponder::Request> requests = camera.requests();
            return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.code == 0x9204; });
        };
        const auto lensDrivesBefore = lensDrives();
        ASSERT_NO_FATAL_FAILURE(startStack(rail.position(), shotsBefore, int(foldersIn(pictures).size()) + 1));
        ASSERT_TRUE(waitFor([&] { return camera.captured().size() >= shotsBefore + 2; }, 120000))
            << "the stack took no second frame";
        fault();

        // The stack's program tells its end with the message, once it has wound down (a
        // failed program's end shows in the log only as that message).
        const QString message = otherWindow();
        ASSERT_FALSE(message.isEmpty()) << "no message after the rail failed";
        const QString stack = pictures + QLatin1Char('/') + foldersIn(pictures).last();
        EXPECT_TRUE(waitFor([&] { return size_t(imagesIn(stack).size()) == camera.captured().size() - shotsBefore; }, 30000))
            << "the shots taken are not all in the stack's folder";
        const int taken = int(imagesIn(stack).size());
        EXPECT_GE(taken, 2);
        EXPECT_LT(taken, 5);
        const QString text = qtText(CApplication::translate(key).arg(railName()).arg(CString(taken)).arg(CString(5)));
        const std::optional<AccessibleNode> box = messageShown(text, {"ALS_FRM_CLOSE"}, step);
        EXPECT_TRUE(box) << "the message does not read: " << text.toStdString();
        saveStep(step, xWindowGeometry(message).united(window));
        EXPECT_EQ(lensDrives(), lensDrivesBefore) << "the camera's lens was driven in the rail's place";

        // Closed, no offer to open the stack as a finished one follows.
        ASSERT_TRUE(keys(message, {QStringLiteral("Escape")}));
        ASSERT_TRUE(waitFor([&] { return !programWindows().contains(message); }, 30000));
        EXPECT_TRUE(settled(window)) << "the window never came to rest after the message";
        EXPECT_EQ(programWindows(), QStringList{mainId}) << "another window follows the message";
        saveStep(step + QStringLiteral("-closed"));
    }

    void connectAndShowLiveView()
    {
        ASSERT_NO_FATAL_FAILURE(startPlaced());
        ASSERT_NO_FATAL_FAILURE(connectFromPopup());
        ASSERT_TRUE(waitFor([&] { return camera.liveViewOn() && camera.liveViewFramesSent() > 3; }))
            << "live view did not start with the camera";
        // The program turns a shot or a stack away while another camera program runs (the
        // live view's start goes on after the first pictures show).
        ASSERT_TRUE(waitFor([&] { return programsIdle(); }, 60000)) << "a camera program still runs";
    }
};

// The failure roads run as four suites, each its own test process, so that no one of them
// comes near the time a test run gives a suite.
class WholeRoadDiskFull : public WholeRoadFailures
{
};
class WholeRoadQuit : public WholeRoadFailures
{
};
class WholeRoadHandshake : public WholeRoadFailures
{
};

// The photo browser's merge: a still stack ends in a file, a wrong one in a message.
class WholeRoadMerge : public WholeRoadFailures
{
protected:
    static constexpr int kFrameWidth = 640;
    static constexpr int kFrameHeight = 427;

    // One photo made by ImageMagick as a focus stack in `folder`: each frame (frame_0.jpg,
    // frame_1.jpg and on) is the photo blurred but for a sharp band of rows, which moves down
    // from frame to frame, magnified about its centre by the frame's own factor (1: as the
    // photo). The sharp photo is `work`/sharp.png.
    static bool makeBandStack(const QString& folder, const QString& work, const std::vector<double>& magnification)
    {
        const QString sharp = work + QStringLiteral("/sharp.png");
        const QString blurred = work + QStringLiteral("/blurred.png");
        if (!QDir().mkpath(folder) || !QDir().mkpath(work)
            || runTool(QStringLiteral("convert"),
                       {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                        QStringLiteral("%1x%2").arg(kFrameWidth).arg(kFrameHeight), QStringLiteral("plasma:fractal"),
                        QStringLiteral("-attenuate"), QStringLiteral("0.5"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
                        QStringLiteral("-blur"), QStringLiteral("0x0.7"), sharp})
                   != 0
            || runTool(QStringLiteral("convert"), {sharp, QStringLiteral("-blur"), QStringLiteral("0x4"), blurred}) != 0)
            return false;
        const int frames = int(magnification.size());
        const int band = kFrameHeight / frames;
        for (int k = 0; k < frames; ++k) {
            const QString at = QStringLiteral("+0+%1").arg(k * band);
            QStringList arguments = {blurred, QStringLiteral("("), sharp, QStringLiteral("-crop"),
                                     QStringLiteral("%1x%2").arg(kFrameWidth).arg(band) + at, QStringLiteral(")"),
                                     QStringLiteral("-geometry"), at, QStringLiteral("-composite")};
            if (magnification[size_t(k)] != 1.0)
                arguments << QStringLiteral("-distort") << QStringLiteral("SRT")
                          << QString::number(magnification[size_t(k)], 'f', 6) + QStringLiteral(",0");
            arguments << QStringLiteral("-quality") << QStringLiteral("95") << folder + QStringLiteral("/frame_%1.jpg").arg(k);
            if (runTool(QStringLiteral("convert"), arguments) != 0)
                return false;
        }
        return true;
    }
};

// PSNR in dB of two pictures of one size; 0 for pictures of different sizes.
double psnr(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    const QImage p = a.convertToFormat(QImage::Format_RGB32);
    const QImage q = b.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb u = p.pixel(x, y), v = q.pixel(x, y);
            for (const int d : {qRed(u) - qRed(v), qGreen(u) - qGreen(v), qBlue(u) - qBlue(v)})
                squares += double(d) * d;
        }
    const double mean = squares / (3.0 * p.width() * p.height());
    return mean > 0 ? 10.0 * std::log10(255.0 * 255.0 / mean) : 99.0;
}

} // namespace

// The camera switched off while live view runs: the live-view area says that no camera is
// connected (as before one was), the camera button no longer names a device, and Take shot
// and Shoot stack are disabled as without a camera (the rail alone has no shutter release).
TEST_F(WholeRoadFailures, CameraSwitchedOffInLiveView)
{
    ASSERT_NO_FATAL_FAILURE(connectAndShowLiveView());
    const QRect liveArea = rectOnScreen(twin->liveViewHost());
    const QRect cameraButton = rectOnScreen(twinPanel<CCameraSettings>()->form()->m_btDeviceList);
    // The tool bar's Take shot and Shoot stack, read through the accessibility bus; connected,
    // both are enabled.
    const auto shotAndStack = [&] {
        return std::make_pair(toolButtonEnabled("CC_GetImage_Caption"), toolButtonEnabled("CC_StartStack_Caption"));
    };
    const std::pair<std::optional<bool>, std::optional<bool>> enabled {true, true};
    ASSERT_TRUE(waitFor([&] { return shotAndStack() == enabled; }, 60000))
        << "Take shot and Shoot stack never were enabled with the camera";
    EXPECT_TRUE(settled(window)) << "the window never came to rest with the camera";
    EXPECT_FALSE(accessibles->find(selectCamera())) << "the camera button asks for a camera while one is connected";
    saveStep(QStringLiteral("camera-lost-0-connected"));

    camera.stop();
    const auto asWithoutCamera = [&](const QRect& area, const QImage& before) {
        return differingPixels(screen(area), before) <= area.width() * area.height() / 200;
    };
    if (!waitFor([&] { return asWithoutCamera(liveArea, screenNoCamera.copy(liveArea)); }, 90000)) {
        saveStep(QStringLiteral("camera-lost-live-area"));
        ADD_FAILURE() << "the live-view area does not say that no camera is connected: "
                      << differingPixels(screen(liveArea), screenNoCamera.copy(liveArea)) << " of its pixels differ";
    }
    // The camera button asks for a camera again, where it stood.
    const std::optional<AccessibleNode> askForCamera = accessible(selectCamera(), QStringLiteral("camera-lost-button"));
    EXPECT_TRUE(askForCamera) << "the camera button does not ask for a camera";
    if (askForCamera) {
        EXPECT_TRUE(cameraButton.contains(askForCamera->rect.center())) << "the button that asks for a camera is elsewhere";
    }
    const std::pair<std::optional<bool>, std::optional<bool>> disabled {false, false};
    EXPECT_TRUE(waitFor([&] { return shotAndStack() == disabled; }, 30000))
        << "Take shot and Shoot stack are not disabled without the camera";
    EXPECT_TRUE(running()) << "the program ended when the camera went";
    saveStep(QStringLiteral("camera-lost"));
}

// The rail unplugged after the second frame of a stack of five: the message says the rail
// was lost and how many of the five pictures the stack took; no offer to open a finished
// stack follows, and the camera's lens was not driven in the rail's place. The focus panel
// then says that the rail is gone, rather than turning to the lens.
TEST_F(WholeRoadFailures, RailUnpluggedInTheMiddleOfAStack)
{
    ASSERT_NO_FATAL_FAILURE(railFailsInTheMiddleOfAStack([&] { rail.unplug(); }, "CC_Focus_Device_Lost_Stack",
                                                         QStringLiteral("rail-lost")));
    // The focus panel's label tells it, on the main window.
    const QString gone = qtText(CApplication::translate("CC_Focus_Rail_Gone_Panel").arg(railName()));
    EXPECT_TRUE(accessible({accessibleMainTitle(), QStringLiteral("label"), withoutMnemonic(gone)}, QStringLiteral("rail-lost-panel")))
        << "the focus panel does not say that the rail is gone";
    saveStep(QStringLiteral("rail-lost-panel"));
}

// The rail's controller falls silent after the second frame, its port still there: the
// message says that the rail stopped answering, not that it was lost.
TEST_F(WholeRoadFailures, RailSilentInTheMiddleOfAStack)
{
    ASSERT_NO_FATAL_FAILURE(railFailsInTheMiddleOfAStack(
        [&] { rail.setMode(qrtest::TmclModule::Mode::Silent); }, "CC_Focus_Device_Not_Answering_Stack",
        QStringLiteral("rail-silent")));
}

// A shot while the pictures folder's disk is full (the program's writes there fail with
// ENOSPC): the live view's balloon says that the computer's disk is full and names the
// folder, no file or partial file is left, and the status bar's count stays.
TEST_F(WholeRoadDiskFull, OnAShot)
{
    // Built beside the test program, as the program itself is.
    const QString preload = QString::fromStdString(testpaths::programDir()) + QStringLiteral("/libfulldiskpreload.so");
    ASSERT_TRUE(QFileInfo::exists(preload)) << preload.toStdString();
    ASSERT_TRUE(QDir().mkpath(pictures));
    extraEnvironment[QStringLiteral("LD_PRELOAD")] = preload;
    extraEnvironment[QStringLiteral("QR_FULL_DISK_FOLDER")] = pictures;
    // The preloaded library comes before the sanitizer's runtime.
    extraEnvironment[QStringLiteral("ASAN_OPTIONS")] = QStringLiteral("verify_asan_link_order=0");
    ASSERT_NO_FATAL_FAILURE(connectAndShowLiveView());
    ASSERT_TRUE(waitFor([&] { return foldersIn(pictures).size() == 1; }));
    const QString stack = pictures + QLatin1Char('/') + foldersIn(pictures).first();
    EXPECT_TRUE(settled(window)) << "the window never came to rest with the camera";
    const QStringList countBefore = statusBarTexts();
    ASSERT_FALSE(countBefore.isEmpty()) << "the status bar shows no label";
    const size_t shotsBefore = camera.captured().size();

    ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+t")}));
    ASSERT_TRUE(waitFor([&] { return camera.captured().size() > shotsBefore; })) << "no shot";
    const QImage balloon = balloonInside(qtText(CApplication::translate("CC_Disk_Full_Image_Not_Saved").arg(CString(stack.toUtf8().constData()))));
    const QRect liveArea = rectOnScreen(twin->liveViewHost());
    EXPECT_TRUE(waitFor([&] { return showsPicture(screen(liveArea), balloon); }, 30000))
        << "the live view shows no balloon that the disk is full";
    saveStep(QStringLiteral("disk-full"));
    ASSERT_TRUE(waitFor([&] { return programsIdle(); }, 60000)) << "the shot did not end";
    EXPECT_TRUE(QDir(stack).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "files in the full folder: " << QDir(stack).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    // The status bar's labels say what they said before the shot once the window has come
    // to rest after it (it hears of the shot's end on its next beat): no count of a saved
    // picture.
    EXPECT_TRUE(settled(window)) << "the window never came to rest after the shot";
    const QStringList countAfter = statusBarTexts();
    EXPECT_EQ(countAfter, countBefore) << "the status bar changed as if the shot were saved: \""
                                       << countAfter.join(QStringLiteral(" | ")).toStdString() << "\"";
}

// The pictures folder fills after the second frame of a stack of five: the third picture
// cannot be saved, and the stack stops there, with no further shot and no rail move (not
// even back to its start). The message says where the pictures went and how many were
// saved, and no offer to open a finished stack follows. Once there is room again, the kept
// picture is saved with "Save again", byte for byte as the camera sent it.
TEST_F(WholeRoadDiskFull, InTheMiddleOfAStack)
{
    const QString preload = QString::fromStdString(testpaths::programDir()) + QStringLiteral("/libfulldiskpreload.so");
    ASSERT_TRUE(QFileInfo::exists(preload)) << preload.toStdString();
    ASSERT_TRUE(QDir().mkpath(pictures));
    // The folder takes two pictures, then no more until the room file says otherwise.
    const QString room = QString::fromStdString(home->path()) + QStringLiteral("/room");
    const auto setRoom = [&](int files) {
        QFile file(room);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QByteArray::number(files)) > 0;
    };
    ASSERT_TRUE(setRoom(2));
    extraEnvironment[QStringLiteral("LD_PRELOAD")] = preload;
    extraEnvironment[QStringLiteral("QR_FULL_DISK_FOLDER")] = pictures;
    extraEnvironment[QStringLiteral("QR_FULL_DISK_ROOM")] = room;
    extraEnvironment[QStringLiteral("ASAN_OPTIONS")] = QStringLiteral("verify_asan_link_order=0");
    ASSERT_NO_FATAL_FAILURE(connectAndShowLiveView());
    EXPECT_TRUE(settled(window)) << "the window never came to rest with the camera";
    ASSERT_NO_FATAL_FAILURE(planStackOfFive());
    const size_t shotsBefore = camera.captured().size();
    const int folders = int(foldersIn(pictures).size());
    ASSERT_NO_FATAL_FAILURE(startStack(rail.position(), shotsBefore, folders + 1));
    // Where the rail stands when the third picture is taken: it must stay there.
    int64_t railAtThird = 0;
    ASSERT_TRUE(waitFor([&] {
        railAtThird = rail.position();
        return camera.captured().size() >= shotsBefore + 3;
    }, 180000)) << "the stack took no third picture";

    const QString message = otherWindow();
    ASSERT_FALSE(message.isEmpty()) << "no message after the disk filled";
    ASSERT_TRUE(waitFor([&] { return programsIdle(); }, 60000)) << "the stack did not end";
    EXPECT_EQ(camera.captured().size(), shotsBefore + 3) << "a shot after the picture that could not be saved";
    EXPECT_EQ(rail.position(), railAtThird) << "the rail moved after the picture that could not be saved";
    const QString stack = pictures + QLatin1Char('/') + foldersIn(pictures).last();
    EXPECT_EQ(imagesIn(stack).size(), 2);
    const QString text = qtText(CApplication::translate("CC_Picture_Kept_Disk_Full")
                                    .arg(CString(stack.toUtf8().constData()))
                                    .arg(CString(2)));
    // The prompt's text as the program composes it for one kept picture.
    const std::unique_ptr<QMessageBox> twinBox = CKeptPicturesPrompt::makeBox(text, 1, false, twin.get());
    EXPECT_TRUE(messageShown(twinBox->text(),
                             {"CC_Pictures_Kept_Save_Again", "CC_Pictures_Kept_Save_Elsewhere", "CC_Pictures_Kept_Discard",
                              "CC_Pictures_Kept_Later"},
                             QStringLiteral("disk-full-stack")))
        << "the prompt does not read: " << twinBox->text().toStdString();
    saveStep(QStringLiteral("disk-full-stack"), xWindowGeometry(message).united(window));

    // Room again: "Save again", the prompt's default button, stores the kept picture.
    ASSERT_TRUE(setRoom(100));
    ASSERT_TRUE(keys(message, {QStringLiteral("Return")}));
    ASSERT_TRUE(waitFor([&] { return imagesIn(stack).size() == 3; }, 30000)) << "the kept picture was not saved";
    const std::vector<uint8_t> third = camera.captured()[shotsBefore + 2].data;
    QByteArray saved;
    for (const QString& name : imagesIn(stack)) {
        QFile file(stack + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly) && file.size() == qint64(third.size()))
            saved = file.readAll();
    }
    EXPECT_EQ(saved, QByteArray(reinterpret_cast<const char*>(third.data()), int(third.size())))
        << "the kept picture is not the camera's";
    // No offer to open the stack as a finished one follows.
    ASSERT_TRUE(waitFor([&] { return !programWindows().contains(message); }, 30000));
    EXPECT_TRUE(settled(window)) << "the window never came to rest after the message";
    EXPECT_EQ(programWindows(), QStringList{mainId}) << "another window follows the message";
    saveStep(QStringLiteral("disk-full-stack-saved"));
}

// The rail and the camera fall silent while live view runs (their connections stay open,
// but the rail answers no command and the camera no request): a quit from the keyboard
// still ends the program normally, every wait on them ending at its own bound.
TEST_F(WholeRoadQuit, WhileTheCameraAndTheRailAreSilent)
{
    ASSERT_NO_FATAL_FAILURE(connectAndShowLiveView());
    // The rail first: a focus step's command goes unanswered and the program tells that the
    // rail was lost, in a message a user closes before quitting (while it shows, the main
    // window takes no keys).
    const size_t railFramesBefore = rail.frames().size();
    rail.setReplyLatency(std::chrono::hours(24));
    CFocusBracketing* focusPanel = twinPanel<CFocusBracketing>();
    ASSERT_TRUE(focusPanel);
    ASSERT_TRUE(click(onScreen(focusPanel->form()->mediumStepToInfty)));
    ASSERT_TRUE(waitFor([&] { return rail.frames().size() > railFramesBefore; })) << "the program sent the rail nothing";
    const QString message = otherWindow();
    ASSERT_FALSE(message.isEmpty()) << "no message that the rail was lost";
    ASSERT_TRUE(keys(message, {QStringLiteral("Escape")}));
    ASSERT_TRUE(waitFor([&] { return !programWindows().contains(message); }, 30000));
    // Then the camera: the quit comes while a request of the program's goes unanswered
    // (long before the program would give the camera up).
    const size_t requestsBefore = camera.requests().size();
    camera.setFault(PtpIpResponder::Fault::Silence);
    ASSERT_TRUE(waitFor([&] { return camera.requests().size() > requestsBefore; })) << "the program asked the camera nothing";
    ASSERT_NO_FATAL_FAILURE(quit());
}

namespace {

// What the camera had seen before a case began: its connections and requests.
struct CameraSeen
{
    size_t accepted = 0;
    size_t requests = 0;
};

// A camera that stalls or misbehaves at one step of the connection: its fault, the
// operation the fault is for (0: none), and whether the camera has reached that step since
// `before`.
struct ConnectFault
{
    const char* name;
    PtpIpResponder::Fault fault;
    uint16_t operation;
    std::function<bool(const PtpIpResponder&, const CameraSeen& before)> reached;
};

// The command channel (whose init request the program sends as soon as it is connected),
// and the event channel besides it.
bool commandChannel(const PtpIpResponder& c, const CameraSeen& before) { return c.connectionsAccepted() > before.accepted; }
bool eventChannel(const PtpIpResponder& c, const CameraSeen& before) { return c.connectionsAccepted() > before.accepted + 1; }
std::function<bool(const PtpIpResponder&, const CameraSeen&)> operation(uint16_t code)
{
    return [code](const PtpIpResponder& c, const CameraSeen& before) {
        const std::vector<PtpIpResponder::Request> requests = c.requests();
        return std::any_of(requests.begin() + std::ptrdiff_t(std::min(before.requests, requests.size())), requests.end(),
                           [code](const auto& r) { return r.code == code; });
    };
}

// The steps at which the program waits on the camera (the handshake's own failures, which
// end by themselves, are shown where the connection is made).
std::vector<ConnectFault> connectFaults()
{
    using F = PtpIpResponder::Fault;
    return {
        {"silent on the init command", F::SilentInit, 0, commandChannel},
        {"silent on the event channel's init", F::SilentEventInit, 0, eventChannel},
        {"unknown packet type for the ack", F::InitUnknownType, 0, commandChannel},
        {"silent on GetDeviceInfo", F::Silence, 0x1001, operation(0x1001)},
        {"silent on OpenSession", F::Silence, 0x1002, operation(0x1002)},
    };
}

} // namespace

// A quit while the connection to a camera is still being made, the camera stalling at one of
// its steps: the program ends normally, without waiting out the camera's time limits (one
// program run a case; each later start finds its window where the first left it).
TEST_F(WholeRoadQuit, WhileTheCameraConnects)
{
    bool first = true;
    for (const ConnectFault& f : connectFaults()) {
        SCOPED_TRACE(f.name);
        std::cout << "case: " << f.name << std::endl;
        camera.setFault(f.fault, f.operation);
        const CameraSeen before {camera.connectionsAccepted(), camera.requests().size()};
        if (first) {
            ASSERT_NO_FATAL_FAILURE(startPlaced());
        } else {
            // A later start restores the window where the first left it.
            ASSERT_NO_FATAL_FAILURE(startAndPlace());
            ASSERT_TRUE(waitFor([&] { return xWindowGeometry(mainId) == kWindow; })) << "the window is not restored";
        }
        first = false;
        ASSERT_NO_FATAL_FAILURE(clickCameraRow());
        if (!waitFor([&] { return f.reached(camera, before); })) {
            saveStep(QStringLiteral("quit-connect-not-reached"), popupRect.united(window));
            FAIL() << "the connection never reached the step; the camera accepted "
                   << camera.connectionsAccepted() - before.accepted << " connections and "
                   << camera.requests().size() - before.requests << " requests since the start; the log's end:\n"
                   << programLog().right(3000).toStdString();
        }
        // The popup closed, the quit comes from the main window.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(waitFor([&] { return !programWindows().contains(popupId); }, 30000));
        ASSERT_NO_FATAL_FAILURE(quit());
    }
}

// Connections that fail while they are being made, one after another in one program run: in
// the handshake (an event channel that answers its init with another packet among them), once
// connected when the camera will not tell what it is, or when it will not open its session.
// Each failure is told in a message naming the camera's kind, the camera's connections are
// closed, and once the camera is well again the next connection from the same entry works
// (nothing of a failed attempt is left to block it).
TEST_F(WholeRoadHandshake, ConnectAgainAfterAFailedOne)
{
    using F = PtpIpResponder::Fault;
    const std::vector<ConnectFault> faults = {
        {"closed on the init command", F::CloseAtInit, 0, commandChannel},
        {"ack length of 4 GiB", F::InitHugeLength, 0, commandChannel},
        {"closed on the event channel's init", F::CloseAtEventInit, 0, eventChannel},
        {"an event in place of the event channel's ack", F::GarbageAtEventInit, 0, eventChannel},
        // Connected, the camera will not tell what it is.
        {"GetDeviceInfo refused", F::Busy, 0x1001, operation(0x1001)},
        // Connected and known, the camera will not open a session.
        {"OpenSession refused", F::Busy, 0x1002, operation(0x1002)},
    };
    ASSERT_NO_FATAL_FAILURE(startPlaced());
    const QString text = qtText(CApplication::translate("CC_ErrorInitConnectionNikon"));
    int n = 0;
    for (const ConnectFault& f : faults) {
        SCOPED_TRACE(f.name);
        camera.setFault(f.fault, f.operation);
        const CameraSeen before {camera.connectionsAccepted(), camera.requests().size()};
        ASSERT_NO_FATAL_FAILURE(clickCameraRow());
        ASSERT_TRUE(waitFor([&] { return f.reached(camera, before); })) << "the connection never reached the step";
        QElapsedTimer clock;
        clock.start();
        // The message comes over the popup, or after it.
        QString message;
        ASSERT_TRUE(waitFor([&] {
            for (const QString& id : programWindows())
                if (id != mainId && id != popupId)
                    message = id;
            return !message.isEmpty();
        }, 120000)) << "no message about the failed connection";
        std::cout << f.name << ": a message " << clock.elapsed() << " ms after the camera reached the step" << std::endl;
        const QString step = QStringLiteral("connect-failed-%1").arg(++n);
        EXPECT_TRUE(messageShown(text, {"ALS_FRM_CLOSE"}, step)) << "the message does not read: " << text.toStdString();
        saveStep(step, xWindowGeometry(message).united(window));
        ASSERT_TRUE(keys(message, {QStringLiteral("Escape")}));
        ASSERT_TRUE(waitFor([&] { return !programWindows().contains(message); }, 30000));
        if (programWindows().contains(popupId)) {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            ASSERT_TRUE(waitFor([&] { return !programWindows().contains(popupId); }, 30000));
        }
        EXPECT_FALSE(camera.sessionOpen());
        EXPECT_TRUE(waitFor([&] { return camera.connectionsOpen() == 0; }, 30000))
            << "the failed connection was left open: " << camera.connectionsOpen() << " connections";
    }
    camera.setFault(PtpIpResponder::Fault::None);
    ASSERT_NO_FATAL_FAILURE(connectFromPopup());
    ASSERT_TRUE(waitFor([&] { return camera.liveViewOn() && camera.liveViewFramesSent() > 3; }))
        << "live view did not start with the camera";
}

// Two stacks in the pictures folder, merged with the photo browser's merge as a user starts
// it. A stack without focus breathing (its frames' magnification differs from none by no
// more than the alignment can tell) ends in a result file beside its frames, merged in its
// own order and sharper than any frame. A stack that runs the wrong way in either order (its
// middle frame magnified against both ends) ends in the message that says so, shown on the
// browser's window, with no file written and the stack merged as far as it went left in
// view.
TEST_F(WholeRoadMerge, AStillStackEndsInAFileAWrongOneInAMessage)
{
    const QString stillName = QStringLiteral("still-stack");
    const QString wrongName = QStringLiteral("wrong-both-ways");
    const QString still = pictures + QLatin1Char('/') + stillName;
    const QString wrong = pictures + QLatin1Char('/') + wrongName;
    ASSERT_TRUE(makeBandStack(still, scratch + QStringLiteral("/still"), std::vector<double>(5, 1.0))) << "ImageMagick's convert";
    ASSERT_TRUE(makeBandStack(wrong, scratch + QStringLiteral("/wrong"), {1.0, 1.02, 1.0})) << "ImageMagick's convert";
    const QStringList wrongFrames = QDir(wrong).entryList(QDir::Files, QDir::Name);
    const QString mismatch = qtText(CApplication::translate("CC_Stacking_Direction_Mismatch"));
    ASSERT_NE(mismatch, QStringLiteral("CC_Stacking_Direction_Mismatch")) << "the program's English";
    ASSERT_NO_FATAL_FAILURE(startPlaced());
    EXPECT_TRUE(settled(window)) << "the window never came to rest at the start";

    // The program makes the day's first stack folder as it starts, empty until a shot: the
    // album shows it as a folder tile above the two stacks' groups.
    ASSERT_TRUE(waitFor([&] { return foldersIn(pictures).size() == 3; })) << "the program made no stack folder of its own";
    ASSERT_NO_FATAL_FAILURE(openPicturesAlbum(QStringLiteral("merge-")));
    const std::vector<unsigned int> groups = twinStackGroups({{stillName, 5}, {wrongName, 3}}, 1);
    ASSERT_EQ(groups.size(), 2u) << "the twin shows no groups of the two stacks";
    const unsigned int stillGroup = groups[0];
    const unsigned int wrongGroup = groups[1];
    ASSERT_TRUE(locateGroups(stillGroup, wrongGroup)) << "the album never came to rest with the stacks where the twin has them";
    saveStep(QStringLiteral("merge-album"), browserWindow);

    // The still stack. The merge turns a stack round when its first frames grow (the log
    // tells of it) and says so when they grow in either order.
    ASSERT_NO_FATAL_FAILURE(selectGroup(stillGroup, wrongGroup, QStringLiteral("merge-still-selected")));
    const auto turnedAway = [&] { return programLog().count("Decreasing size detected, aborting focus stacking"); };
    ASSERT_EQ(turnedAway(), 0);
    ASSERT_NO_FATAL_FAILURE(startMerge(QStringLiteral("merge-still-menu")));
    ASSERT_TRUE(waitFor([&] { return programLog().contains("5 images stacked successfully") || turnedAway() > 0; }, 240000))
        << "the merge of the still stack never ended";
    ASSERT_EQ(turnedAway(), 0) << "the still stack was taken for one running the wrong way";
    const QStringList results = QDir(still).entryList({QStringLiteral("*_stacked*")}, QDir::Files);
    ASSERT_EQ(results, QStringList{QStringLiteral("frame_4_stacked.png")}) << "the stack was not merged in its own order";
    const QString merged = still + QLatin1Char('/') + results.first();
    const QImage result(merged);
    ASSERT_EQ(result.size(), QSize(kFrameWidth, kFrameHeight)) << merged.toStdString() << " is no picture of the frames' size";
    // Sharp where every frame is blurred but for its band: the photo itself.
    const QImage sharp(scratch + QStringLiteral("/still/sharp.png"));
    const double mergedPsnr = psnr(result, sharp);
    const double framePsnr = psnr(QImage(still + QStringLiteral("/frame_0.jpg")), sharp);
    std::cout << "merged " << mergedPsnr << " dB, a frame " << framePsnr << " dB against the sharp photo" << std::endl;
    EXPECT_GE(mergedPsnr, framePsnr + 6.0) << "the result is not the stack merged";
    EXPECT_EQ(QDir(still).entryList(QDir::Files).size(), 6) << "files beside the frames and the result";
    EXPECT_TRUE(settled(browserWindow)) << "the merged picture's view never came to rest";
    saveStep(QStringLiteral("merge-still-merged"), browserWindow);

    // The stack wrong both ways, from the album again.
    ASSERT_NO_FATAL_FAILURE(addToTwinGroup(stillGroup, merged));
    ASSERT_NO_FATAL_FAILURE(backToAlbum());
    ASSERT_NO_FATAL_FAILURE(selectGroup(wrongGroup, stillGroup, QStringLiteral("merge-wrong-selected")));
    ASSERT_NO_FATAL_FAILURE(startMerge(QStringLiteral("merge-wrong-menu")));
    // The message shows in the browser's bottom-right corner, which covers the main window's
    // live view, for ten seconds; only that corner of the screen is read, quickly.
    const QImage balloon = balloonInside(mismatch);
    const QSize corner = balloon.size() + QSize(64, 64);
    const QRect cornerArea(browserWindow.bottomRight() - QPoint(corner.width(), corner.height()) + QPoint(1, 1), corner);
    ASSERT_TRUE(waitFor([&] { return turnedAway() == 2; }, 240000)) << "the merge did not try the stack in both orders";
    EXPECT_TRUE(waitFor([&] { return showsPicture(screen(cornerArea), balloon); }, 30000))
        << "the browser's window does not show: " << mismatch.toStdString();
    saveStep(QStringLiteral("merge-wrong-message"), browserWindow);
    EXPECT_EQ(QDir(wrong).entryList(QDir::Files, QDir::Name), wrongFrames) << "a file was written";
    // The photo view, black while the merge works, then keeps the stack merged as far as it
    // went (its first frame), which has no black in its middle.
    QRect middle(0, 0, gridLocal.width() / 3, gridLocal.height() / 3);
    middle.moveCenter(gridLocal.center());
    const auto blackInMiddle = [&] { return pixelsNear(browserShot().copy(middle), qRgb(0, 0, 0), 30); };
    EXPECT_TRUE(waitFor([&] { return blackInMiddle() < middle.width() * middle.height() / 20; }, 30000))
        << "the photo view shows no picture after the message: " << blackInMiddle() << " of "
        << middle.width() * middle.height() << " pixels in its middle are black";
    EXPECT_TRUE(settled(browserWindow)) << "the browser never came to rest after the message";
    saveStep(QStringLiteral("merge-wrong-after"), browserWindow);
    EXPECT_TRUE(running()) << "the program ended after the merge";
}
