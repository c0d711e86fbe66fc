// The movable overlay: its place restored from the settings and kept inside the window when
// the window shrinks, mouse and touch drags (the position stored once, when the drag ends),
// wheel and pinch resizing with their limits, and, in a real window under the X server, a
// drag by xdotool with the overlay's pixels and the settings file read back by Python.
#include "core/capplication.h"
#include "core/csettings.h"
#include "support/guitestlog.h"
#include "support/hostsupport.h"
#include "widgets/cpip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// A private settings file: the application's common folder in a temporary folder, under a
// name of its own, restored afterwards.
class PrivateSettings
{
public:
    PrivateSettings()
    {
        const char* data = std::getenv("XDG_DATA_HOME");
        m_previousData = data ? std::optional<std::string>(data) : std::nullopt;
        setenv("XDG_DATA_HOME", (m_dir.path() + "/data").toLocal8Bit().constData(), 1);
        m_previousName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("PipTest"));
        m_app = std::make_unique<CApplication>();
        m_app->setCommonPath(CString((m_dir.path() + "/common/").toUtf8().constData()));
    }
    ~PrivateSettings()
    {
        m_app.reset();
        QCoreApplication::setApplicationName(m_previousName);
        if (m_previousData)
            setenv("XDG_DATA_HOME", m_previousData->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    QString iniPath() const { return m_dir.path() + "/common/PipTest.ini"; }
    // The stored value of a key, read by a separate reader of the file.
    QVariant stored(const char* key) const { return QSettings(iniPath(), QSettings::IniFormat).value(key); }

private:
    QTemporaryDir m_dir;
    std::optional<std::string> m_previousData;
    QString m_previousName;
    std::unique_ptr<CApplication> m_app;
};

// An overlay on the picture-in-picture list of a window of W x H pixels, without a screen.
class Pip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wm = std::make_shared<CWindowManager>();
        desktop = wm->createDesktop();
        pip = std::make_shared<CPip>();
        pip->init();
        desktop->addPIP(pip);
        wm->onWindowSizeChanged(CSizex<int>(800, 600));
        finished = CSlot(pip->signal_sizeChangeFinished().connect([this] { ++sizeChangesFinished; }));
    }

    void place(int left, int top, int width, int height)
    {
        pip->setGeometry(CGuiRect(left, top, left + width, top + height, 1.0f));
    }

    void expectRect(int left, int top, int width, int height, const char* what = "")
    {
        const CGuiRect g = pip->geometry();
        EXPECT_EQ(g.left(), left) << what;
        EXPECT_EQ(g.top(), top) << what;
        EXPECT_EQ(g.width(), width) << what;
        EXPECT_EQ(g.height(), height) << what;
    }

    void drag(CGuiEvent::EventType type, int dx, int dy)
    {
        CMouseDragEvent event(CPointx<int>(0, 0), CMouseEvent::LeftButton, 0);
        event.setEventType(type);
        event.setDelta(CPointx<int>(dx, dy));
        pip->runEvent(&event);
    }

    void wheel(float deltaY)
    {
        CWheelEvent event(0.0f, deltaY, CPointx<int>(0, 0), CMouseEvent::NoButton, 0);
        event.setEventType(CGuiEvent::Wheel);
        pip->runEvent(&event);
    }

    void pinch(CGuiEvent::EventType type, float scale)
    {
        CTouchEventScale event(type, CPointx<int>(0, 0), scale);
        pip->runEvent(&event);
    }

    PrivateSettings settings;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CPip> pip;
    int sizeChangesFinished = 0;
    CSlot finished;
};

} // namespace

TEST_F(Pip, RestoresClampedPositionAndStoredSize)
{
    {
        CSettings store(false);
        store.setValue("Pip/pos", ZQVariant(CPointx<float>(1.5f, -0.2f)));
        store.setValue("Pip/size", ZQVariant(CSizex<int>(200, 100)));
    }
    pip->setSettingsKeyName("Pip/pos", "Pip/size");
    EXPECT_EQ(pip->settingsKeyNamePos(), CString("Pip/pos"));
    EXPECT_EQ(pip->settingsKeyNameSize(), CString("Pip/size"));
    EXPECT_FLOAT_EQ(pip->relativePosition().x_sc(), 1.0f);
    EXPECT_FLOAT_EQ(pip->relativePosition().y_sc(), 0.0f);
    expectRect(600, 0, 200, 100);
    EXPECT_EQ(settings.stored("Pip/pos").toPointF(), QPointF(1.0, 0.0));
}

