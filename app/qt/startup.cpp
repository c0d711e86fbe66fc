#include "qt/startup.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "io/cdir.h"
#include "io/cfile.h"
#include "text/cstringlist.h"
#include "text/ctranslator.h"
#include "zqwidgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QOffscreenSurface>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

namespace startup {

namespace {

QtMessageHandler g_qtMessageHandler = nullptr;
// The bound of each wait for the OpenGL check's process: its start, and its answer (a
// software renderer's first context on a loaded machine takes seconds).
constexpr int kOpenGlCheckMs = 60000;

const QSet<QString>& droppedMessages()
{
    static const QSet<QString> messages = {
        QStringLiteral("libpng warning: Ignoring invalid time value"),
        QStringLiteral("libpng warning: iCCP: known incorrect sRGB profile"),
        QStringLiteral("qt.network.ssl: QSslSocket: cannot call unresolved function d2i_DHparams"),
        QStringLiteral("qt.network.ssl: QSslSocket: cannot call unresolved function DH_free"),
    };
    return messages;
}

} // namespace

void rotateLog(const QString& commonFolder, const QString& logFileName, const QString& prevLogFileName)
{
    const QString current = commonFolder + logFileName;
    if (!QFile::exists(current))
        return;
    const QString previous = commonFolder + prevLogFileName;
    QFile::remove(previous);
    QFile::rename(current, previous);
}

namespace {

std::unique_ptr<QLockFile> slotLock(const QString& commonFolder, int number)
{
    auto lock = std::make_unique<QLockFile>(commonFolder + QStringLiteral("QuorvanRemote.run%1.lock").arg(number));
    // A copy runs for days: its lock is never stale by age, only once its process is gone.
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

RunSlot::RunSlot(const QString& commonFolder)
{
    QDir().mkpath(commonFolder);
    for (int number = 1; number <= kMaxSlots; ++number) {
        std::unique_ptr<QLockFile> lock = slotLock(commonFolder, number);
        if (!lock->tryLock(0)) {
            m_alone = false;
            continue;
        }
        if (!m_lock) {
            m_lock = std::move(lock);
            m_number = number;
        }
        // A free slot after ours was only looked at: it is released as `lock` goes.
    }
}

RunSlot::~RunSlot() = default;

QString RunSlot::logFileName() const
{
    return m_number <= 1 ? QString::fromLatin1(kLogFileName) : QStringLiteral("QuorvanRemote_%1.log").arg(m_number);
}

QString RunSlot::prevLogFileName() const
{
    return m_number <= 1 ? QString::fromLatin1(kPrevLogFileName) : QStringLiteral("QuorvanRemote_%1_Prev.log").arg(m_number);
}

void messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (droppedMessages().contains(message))
        return;
    const char* prefix = nullptr;
    switch (type) {
    case QtFatalMsg:
        prefix = "QtFatalMsg";
        break;
    case QtCriticalMsg:
        prefix = "QtCriticalMsg";
        break;
    case QtWarningMsg:
        prefix = "QtWarningMsg";
        break;
    default:
        break;
    }
    const QString text = prefix ? QString::fromLatin1(prefix) + QStringLiteral(": ") + message + QStringLiteral("\r\n")
                                : message + QStringLiteral("\r\n");
    Logger::writeToLogImmediately(zqwidgets::toCString(text));
    if (g_qtMessageHandler)
        g_qtMessageHandler(type, context, message);
}

void installMessageHandler()
{
    g_qtMessageHandler = qInstallMessageHandler(messageOutput);
}

QString wakeUpMessage()
{
    const QByteArray preload = qgetenv("LD_PRELOAD");
    const bool usbMock = preload.contains("libumockdev-preload");
    return QString::fromLatin1(kWakeUpMessage) + QStringLiteral("\nusb-mock: ") +
           (usbMock ? QString::fromLocal8Bit(qgetenv("UMOCKDEV_DIR")) : QString()) + QStringLiteral("\nsettings: ") +
           QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool takesOver(const QString& message)
{
    return message == QString::fromLatin1(kWakeUpMessage) || message == wakeUpMessage();
}

QString consoleText(const char* alias)
{
    CTranslator table;
    table.load(zqwidgets::toCString(translationsDir() + QStringLiteral("/English.lng")));
    return zqwidgets::toQString(table.translate(alias));
}

QString translationsDir()
{
    static const char* const candidates[] = {"/languages/", "/../Resources/languages/", "/library/languages/",
                                             "/../../languages/"};
    const QString base = QCoreApplication::applicationDirPath();
    for (const char* candidate : candidates) {
        const QDir dir(base + QString::fromLatin1(candidate));
        if (dir.exists())
            return dir.absolutePath();
    }
    triggerAssertion("Languages dir not found", QR_ASSERT_FUNCTION, "qt/main", __LINE__);
    return QString();
}

void emptyCacheFolder(const QString& commonFolder)
{
    const QString cache = commonFolder + QStringLiteral("/cache");
    if (!QDir(cache).exists())
        return;
    CDir dir(zqwidgets::toCString(cache), CString("*"));
    const CStringList entries = dir.fileList(true, true);
    for (size_t i = 0; i < entries.size(); ++i)
        CFile(entries[i]).remove();
}

bool openGlAvailable(QString* why)
{
    QOpenGLContext context;
    if (!context.create()) {
        if (why)
            *why = QStringLiteral("no OpenGL context can be created on this display");
        return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        if (why)
            *why = QStringLiteral("the OpenGL context cannot be used on this display");
        return false;
    }
    const QSurfaceFormat format = context.format();
    context.doneCurrent();
    if (format.majorVersion() < 2) {
        if (why)
            *why = QStringLiteral("OpenGL %1.%2 is older than the 2.0 the live view needs")
                       .arg(format.majorVersion())
                       .arg(format.minorVersion());
        return false;
    }
    return true;
}

int runOpenGlCheck(int& argc, char** argv)
{
    const QGuiApplication app(argc, argv);
    QString why;
    const bool available = openGlAvailable(&why);
    // The leak checker's report at the end names the driver's own allocations only while
    // the driver is still mapped (its suppressions go by library name).
    keepGlDriversMapped();
    if (available)
        return 0;
    std::fputs(why.toUtf8().constData(), stdout);
    return 1;
}

OpenGlCheck::OpenGlCheck() = default;

OpenGlCheck::~OpenGlCheck()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kOpenGlCheckMs);
    }
}

