#include "support/panelbench.h"

#include "core/capplication.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "core/zqerrors.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"
#include "cfocusdevice.h"
#include "steppers/cserialport.h"
#include "steppers/transport/ctrinamictransportcom.h"

#include "qrtestpaths.h"
#include "support/hostsupport.h"
#include "support/xinput.h"

#include <QAbstractItemView>
#include <QTest>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

PanelBench::PanelBench(bool rail, bool burstHelper)
{
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    camera.addExposureSettings();
    if (!camera.start(qrtest::kCameraAddress, 0)) {
        m_failure = "the test camera did not start";
        return;
    }
    if (rail) {
        module = std::make_unique<qrtest::TmclPtyResponder>();
        if (!module->ok()) {
            m_failure = "no pseudo-terminal for the rail";
            return;
        }
        qrtest::enableTrinamicPort(module->path());
    }
    runtime = std::make_unique<qrtest::CoreRuntime>(rail ? qrtest::Rail::TrinamicOnPty : qrtest::Rail::None, burstHelper);
    root = runtime->createRootSet();
    if (!root) {
        m_failure = "no root controller set";
        return;
    }
    QObject::connect(&m_ticker, &QTimer::timeout, [this] { runtime->core->onUpdate(); });
    m_ticker.setInterval(10);
    if (rail) {
        if (!runtime->factory->trinamic) {
            m_failure = "the rail registry has no Trinamic transport";
            return;
        }
        CSerialPort::PortInfo info;
        info.port = CString(module->path().c_str());
        info.description = CString("pseudo-terminal");
        runtime->factory->trinamic->deviceAdded(info);
        if (!runtime->tickUntil([&] { return railNode() != nullptr; }))
            m_failure = "the rail never joined the device list";
    }
}

PanelBench::~PanelBench()
{
    m_ticker.stop();
    // The camera is let go as the user would, and its session ends before the core does.
    if (runtime && runtime->cameraNode && runtime->factory->deviceList && runtime->cameraNode->connected()) {
        const std::shared_ptr<CDeviceListInfo> node = runtime->cameraNode;
        runtime->factory->deviceList->toggleConnectedState(node->infoId());
        runtime->tickUntil([&] { return !node->connected() && !node->connecting(); }, 30);
    }
    root.reset();
    runtime.reset();
    camera.stop();
    if (module)
        CFocusDevice::setSettingsReader({});
}

void PanelBench::startTicking()
{
    m_ticker.start();
}

bool PanelBench::waitFor(const std::function<bool()>& done, int ms)
{
    return waitUntil(done, ms);
}

std::shared_ptr<CDeviceListInfo> PanelBench::addCameraEntry(const char* name)
{
    CServerList& servers = *runtime->factory->serverList;
    if (servers.nikonProfilesList()->addGuid(CByteArray("QuorvanBench0001", 16)) != 0)
        return nullptr;
    CServerListInfo entry;
    entry.setName(CString(name));
    entry.setAddress(CString(qrtest::kCameraAddress));
    entry.setPort(camera.port());
    entry.setType(stNikonWifi);
    if (servers.addServer(entry) != ZQ_OK)
        return nullptr;
    const std::shared_ptr<CDeviceListInfo> top = runtime->factory->deviceList->deviceListInfo();
    runtime->cameraNode = top ? top->infoByServerId(entry.id()) : nullptr;
    return runtime->cameraNode;
}

bool PanelBench::connectCamera()
{
    return runtime->connectCamera(camera)
           && runtime->tickUntil([&] { return root->deviceListInfo() == runtime->cameraNode; });
}

std::shared_ptr<CDeviceListInfo> PanelBench::railNode() const
{
    const std::shared_ptr<CDeviceListInfo> top = runtime->factory->deviceList->deviceListInfo();
    if (!top)
        return nullptr;
    std::lock_guard<CMutex> lock(top->mutexOfDevices());
    for (int i = 0; i < top->numOfInfo(); ++i)
        if (std::shared_ptr<CDeviceListInfo> n = top->infoByOrd(i); n && n->isFocusDevice())
            return n;
    return nullptr;
}

std::string useProgramEnglish()
{
    const QString folder = QFileInfo(programPath()).absolutePath() + QStringLiteral("/languages");
    if (!QFileInfo::exists(folder + QStringLiteral("/English.lng")))
        return "no English.lng in " + folder.toStdString();
    if (!cApp() || cApp()->setTranslationsFolderPath(CString(folder.toUtf8().constData())) != 0)
        return "the translations folder was refused";
    return cApp()->setCurrentLanguage(CString("English")) ? std::string() : "English was refused";
}

