#include "utilities/csystempaths.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kSource = "src/utilities/csystempaths_qt";

CString fromQString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

QString toQString(const CString& text)
{
    return QString::fromUtf8(text.data(), int(text.dataSize()));
}

bool isExecutableFile(const CString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(toQString(path));
    return info.isFile() && info.isExecutable();
}

QString translated(const char* key)
{
    // Through Qt, so that the installed translator adapter answers from our translations.
    return QCoreApplication::translate("QObject", key);
}

// Waits for the started program on a thread of its own and reports a failure status; the
// program may run for as long as the user works in it.
void waitForProgram(pid_t pid)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    const int result = r < 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (!(result == 0))
        triggerAssertion("result == 0", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
}

} // namespace

CString CSystemPaths::picturesLocation() const
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    return folders.isEmpty() ? CString() : fromQString(folders.first());
}

CStringList CSystemPaths::zendrelCandidates()
{
    CStringList candidates;
    const CString configured = CSettings(false).value(kZendrelPathKey, ZQVariant(CString())).toString();
    if (!configured.isEmpty())
        candidates.push_back(configured);
    if (const char* path = std::getenv("PATH")) {
        const std::string folders(path);
        size_t start = 0;
        while (start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            // An empty entry would mean the current folder, which is never searched here.
            if (end > start) {
                const std::string folder = folders.substr(start, end - start);
                candidates.push_back(CString((folder + "/Zendrel").c_str()));
                candidates.push_back(CString((folder + "/zendrel").c_str()));
            }
            start = end + 1;
        }
    }
    const CString executable = CApplication::executableFilePath();
    if (!executable.isEmpty()) {
        const QString folder = QFileInfo(toQString(executable)).absolutePath();
        candidates.push_back(fromQString(folder + QStringLiteral("/Zendrel")));
    }
    return candidates;
}

CString CSystemPaths::pathToZendrel()
{
    const CStringList candidates = zendrelCandidates();
    for (const CString& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            Logger() << QR_LOG_FUNCTION << "Zendrel found" << candidate;
            return candidate;
        }
    }
    Logger() << QR_LOG_FUNCTION << "Zendrel not found. Paths checked:";
    for (const CString& candidate : candidates)
        Logger() << QR_LOG_FUNCTION << candidate;

    CMessageShower::Dialog dialog;
    dialog.type = CMessageShower::mtInfo;
    dialog.text = fromQString(translated("CC_Zendrel_Not_Found"));
    dialog.buttons.emplace_back(fromQString(translated("CC_Download_Zendrel")), CMessageShower::drAccept,
                                [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kZendrelDownloadPage))); });
    dialog.buttons.emplace_back(fromQString(translated("Cancel")), CMessageShower::drReject);
    CMessageShower::showDialog(dialog);
    return CString();
}

void CSystemPaths::openZendrel(const CString& stackPath)
{
    const CString executable = pathToZendrel();
    if (executable.isEmpty())
        return;
    Logger() << QR_LOG_FUNCTION << ": attempt to start: " << executable << ", path to stack:" << stackPath;

    // The two paths go to the program as they are, as its own argument vector: no shell
    // sees them, so quotes, "$( )" or backquotes in a folder name run nothing.
    std::string program(executable.data(), executable.dataSize());
    std::string folder(stackPath.data(), stackPath.dataSize());
    std::vector<char*> argv{program.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard streams go to the program: it must not keep our sockets or files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        Logger() << QR_LOG_FUNCTION << "could not start" << executable << ":" << std::strerror(r);
        triggerAssertion("result == 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    std::thread(waitForProgram, pid).detach();
}