void OpenGlCheck::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kOpenGlCheckArgument)});
}

bool OpenGlCheck::available(QString* why)
{
    if (!m_process || !m_process->waitForStarted(kOpenGlCheckMs)) {
        Logger() << "The OpenGL check's process did not start; checking here";
        m_process.reset();
        return openGlAvailable(why);
    }
    if (!m_process->waitForFinished(kOpenGlCheckMs)) {
        // A check still running after a minute says nothing about OpenGL (a loaded machine
        // may take that long): it ends, and the check runs here as it did before there
        // was a child for it, rather than refusing to start on a slow machine.
        m_process->kill();
        m_process->waitForFinished(kOpenGlCheckMs);
        m_process.reset();
        Logger() << "The OpenGL check's process did not end; checking here";
        return openGlAvailable(why);
    }
    if (m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0)
        return true;
    if (why) {
        *why = QString::fromUtf8(m_process->readAllStandardOutput()).trimmed();
        if (why->isEmpty())
            *why = QStringLiteral("the OpenGL check ended abnormally");
    }
    return false;
}

void keepGlDriversMapped()
{
#if defined(__SANITIZE_ADDRESS__)
    // The names first: a library is not opened while the loader's list is being walked.
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            const char* name = info->dlpi_name;
            const size_t length = name ? std::strlen(name) : 0;
            const bool driver = length > 7 && std::strstr(name, "/dri/") && std::strcmp(name + length - 7, "_dri.so") == 0;
            if (driver || (name && std::strstr(name, "/libXext.so")))
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &drivers);
    // Loaded already, so nothing new is loaded; the reference is kept until the end.
    for (const std::string& driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

CString translate(const char* key)
{
    return zqwidgets::toCString(QObject::tr(key));
}

void processEventsCallback()
{
    QCoreApplication::processEvents();
}

} // namespace startup
