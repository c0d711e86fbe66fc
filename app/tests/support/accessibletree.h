#pragma once
// The Qt widgets of a program under test read as assistive technology reads them: its
// accessible objects (role, name, place on the screen, state) over AT-SPI, on a session bus
// that the test starts for that program alone.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDBusConnection;

// A private session bus (dbus-daemon) for one test. The program started on it with
// addTo()'s variables publishes its accessible objects; the bus activates AT-SPI's own bus
// and registry on the first request, and they end with it.
class AccessibilityBus
{
public:
    // `runtimeDir` is the user-only folder the accessibility bus puts its socket in.
    explicit AccessibilityBus(const QString& runtimeDir);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Empty once the bus runs; else why it does not.
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    // The variables that put a program on this bus with its accessible objects published
    // (without them Qt publishes only for a running screen reader).
    void addTo(QProcessEnvironment& env) const;

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

// States of an accessible object, by their AT-SPI numbers.
enum class AccessibleState : unsigned int
{
    Checked = 4,
    Enabled = 8,
    Focused = 12,
    Sensitive = 24,
    Showing = 25,
    Visible = 30,
};

// One accessible object as read from the program.
struct AccessibleNode
{
    QString path;
    QString parent; // the path of the object it lies in
    QString role; // AT-SPI's role name: "push button", "menu item", "label", "dialog"...
    QString name;
    QRect rect;   // on the screen
    quint64 states = 0;
    int depth = 0;

    bool has(AccessibleState state) const { return (states >> unsigned(state)) & 1u; }
};

// What a test looks for: the showing object of `role` (any role when empty) in the window named `window`, named
// `name`, or (labelled) the one beside the label that reads `name`, for a field whose form
// gives it no name of its own: the first object of the role after the label among its
// siblings, to its right on its line.
struct AccessibleQuery
{
    QString window;
    QString role;
    QString name;
    bool labelled = false;

    // push button "Save" in the window "Network cameras", for a failure's message.
    std::string describe() const;
};

// The accessible objects of one process (its D-Bus connection found by the process id) on
// the accessibility bus of `bus`. Every call is a fresh read of what it returns; only the
// numbers of the objects (numbered()) are kept between calls.
class AccessibleTree
{
public:
    AccessibleTree(const AccessibilityBus& bus, qint64 pid);
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    // The process's objects, depth first, the top-level windows at depth 1 under the
    // application at depth 0; those under a window whose name is not `window` are left out
    // (an empty `window` keeps all). Empty while the process has not published (yet); then
    // error() says where the read stopped.
    std::vector<AccessibleNode> read(const QString& window = QString());
    // The first object the query asks for; none while there is none.
    std::optional<AccessibleNode> find(const AccessibleQuery& query);
    // The objects as an indented listing of role, name, place and the main states, for a
    // failure's message.
    static QString dump(const std::vector<AccessibleNode>& nodes);

    // Every object of the process whose role is one of `roles`, each read alone (depth 0),
    // found by its number instead of from the application down: how the widgets of a popup
    // window are read, which the toolkit does not list among the application's windows (nor
    // a tree view its row widgets among its children). The toolkit's bridge numbers the
    // objects in the order it meets them and never numbers one again, so a number that
    // answers nothing below the highest one met is gone for good: the numbers are probed
    // once each, and past the highest met until a long run of them answers nothing.
    std::vector<AccessibleNode> numbered(const QStringList& roles);
    // The objects that lie directly in the one at `path`; empty when it has gone.
    std::vector<AccessibleNode> children(const QString& path);
    // The object at `path` alone; none when it has gone.
    std::optional<AccessibleNode> object(const QString& path);

    QString error() const { return m_error; }

private:
    bool connect();
    // Where an object is read from: its path, the one it lies in, and its depth there.
    struct Place
    {
        QString path;
        QString parent;
        int depth = 0;
    };
    // An object as read, and the paths of those that lie in it.
    struct Read
    {
        AccessibleNode node;
        std::vector<QString> inside;
    };
    // The objects at the places, each none when it could not be read (the process or the
    // object went).
    std::vector<std::optional<Read>> readWave(const std::vector<Place>& wave);
    std::optional<Read> readOne(const QString& path, const QString& parent, int depth);
    // The role of each numbered object met alive, by its number; and the highest number met.
    std::map<quint32, QString> m_numberedRoles;
    quint32 m_highestNumber = 0;
    // The numbers probed so far, all of them up to this one.
    quint32 m_probedUpTo = 0;
    QString m_sessionAddress;
    qint64 m_pid;
    QString m_connectionName;
    QString m_appBus; // the process's name on the accessibility bus
    QString m_error;
    bool m_connected = false;
};
