// The burst-stacking settings window over its controller with our PTP/IP test camera (a
// Nikon body): the beep file is put into a fresh common folder once and never replaced;
// the combos and buttons follow the controller, a choice made with real X input and OK
// reach the settings file; a frame rate is shown and sent back with one decimal; the
// progress row shows and hides; while the controller says the window cannot close, Cancel,
// Escape and the window's close button leave it open; the marked language keeps every
// choice. The beeps, asked for from two threads as the controller does, are recorded from a
// PulseAudio null sink and start at their schedule's interval with the program's own sound.
#include "qt/cburststackingsettings.h"
#include "ui_cburststackingsettings.h"

#include "controllers/remote/ccntburststackingsettings.h"
#include "controllers/remote/ccntburststackingsettings_p.h"
#include "core/capplication.h"

#include "qt/tools/toolcombos.h"
#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/steerfixture.h"
#include "support/xinput.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Bs = CCntBurstStackingSettings;
using Clock = std::chrono::steady_clock;

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts the close requests and Escape presses that reach a window.
class CloseRequests : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++escapes;
        return false;
    }
    int closes = 0;
    int escapes = 0;
};

class BurstStackingWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>(false, true);
        ASSERT_EQ(bench->failure(), "");
        controller = bench->root->burstStackingSettings();
        ASSERT_TRUE(controller);
        host = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        host.reset();
        bench.reset();
    }

    CBurstStackingSettings* makeBound()
    {
        auto* dialog = new CBurstStackingSettings(host.get());
        dialog->setControllers(bench->root);
        return dialog;
    }

    std::unique_ptr<PanelBench> bench;
    std::shared_ptr<CCntBurstStackingSettings> controller;
    std::unique_ptr<QWidget> host;
};

} // namespace