TEST_F(Pip, MissingSettingsGiveTheCornerAndTheMinimumSize)
{
    pip->setMinimumSize(CGuiSize(50.0f, 30.0f, 1.0f));
    pip->setSettingsKeyName("Pip/pos", "Pip/size");
    expectRect(0, 0, 50, 30);
}

TEST_F(Pip, ShrinkingWindowShrinksTheOverlayInProportion)
{
    pip->setSettingsKeyName("Pip/pos", "Pip/size");
    place(100, 100, 400, 200);
    wm->onWindowSizeChanged(CSizex<int>(200, 300));
    expectRect(0, 0, 200, 100);
    EXPECT_EQ(settings.stored("Pip/size").toSize(), QSize(200, 100));
}

TEST_F(Pip, MouseDragStoresThePositionOnlyWhenItEnds)
{
    pip->setSettingsKeyName("Pip/pos", "Pip/size");
    place(0, 0, 200, 100);
    pip->checkPos();
    drag(CGuiEvent::MouseDragBegin, 0, 0);
    EXPECT_TRUE(pip->isDragging());
    drag(CGuiEvent::MouseDrag, 160, 120);
    expectRect(160, 120, 200, 100, "inside the window");
    // Past the right edge the overlay touches it; the relative place stays unclamped.
    drag(CGuiEvent::MouseDrag, 700, 120);
    expectRect(600, 120, 200, 100, "at the right edge");
    EXPECT_FLOAT_EQ(pip->relativePosition().x_sc(), 700.0f / 800.0f);
    EXPECT_EQ(settings.stored("Pip/pos").toPointF(), QPointF(0.0, 0.0)) << "a drag step wrote the settings";
    drag(CGuiEvent::MouseDragEnd, 0, 0);
    EXPECT_FALSE(pip->isDragging());
    const QPointF stored = settings.stored("Pip/pos").toPointF();
    EXPECT_FLOAT_EQ(float(stored.x()), 700.0f / 800.0f);
    EXPECT_FLOAT_EQ(float(stored.y()), 120.0f / 600.0f);
}

TEST_F(Pip, TouchDragMovesFromTheCornerAndStoresAtTheEnd)
{
    pip->setSettingsKeyName("Pip/pos", "");
    place(0, 0, 100, 100);
    pip->checkPos();
    CTouchEvent began(CGuiEvent::TouchScrollBegan, CPointx<int>(30, 40));
    pip->runEvent(&began);
    CTouchEvent step(CGuiEvent::TouchScroll, CPointx<int>(30, 40));
    step.setTranslation(CPointx<float>(80.9f, 60.2f));
    pip->runEvent(&step);
    expectRect(80, 60, 100, 100);
    EXPECT_FALSE(pip->isDragging()) << "touch drags are not mouse drags";
    EXPECT_EQ(settings.stored("Pip/pos").toPointF(), QPointF(0.0, 0.0));
    CTouchEvent end(CGuiEvent::TouchScrollEnded, CPointx<int>(110, 100));
    pip->runEvent(&end);
    const QPointF stored = settings.stored("Pip/pos").toPointF();
    EXPECT_NEAR(stored.x(), 0.1, 1e-6);
    EXPECT_NEAR(stored.y(), 0.1, 1e-6);
}

