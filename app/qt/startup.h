#pragma once
// The pieces of the program's start and end that stand on their own: the fixed file names,
// the log rotation, the Qt message handler, the translations folder, the cache folder and
// the check that OpenGL is there at all.

#include "text/cstring.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class QLockFile;
class QProcess;

namespace startup {

inline constexpr const char* kLogFileName = "QuorvanRemote.log";
inline constexpr const char* kPrevLogFileName = "QuorvanRemote_Prev.log";
inline constexpr const char* kSendLogFileName = "QuorvanRemote_Send.log";
inline constexpr const char* kIniFileName = "QuorvanRemote2.ini";
inline constexpr const char* kNormalExitMarker = "QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST";
inline constexpr const char* kWakeUpMessage = "Wake up!";
inline constexpr int kWakeUpTimeoutMs = 5000;

// The wake-up message of this start: kWakeUpMessage and what a running copy must share with
// it to take it over, the mocked USB bus (umockdev's preload and its folder) and the
// settings folder. A copy without that bus cannot see its cameras, and a copy on other
// settings would run on the wrong ones.
QString wakeUpMessage();
// Whether this copy takes a later start's message over: one of the same environment, or
// the bare kWakeUpMessage of a start that tells none.
bool takesOver(const QString& message);
// A text of the translation table for a line on the terminal, before the program's own
// translations are loaded (a second start's line).
QString consoleText(const char* alias);

// Makes the current log (when there is one) the previous run's log, replacing the older one.
void rotateLog(const QString& commonFolder, const QString& logFileName = QString::fromLatin1(kLogFileName),
               const QString& prevLogFileName = QString::fromLatin1(kPrevLogFileName));

// The files of one running copy of the program. A user may run a copy on each display (an X
// session, a remote desktop); they share the common folder. The first copy takes slot 1 and
// the plain log names; a copy that starts while others run takes the first free slot and
// logs to names of its own ("QuorvanRemote_2.log"), so that no copy rotates or overwrites
// the log of a copy that runs, nor takes that log for a crashed run's. The slot is held
// (a lock file in the common folder) while the object lives; a killed copy's slot is free.
class RunSlot
{
public:
    static constexpr int kMaxSlots = 8;

    explicit RunSlot(const QString& commonFolder);
    ~RunSlot();
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;

    // 0 when every slot is taken (the copy then runs as slot 1 did before it had slots).
    int number() const { return m_number; }
    QString logFileName() const;
    QString prevLogFileName() const;
    // Whether no other copy held a slot when this one was taken: only then is the shared
    // cache folder emptied.
    bool alone() const { return m_alone; }

private:
    std::unique_ptr<QLockFile> m_lock;
    int m_number = 0;
    bool m_alone = true;
};

// Logs Qt's messages (warnings and worse with their kind in front) and hands them on to the
// handler that was installed before; a few known harmless messages are dropped.
void messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
// Installs messageOutput, keeping the handler installed before it.
void installMessageHandler();

// The first of the translation folders beside the executable that exists; empty when none.
QString translationsDir();

// Deletes the entries of the common folder's "cache" folder.
void emptyCacheFolder(const QString& commonFolder);

// Whether an OpenGL 2 context can be made on this display; `why` says what is missing.
bool openGlAvailable(QString* why);

// The only argument of the program started as the OpenGL check's child process.
constexpr const char* kOpenGlCheckArgument = "--check-opengl";
// The child's side: openGlAvailable on the display of the environment; exits with 0 when
// OpenGL is usable, otherwise with 1 and the reason on standard output.
int runOpenGlCheck(int& argc, char** argv);

// The OpenGL check run in a child process (this program with kOpenGlCheckArgument), so
// that this process loads no OpenGL driver for it: an idle window here draws without
// OpenGL, and loading the driver costs tens of megabytes that would stay mapped.
class OpenGlCheck
{
public:
    OpenGlCheck();
    ~OpenGlCheck();
    OpenGlCheck(const OpenGlCheck&) = delete;
    OpenGlCheck& operator=(const OpenGlCheck&) = delete;

    // Starts the child; the start goes on meanwhile.
    void start();
    // The child's answer, waited for. A child that cannot be started, or that has not ended
    // after a minute, leaves the check to this process; one that crashes or answers no
    // counts as no OpenGL.
    bool available(QString* why);

private:
    std::unique_ptr<QProcess> m_process;
};

// In builds with the leak checker only: keeps the OpenGL drivers that are loaded now mapped
// until the process ends, and libXext, which the OpenGL library loads. Closing the X display
// unloads them before the checker runs at exit; their own allocations, held from their
// globals (libXext's records of each display), then look lost, and the checker can no
// longer tell whose code made them.
void keepGlDriversMapped();

// A key translated through Qt's translation.
CString translate(const char* key);
// Runs Qt's pending events once (the core calls it while it shuts down).
void processEventsCallback();

} // namespace startup