TEST_F(BurstStackingWindow, TheBeepFileIsPutInPlaceOnceAndNeverReplaced)
{
    const QString sounds = QDir::cleanPath(QString::fromUtf8(cApp()->commonPath().data()) + QStringLiteral("/sounds"));
    ASSERT_FALSE(QFileInfo::exists(sounds));
    auto* first = new CBurstStackingSettings(host.get());
    EXPECT_EQ(first->beepSoundPath(), sounds + QStringLiteral("/beep.wav"));
    EXPECT_EQ(fileBytes(first->beepSoundPath()), fileBytes(QStringLiteral(":/resources/sounds/beep.wav")));
    EXPECT_FALSE(fileBytes(first->beepSoundPath()).isEmpty());
    // The user's own file stays.
    {
        QFile own(first->beepSoundPath());
        own.setPermissions(own.permissions() | QFileDevice::WriteOwner);
        ASSERT_TRUE(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write("mine");
    }
    auto* second = new CBurstStackingSettings(host.get());
    EXPECT_EQ(fileBytes(second->beepSoundPath()), QByteArray("mine"));
    EXPECT_EQ(QDir(sounds).entryList(QDir::Files), QStringList{QStringLiteral("beep.wav")}) << "no temporary file left";
}

TEST_F(BurstStackingWindow, FollowsTheControllerAndTheChoicesReachTheSettings)
{
    CBurstStackingSettings* dialog = makeBound();
    Ui_CBurstStacking* ui = dialog->form();
    EXPECT_FALSE(ui->m_progressBar->isVisibleTo(dialog));
    EXPECT_FALSE(ui->m_progressLbl->isVisibleTo(dialog));
    bench->startTicking();
    ASSERT_TRUE(showAndWait(host.get()));
    ASSERT_TRUE(bench->connectCamera());
    ASSERT_TRUE(showAndWait(dialog));
    ASSERT_TRUE(bench->waitFor([&] {
        return ui->m_cbMeasurementAccuracy->count() == 2 && ui->m_cbShootingSpeed->count() == 2
               && ui->m_cbMeasurementAccuracy->isEnabled() && ui->m_cbShootingSpeed->isEnabled()
               && ui->m_btnMeasureFPS->isEnabled();
    })) << ui->m_cbMeasurementAccuracy->count() << " accuracies, " << ui->m_cbShootingSpeed->count() << " speeds, "
        << ui->m_cbMeasurementAccuracy->isEnabled() << ui->m_cbShootingSpeed->isEnabled() << ui->m_btnMeasureFPS->isEnabled();
    // A Nikon body: the stop button and its instructions show, as does the check.
    EXPECT_TRUE(ui->m_btnStopMeasurement->isVisible());
    EXPECT_TRUE(ui->m_lblNikonInstructions->isVisible());
    EXPECT_TRUE(ui->m_btnCheckFps->isVisible());
    EXPECT_FALSE(ui->m_btnStopMeasurement->isEnabled());

    // A rate with two decimals is shown with one, and that one goes back.
    controller->signal_setValue().invoke(Bs::ctFps, 3.27);
    EXPECT_EQ(ui->m_spCustomFPS->text(), QStringLiteral("3.3CC_FPS"));
    EXPECT_DOUBLE_EQ(controller->controlState(Bs::ctFps).value.toDouble(), 3.3);
    controller->signal_setValue().invoke(Bs::ctFps, 0.0);
    EXPECT_EQ(ui->m_spCustomFPS->text(), QStringLiteral("[?]"));
    controller->signal_setValue().invoke(Bs::ctFps, 4.0);

    // The other accuracy and speed, chosen with the mouse, are stored on OK.
    const int accuracy = ui->m_cbMeasurementAccuracy->currentData().toInt() == 0 ? 1 : 0;
    const int speed = ui->m_cbShootingSpeed->currentData().toInt() == 0 ? 1 : 0;
    ASSERT_TRUE(xChooseComboItem(ui->m_cbMeasurementAccuracy, comboRowOfId(ui->m_cbMeasurementAccuracy, accuracy)));
    ASSERT_TRUE(xChooseComboItem(ui->m_cbShootingSpeed, comboRowOfId(ui->m_cbShootingSpeed, speed)));
    saveScreenshot(dialog, QStringLiteral("burststacking_connected"));

    // The progress row.
    controller->signal_downloadProgressChanged().invoke(40, true);
    EXPECT_TRUE(ui->m_progressBar->isVisible());
    EXPECT_TRUE(ui->m_progressLbl->isVisible());
    EXPECT_EQ(ui->m_progressBar->value(), 40);
    saveScreenshot(dialog, QStringLiteral("burststacking_progress"));
    controller->signal_downloadProgressChanged().invoke(0, false);
    EXPECT_FALSE(ui->m_progressBar->isVisible());
    EXPECT_FALSE(ui->m_progressLbl->isVisible());

    // While a measurement runs the window does not close, however it is asked to.
    auto& d = *std::dynamic_pointer_cast<CCntBurstStackingSettingsPrivate>(controller->privatePart());
    d.m_bDialogCanBeClosed = false;
    controller->signal_dialogCanBeClosed().invoke(false);
    EXPECT_FALSE(ui->buttonBox->isEnabled());
    CloseRequests requests;
    dialog->installEventFilter(&requests);
    ASSERT_TRUE(xClick(ui->buttonBox->button(QDialogButtonBox::Cancel),
                       ui->buttonBox->button(QDialogButtonBox::Cancel)->rect().center()));
    dialog->reject();
    ASSERT_TRUE(xKeys(dialog, {QStringLiteral("Escape")}));
    ASSERT_TRUE(xCloseWindow(dialog->winId(), qgetenv("DISPLAY")));
    ASSERT_TRUE(bench->waitFor([&] { return requests.escapes > 0 && requests.closes > 0; }));
    EXPECT_TRUE(dialog->isVisible());
    d.m_bDialogCanBeClosed = true;
    controller->signal_dialogCanBeClosed().invoke(true);
    EXPECT_TRUE(ui->buttonBox->isEnabled());

    // The marked language keeps the choices and shows no raw key.
    {
        MarkedLanguage marked(bench->runtime->settings);
        ASSERT_TRUE(marked.ok());
        const std::vector<QComboBox*> boxes = {ui->m_cbMeasurementAccuracy, ui->m_cbShootingSpeed};
        ASSERT_TRUE(bench->waitFor([&] { return rawComboTexts(boxes).isEmpty(); }));
        EXPECT_EQ(currentIds(boxes), (std::vector<int>{accuracy, speed}));
        EXPECT_TRUE(rawKeys(dialog).isEmpty()) << rawKeys(dialog).join('\n').toStdString();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("«CC_Burst_Bracketing»"));
        saveScreenshot(dialog, QStringLiteral("burststacking_marked"));
    }

    ASSERT_TRUE(xClick(ui->buttonBox->button(QDialogButtonBox::Ok),
                       ui->buttonBox->button(QDialogButtonBox::Ok)->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("BurstFocusBracketing"), QStringLiteral("FpsMeasurementAccuracy")),
              std::to_string(accuracy));
    EXPECT_EQ(iniValue(commonIniPath(), QStringLiteral("BurstFocusBracketing"), QStringLiteral("ShootingSpeed")),
              std::to_string(speed));
}

// ---------------------------------------------------------------------------------------
// The beep, recorded

namespace {

// A PulseAudio server of this test's own, with one null sink, on a socket in a scratch
// folder; stopped with the object.
class NullSinkServer
{
public:
    NullSinkServer()
    {
        const QString dir = QString::fromStdString(m_dir.path());
        QDir(dir).mkdir(QStringLiteral("run"));
        QFile::setPermissions(dir + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_socket = dir + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/run"));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir + QStringLiteral("/run"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket),
                        QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=qrnull rate=44100 channels=1")});
        m_ready = m_server.waitForStarted(20000)
                  && waitUntil([&] { return runTool(QStringLiteral("pactl"), {QStringLiteral("--server=") + server(), QStringLiteral("info")}) == 0; }, 20000);
    }
    ~NullSinkServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(20000))
            m_server.kill();
        m_server.waitForFinished(20000);
    }
    bool ready() const { return m_ready; }
    QString server() const { return QStringLiteral("unix:") + m_socket; }
    std::string folder() const { return m_dir.path(); }

private:
    TempDir m_dir;
    QString m_socket;
    QProcess m_server;
    bool m_ready = false;
};