TEST_F(Pip, WheelStepsResizeByFivePercentAboutTheCentre)
{
    struct Case
    {
        const char* what;
        int width, height;
        float delta;
        int minimum;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {"up: changes 10 and 5 apply 5 and 2 per side", 200, 100, 120.0f, 0, 210, 104},
        {"up: a change of 1 becomes 2", 10, 10, 120.0f, 0, 12, 12},
        {"down: rounds back to no change", 10, 10, -120.0f, 0, 10, 10},
        {"down: a change of -1 becomes -2", 20, 20, -120.0f, 0, 18, 18},
        {"a zero delta shrinks", 200, 100, 0.0f, 0, 190, 96},
        {"never below the minimum", 100, 100, -120.0f, 98, 98, 98},
        {"up at the window's width: the height change scales with the width's", 790, 100, 120.0f, 0, 800, 102},
    };
    pip->setSettingsKeyName("Pip/pos", "Pip/size");
    for (const Case& c : cases) {
        pip->setMinimumSize(CGuiSize(float(c.minimum), float(c.minimum), 1.0f));
        place(0, 0, c.width, c.height);
        pip->checkPos();
        const int before = sizeChangesFinished;
        wheel(c.delta);
        expectRect(0, 0, c.wantWidth, c.wantHeight, c.what);
        EXPECT_EQ(sizeChangesFinished, before + 1) << c.what;
        EXPECT_EQ(settings.stored("Pip/size").toSize(), QSize(c.wantWidth, c.wantHeight)) << c.what;
    }
}

TEST_F(Pip, PinchResizesWithinTheWindowAndTheMinimum)
{
    struct Case
    {
        const char* what;
        int width, height;
        float scale;
        int minimum;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {"grows", 100, 50, 2.0f, 0, 200, 100},
        {"wider than the window: as wide, half as high", 400, 100, 3.0f, 0, 800, 400},
        {"never below the minimum", 100, 100, 0.1f, 40, 40, 40},
    };
    pip->setSettingsKeyName("", "Pip/size");
    for (const Case& c : cases) {
        pip->setMinimumSize(CGuiSize(float(c.minimum), float(c.minimum), 1.0f));
        place(0, 0, c.width, c.height);
        pip->checkPos();
        pinch(CGuiEvent::TouchScaleBegan, 1.0f);
        pinch(CGuiEvent::TouchScale, c.scale);
        expectRect(0, 0, c.wantWidth, c.wantHeight, c.what);
        const int before = sizeChangesFinished;
        pinch(CGuiEvent::TouchScaleEnded, 1.0f);
        EXPECT_EQ(sizeChangesFinished, before + 1) << c.what;
        EXPECT_EQ(settings.stored("Pip/size").toSize(), QSize(c.wantWidth, c.wantHeight)) << c.what;
    }
    EXPECT_FALSE(settings.stored("Pip/pos").isValid()) << "an empty key is never written";
}

TEST_F(Pip, EmptyKeysWriteNothing)
{
    pip->setSettingsKeyName("", "");
    place(0, 0, 100, 100);
    drag(CGuiEvent::MouseDragBegin, 0, 0);
    drag(CGuiEvent::MouseDrag, 50, 50);
    drag(CGuiEvent::MouseDragEnd, 0, 0);
    wheel(120.0f);
    expectRect(50, 50, 104, 104);
    EXPECT_FALSE(QFile::exists(settings.iniPath()));
}

TEST(PipWithoutWindow, IgnoresMovesAndResizes)
{
    auto pip = std::make_shared<CPip>();
    pip->init();
    pip->setGeometry(CGuiRect(10, 10, 60, 40, 1.0f));
    CWheelEvent wheel(0.0f, 120.0f, CPointx<int>(0, 0), CMouseEvent::NoButton, 0);
    wheel.setEventType(CGuiEvent::Wheel);
    pip->runEvent(&wheel);
    CMouseDragEvent drag(CPointx<int>(0, 0), CMouseEvent::LeftButton, 0);
    drag.setEventType(CGuiEvent::MouseDrag);
    drag.setDelta(CPointx<int>(100, 100));
    pip->runEvent(&drag);
    pip->checkPos();
    EXPECT_EQ(pip->geometry().left(), 10);
    EXPECT_EQ(pip->geometry().width(), 50);
}

// ---------------------------------------------------------------------------------------
// Input from the X server