bool xChooseComboItem(QComboBox* box, int row)
{
    if (!box || row < 0 || row >= box->count())
        return false;
    // An editable box opens its list from its arrow; a click in its text only edits.
    const QPoint opener = box->isEditable() ? QPoint(box->width() - 6, box->height() / 2) : box->rect().center();
    if (!xClick(box, opener))
        return false;
    QAbstractItemView* view = box->view();
    if (!waitUntil([&] { return view->isVisible(); }, 20000))
        return false;
    // The list is visible to Qt as soon as it asks X to map it; a click sent before the X
    // server has mapped it lands on the window beneath, and the list stays open. On a busy
    // machine that gap is long: wait until the list's window is exposed.
    if (!QTest::qWaitForWindowExposed(view->window(), 20000))
        return false;
    const QModelIndex index = box->model()->index(row, box->modelColumn(), box->rootModelIndex());
    view->scrollTo(index);
    if (!waitUntil([&] { return view->visualRect(index).isValid(); }, 20000))
        return false;
    // A row may be laid out wider than a narrow list: its middle then lies past what shows,
    // and the click goes into the middle of the list instead.
    QPoint at = view->visualRect(index).center();
    const int shown = view->viewport()->width();
    if (shown > 0 && at.x() >= shown)
        at.setX(shown / 2);
    return xClick(view->viewport(), at) && waitUntil([&] { return !view->isVisible(); }, 20000);
}

std::vector<int> currentIds(const std::vector<QComboBox*>& boxes)
{
    std::vector<int> ids;
    for (QComboBox* box : boxes)
        ids.push_back(box->currentIndex() < 0 ? -1 : box->currentData(Qt::UserRole).toInt());
    return ids;
}

QStringList rawComboTexts(const std::vector<QComboBox*>& boxes)
{
    static const QRegularExpression marked(QStringLiteral("«[^»]*»"));
    static const QRegularExpression key(QStringLiteral("\\b(CC|ALS)_\\w+"));
    QStringList raw;
    for (QComboBox* box : boxes)
        for (int row = 0; row < box->count(); ++row) {
            QString rest = box->itemText(row);
            rest.remove(marked);
            if (rest.contains(key))
                raw.append(box->objectName() + QStringLiteral(": ") + box->itemText(row));
        }
    return raw;
}

bool meanColour(QWidget* widget, double rgb[3], QColor* corner)
{
    // The window's picture of the widget's rectangle, with whatever shows behind it.
    QWidget* window = widget->window();
    const QImage image =
        window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return false;
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
        }
    if (corner)
        *corner = QColor(image.pixel(0, 0));
    const double n = 255.0 * image.width() * image.height();
    for (int c = 0; c < 3; ++c)
        rgb[c] = sum[c] / n;
    return true;
}

bool iconMeanColour(const QString& icon, const QSize& size, const QColor& background, double rgb[3])
{
    const QString file = QString::fromStdString(testpaths::sourceDir()) + QStringLiteral("/app/resources/panels/") + icon;
    QByteArray out;
    const QString geometry = QStringLiteral("%1x%2!").arg(size.width()).arg(size.height());
    if (runTool(QStringLiteral("convert"),
                {file, QStringLiteral("-background"), background.name(), QStringLiteral("-flatten"),
                 QStringLiteral("-resize"), geometry, QStringLiteral("-format"),
                 QStringLiteral("%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]"), QStringLiteral("info:")},
                &out)
        != 0)
        return false;
    const QStringList parts = QString::fromLatin1(out).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return false;
    for (int c = 0; c < 3; ++c)
        rgb[c] = parts[c].toDouble();
    return true;
}

namespace {

// The translation keys the program's sources name.
std::set<std::string> sourceKeys()
{
    std::set<std::string> keys;
    const std::string tree = testpaths::sourceDir();
    if (tree.empty())
        return keys;
    static const std::regex key(R"(\b(CC|ALS)_[A-Za-z0-9_]+)");
    for (const char* folder : {"app", "libsteer/src", "libzqr/src"}) {
        const fs::path root = fs::path(tree) / folder;
        if (!fs::is_directory(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".ui"))
                continue;
            if (entry.path().string().find("/tests/") != std::string::npos)
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string body = text.str();
            for (auto it = std::sregex_iterator(body.begin(), body.end(), key); it != std::sregex_iterator(); ++it)
                keys.insert(it->str());
        }
    }
    return keys;
}

} // namespace

MarkedLanguage::MarkedLanguage(const PrivateSettings& settings)
{
    const std::set<std::string> keys = sourceKeys();
    m_keys = int(keys.size());
    std::string file = "languageid=Marked\n";
    for (const std::string& key : keys)
        file += key + "=\xC2\xAB" + key + "\xC2\xBB\n";
    settings.home().write("languages/marked.lng", file);
    m_ok = !keys.empty() && cApp()
           && cApp()->setTranslationsFolderPath(CString(settings.home().file("languages").c_str())) == 0
           && cApp()->setCurrentLanguage(CString("Marked"));
    m_installed = std::make_unique<ScopedTranslator>(&m_translator);
}

MarkedLanguage::~MarkedLanguage()
{
    m_installed.reset();
}