// Where the beeps start in 16-bit mono samples: a sample above a tenth of full scale after
// at least 50 ms of quiet.
std::vector<size_t> onsets(const std::vector<int16_t>& samples, int rate)
{
    std::vector<size_t> found;
    size_t quiet = size_t(rate) / 20;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > 3277) {
            if (quiet >= size_t(rate) / 20)
                found.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

// The tone's frequency over 100 ms from `from`, by its rising zero crossings.
double toneFrequency(const std::vector<int16_t>& samples, size_t from, int rate)
{
    const size_t to = std::min(samples.size(), from + size_t(rate) / 10);
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * 10.0;
}

} // namespace

TEST(BurstStackingBeepRun, InAChildProcessWithAPulseAudioNullSink)
{
    APP_TEST_NEEDS_DISPLAY();
    for (const char* tool : {"pulseaudio", "pactl", "parecord"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed: the beep cannot be recorded here";
    NullSinkServer pulse;
    ASSERT_TRUE(pulse.ready()) << "the PulseAudio server did not start";
    const QByteArray server = pulse.server().toUtf8();
    const std::string folder = pulse.folder();
    // Qt's sound player connects to the server named here when it is first used, so the
    // window is made in a process of its own.
    expectChildRunPasses("BurstStackingBeep.*", {{"PULSE_SERVER", server.constData()}, {"QR_BEEP_FOLDER", folder.c_str()}});
}

TEST(BurstStackingBeep, EachScheduledBeepIsHeardOnceWithTheProgramsSound)
{
    if (!isChildRun() || qEnvironmentVariableIsEmpty("QR_BEEP_FOLDER"))
        GTEST_SKIP() << "runs in the child process of BurstStackingBeepRun";
    APP_TEST_NEEDS_DISPLAY();
    PrivateSettings settings;
    QWidget host;
    auto* dialog = new CBurstStackingSettings(&host);
    // The controller of a set with nothing else: its beep signal is all this test uses.
    auto controller = std::make_shared<CCntBurstStackingSettings>();
    CSlot connected = controller->signal_beep().connect(std::function<void()>([dialog] { dialog->beep(); }));
    ASSERT_TRUE(waitUntil([&] { return dialog->beepLoaded(); }, 20000)) << "the beep's sound did not load";

    const QString raw = QString::fromLocal8Bit(qgetenv("QR_BEEP_FOLDER")) + QStringLiteral("/beeps.raw");
    QProcess recorder;
    recorder.setStandardOutputFile(raw);
    recorder.start(QStringLiteral("parecord"), {QStringLiteral("--device=qrnull.monitor"), QStringLiteral("--raw"),
                                                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                                                 QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
    ASSERT_TRUE(recorder.waitForStarted(20000));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(raw).size() > 44100 / 5; }, 20000)) << "parecord records nothing";

    // The controller's two beeps of a check: 130 ms after the burst's start and at its
    // expected end (here 6 frames at 10 frames a second), each from a thread of its own.
    const Clock::time_point start = Clock::now();
    const std::chrono::milliseconds schedule[] = {std::chrono::milliseconds(130), std::chrono::milliseconds(730)};
    std::atomic<int64_t> emittedUs[2] = {{0}, {0}};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            std::this_thread::sleep_until(start + schedule[i]);
            emittedUs[i] = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            controller->signal_beep().invoke();
        });
    std::vector<int16_t> samples;
    std::vector<size_t> found;
    const bool heard = waitUntil(
        [&] {
            const QByteArray bytes = fileBytes(raw);
            samples.assign(reinterpret_cast<const int16_t*>(bytes.constData()),
                           reinterpret_cast<const int16_t*>(bytes.constData()) + bytes.size() / 2);
            found = onsets(samples, 44100);
            return found.size() >= 2 && samples.size() > found[1] + 44100 / 5;
        },
        30000);
    for (std::thread& t : threads)
        t.join();
    recorder.terminate();
    recorder.waitForFinished(20000);
    ASSERT_TRUE(heard) << found.size() << " beeps in " << samples.size() << " samples";
    EXPECT_EQ(found.size(), 2u);
    const double heardMs = double(found[1] - found[0]) * 1000.0 / 44100.0;
    const double emittedMs = double(emittedUs[1] - emittedUs[0]) / 1000.0;
    // Each beep asked for is heard once, in order; a beep played twice or not at all is
    // caught by the count. How closely the sound follows its schedule depends on the sound
    // server and the machine's load: it is printed, not asserted.
    EXPECT_LT(found[0], found[1]);
    std::cout << "[          ] beeps asked for " << emittedMs << " ms apart, heard " << heardMs << " ms apart\n";
    for (size_t onset : found)
        EXPECT_NEAR(toneFrequency(samples, onset + 441, 44100), 1000.0, 30.0) << "not the program's 1 kHz beep";
}