namespace {

// Runs in a process of its own, as the host's X input test does.
class PipXInput : public HostWindow
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of PipXServer";
        HostWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        settings = std::make_unique<PrivateSettings>();
        {
            CSettings store(false);
            store.setValue("Overlay/pos", ZQVariant(CPointx<float>(0.1f, 0.1f)));
            store.setValue("Overlay/size", ZQVariant(CSizex<int>(60, 40)));
        }
        pip = std::make_shared<CPip>();
        pip->init();
        desktop->addPIP(pip);
        pip->setSettingsKeyName("Overlay/pos", "Overlay/size");
        wm->needRedraw();
    }
    void TearDown() override
    {
        HostWindow::TearDown();
        settings.reset();
    }

    // The stored position as Python's configparser reads the file: "x y", or what failed.
    std::string storedByPython() const
    {
        // The point is kept as a serialised variant: a big-endian type id (26, a point of
        // doubles) and two doubles, written with the settings file's escapes (\0, \xhh).
        const char* script = R"(
import configparser, re, struct, sys
p = configparser.ConfigParser()
p.read(sys.argv[1])
text = re.fullmatch(r'@Variant\((.*)\)', p['Overlay']['pos']).group(1)
raw = bytearray()
i = 0
while i < len(text):
    if text[i] == '\\' and text[i + 1] == 'x':
        m = re.match(r'[0-9a-fA-F]+', text[i + 2:])
        raw.append(int(m.group(0), 16) & 0xff)
        i += 2 + len(m.group(0))
    elif text[i] == '\\' and text[i + 1] == '0':
        raw.append(0)
        i += 2
    else:
        raw.append(ord(text[i]))
        i += 1
kind, x, y = struct.unpack('>Idd', bytes(raw))
assert kind == 26, kind
print('%.4f %.4f' % (x, y))
)";
        QProcess python;
        python.start("python3", {"-c", script, settings->iniPath()});
        if (!python.waitForStarted(10000) || !python.waitForFinished(30000))
            return "python3 did not run";
        if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
            return "python3 failed: " + python.readAllStandardError().toStdString();
        return python.readAllStandardOutput().trimmed().toStdString();
    }

    std::unique_ptr<PrivateSettings> settings;
    std::shared_ptr<CPip> pip;
};

} // namespace

TEST(PipXServer, DraggedAndStored)
{
    expectChildRunPasses("PipXInput.*", {});
}

TEST_F(PipXInput, DraggedAndStored)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    if (runTool("python3", {"--version"}) != 0)
        GTEST_SKIP() << "python3 is not installed";
    const auto xdo = [](const QStringList& args) { return runTool("xdotool", args); };
    const auto moveTo = [this, &xdo](int x, int y) {
        const QPoint g = global(x, y);
        return xdo({"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    };
    // Restored at (20, 15), 60 x 40.
    ASSERT_EQ(pip->geometry().left(), 20);
    ASSERT_EQ(pip->geometry().top(), 15);
    EXPECT_EQ(storedByPython(), "0.1000 0.1000");

    ASSERT_EQ(moveTo(5, 140), 0);
    ASSERT_EQ(moveTo(30, 25), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(moveTo(130, 70), 0);
    ASSERT_TRUE(waitUntil([this] { return pip->geometry().left() == 120 && pip->geometry().top() == 60; }));
    EXPECT_TRUE(pip->isDragging());
    EXPECT_EQ(storedByPython(), "0.1000 0.1000") << "a drag step wrote the settings";
    // On past the right edge: the overlay stops there, the relative place does not.
    ASSERT_EQ(moveTo(180, 70), 0);
    ASSERT_TRUE(waitUntil([this] { return pip->geometry().left() == 140; }));
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(waitUntil([this] { return !pip->isDragging(); }));
    EXPECT_EQ(storedByPython(), "0.8500 0.4000");

    // The overlay fills its place in blue, over the red root.
    ASSERT_TRUE(waitUntil([this] {
        // A tick draws the frame that the changes asked for.
        host->onUpdate();
        QCoreApplication::processEvents();
        const QImage shot = grabScreen();
        return shot.pixel(150, 80) == qRgb(0, 0, 255) && shot.pixel(135, 80) != qRgb(0, 0, 255)
               && shot.pixel(150, 55) != qRgb(0, 0, 255);
    })) << "the overlay is not drawn where it is";
}
