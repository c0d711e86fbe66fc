#pragma once
// The Qt widgets of a program under test read as assistive technology reads them: its
// accessible objects (role, name, place on the screen, state) over AT-SPI, on a session bus
// that the test starts for that program alone.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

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
// the accessibility bus of `bus`. Every call is a fresh read: nothing is kept between them.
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

    QString error() const { return m_error; }

private:
    bool connect();
    QString m_sessionAddress;
    qint64 m_pid;
    QString m_connectionName;
    QString m_appBus; // the process's name on the accessibility bus
    QString m_error;
    bool m_connected = false;
};
