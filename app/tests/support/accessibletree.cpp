#include "support/accessibletree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <tuple>

namespace {

// A call's bound: the program answers from its main thread, which a sanitizer build on a
// loaded machine keeps busy for a while; only a hang reaches it.
constexpr int kCallMs = 30000;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// The bridge's objects (but the application) are at kNumberedPrefix and their number; the
// numbers start at kFirstNumber.
const QString kNumberedPrefix = QStringLiteral("/org/a11y/atspi/accessible/");
constexpr quint32 kFirstNumber = 0x80000000u;
// Past the highest number met, a run this long that answers nothing ends the probe.
constexpr quint32 kUnansweredRun = 256;

QString pathOf(quint32 number)
{
    return kNumberedPrefix + QString::number(number);
}

std::optional<quint32> numberOf(const QString& path)
{
    if (!path.startsWith(kNumberedPrefix))
        return std::nullopt;
    bool ok = false;
    const quint32 number = path.mid(kNumberedPrefix.size()).toUInt(&ok);
    return ok && number >= kFirstNumber ? std::optional<quint32>(number) : std::nullopt;
}

QString uniqueConnectionName(const char* what)
{
    static std::atomic<int> counter {0};
    return QStringLiteral("qr-accessible-%1-%2").arg(QString::fromLatin1(what)).arg(++counter);
}

// One method call; its answer's arguments, or none (with `error` set) when it failed.
std::optional<QList<QVariant>> call(const QDBusConnection& bus, const QString& service, const QString& path,
                                    const QString& interface, const QString& method, const QList<QVariant>& arguments,
                                    QString& error)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = QStringLiteral("%1 %2 %3.%4: %5").arg(service, path, interface, method, reply.errorMessage());
        return std::nullopt;
    }
    return reply.arguments();
}

// The (bus name, object path) pairs of an AT-SPI reference list.
std::vector<std::pair<QString, QString>> references(const QVariant& answer)
{
    std::vector<std::pair<QString, QString>> found;
    const QDBusArgument argument = answer.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        found.emplace_back(service, path.path());
    }
    argument.endArray();
    return found;
}

} // namespace

AccessibilityBus::AccessibilityBus(const QString& runtimeDir)
{
    QDir().mkpath(runtimeDir);
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The accessibility bus's launcher, started by this bus, puts its socket in the runtime
    // folder (else in the home folder, shared by every test of a run).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(30000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // The daemon prints its address, and a newline, once it takes connections.
    QByteArray printed;
    while (!printed.contains('\n') && m_daemon.state() == QProcess::Running) {
        if (!m_daemon.waitForReadyRead(30000))
            break;
        printed += m_daemon.readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        m_error = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return;
    }
    m_address = QString::fromUtf8(printed.left(printed.indexOf('\n'))).trimmed();
}

AccessibilityBus::~AccessibilityBus()
{
    // AT-SPI's bus and registry, which this bus started, end when it goes.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
}

void AccessibilityBus::addTo(QProcessEnvironment& env) const
{
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // A number that answers nothing (numbered()'s probe) is a warning of the bridge's.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.accessibility.atspi.warning=false"));
}

AccessibleTree::AccessibleTree(const AccessibilityBus& bus, qint64 pid)
    : m_sessionAddress(bus.address())
    , m_pid(pid)
    , m_connectionName(uniqueConnectionName("a11y"))
{
}

AccessibleTree::~AccessibleTree()
{
    if (m_connected)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AccessibleTree::connect()
{
    if (!m_connected) {
        // The session bus says where the accessibility bus is (starting it on the first ask).
        const QString sessionName = uniqueConnectionName("session");
        std::optional<QList<QVariant>> address;
        {
            const QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, sessionName);
            if (!session.isConnected()) {
                m_error = QStringLiteral("no connection to the session bus ") + m_sessionAddress;
            } else {
                address = call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"), {}, m_error);
            }
        }
        QDBusConnection::disconnectFromBus(sessionName);
        if (!address)
            return false;
        const QDBusConnection a11y = QDBusConnection::connectToBus(address->first().toString(), m_connectionName);
        if (!a11y.isConnected()) {
            QDBusConnection::disconnectFromBus(m_connectionName);
            m_error = QStringLiteral("no connection to the accessibility bus ") + address->first().toString();
            return false;
        }
        m_connected = true;
    }
    if (!m_appBus.isEmpty())
        return true;
    // The registry lists the applications that published their objects; the one of the
    // process is found by its connection's process id.
    const QDBusConnection a11y(m_connectionName);
    const auto apps = call(a11y, QStringLiteral("org.a11y.atspi.Registry"), kRootPath, kAccessible,
                           QStringLiteral("GetChildren"), {}, m_error);
    if (!apps)
        return false;
    for (const auto& [service, path] : references(apps->first())) {
        QString ignored;
        const auto pid = call(a11y, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                              {service}, ignored);
        if (pid && qint64(pid->first().toUInt()) == m_pid) {
            m_appBus = service;
            return true;
        }
    }
    m_error = QStringLiteral("process %1 has published no accessible objects (yet)").arg(m_pid);
    return false;
}

std::optional<std::pair<AccessibleNode, std::vector<QString>>> AccessibleTree::readOne(const QString& path,
                                                                                       const QString& parent, int depth)
{
    const QDBusConnection a11y(m_connectionName);
    AccessibleNode node;
    node.path = path;
    node.parent = parent;
    node.depth = depth;
    const auto role = call(a11y, m_appBus, path, kAccessible, QStringLiteral("GetRoleName"), {}, m_error);
    const auto name = call(a11y, m_appBus, path, kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")}, m_error);
    const auto states = call(a11y, m_appBus, path, kAccessible, QStringLiteral("GetState"), {}, m_error);
    const auto children = call(a11y, m_appBus, path, kAccessible, QStringLiteral("GetChildren"), {}, m_error);
    if (!role || !name || !states || !children)
        return std::nullopt;
    node.role = role->first().toString();
    node.name = name->first().value<QDBusVariant>().variant().toString();
    const QDBusArgument stateBits = states->first().value<QDBusArgument>();
    stateBits.beginArray();
    for (int word = 0; !stateBits.atEnd(); ++word) {
        quint32 bits = 0;
        stateBits >> bits;
        if (word < 2)
            node.states |= quint64(bits) << (32 * word);
    }
    stateBits.endArray();
    // The application itself has no place on the screen.
    QString ignored;
    if (const auto extents = path != kRootPath ? call(a11y, m_appBus, path, QStringLiteral("org.a11y.atspi.Component"),
                                                      QStringLiteral("GetExtents"), {QVariant::fromValue(0u)}, ignored)
                                               : std::nullopt) {
        const QDBusArgument box = extents->first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        node.rect = QRect(x, y, width, height);
    }
    std::vector<QString> inside;
    for (const auto& [service, child] : references(children->first()))
        inside.push_back(child);
    return std::make_pair(node, inside);
}

std::vector<AccessibleNode> AccessibleTree::read(const QString& window)
{
    if (!connect())
        return {};
    std::vector<AccessibleNode> nodes;
    // Depth first, from the application's root object: (path, parent, depth).
    std::vector<std::tuple<QString, QString, int>> pending {{kRootPath, QString(), 0}};
    while (!pending.empty()) {
        const auto [path, parent, depth] = pending.back();
        pending.pop_back();
        const auto one = readOne(path, parent, depth);
        if (!one) {
            // The process went, or the object did while it was read (a window closed):
            // the whole read is void, and the next one starts again.
            m_appBus.clear();
            return {};
        }
        const bool skipped = depth == 1 && !window.isEmpty() && one->first.name != window;
        nodes.push_back(one->first);
        m_error.clear();
        if (skipped)
            continue;
        // Reversed onto the stack, so the first child is read first.
        for (auto it = one->second.rbegin(); it != one->second.rend(); ++it)
            pending.emplace_back(*it, path, depth + 1);
    }
    return nodes;
}

std::vector<AccessibleNode> AccessibleTree::numbered(const QStringList& roles)
{
    // The numbers met in a walk from the application down: the highest of them is met alive.
    for (const AccessibleNode& node : read()) {
        const std::optional<quint32> number = numberOf(node.path);
        if (number && *number > m_highestNumber)
            m_highestNumber = *number;
    }
    if (m_appBus.isEmpty())
        return {};
    const QDBusConnection a11y(m_connectionName);
    // Each number not probed yet: those up to the highest met, then on until a run of
    // kUnansweredRun answers nothing (objects that came and went since leave such gaps).
    const quint32 from = m_probedUpTo == 0 ? kFirstNumber : m_probedUpTo + 1;
    quint32 unanswered = 0;
    for (quint32 number = from; number <= m_highestNumber || unanswered < kUnansweredRun; ++number) {
        QString ignored;
        const auto role = call(a11y, m_appBus, pathOf(number), kAccessible, QStringLiteral("GetRoleName"), {}, ignored);
        if (!role) {
            ++unanswered;
            continue;
        }
        unanswered = 0;
        m_numberedRoles[number] = role->first().toString();
        m_highestNumber = std::max(m_highestNumber, number);
    }
    // The numbers past the highest one met that answered nothing may yet be given out.
    m_probedUpTo = m_highestNumber;
    std::vector<AccessibleNode> nodes;
    for (auto it = m_numberedRoles.begin(); it != m_numberedRoles.end();) {
        if (!roles.contains(it->second)) {
            ++it;
            continue;
        }
        const std::optional<AccessibleNode> node = object(pathOf(it->first));
        if (!node) {
            it = m_numberedRoles.erase(it);
            continue;
        }
        nodes.push_back(*node);
        ++it;
    }
    return nodes;
}

std::vector<AccessibleNode> AccessibleTree::children(const QString& path)
{
    if (!connect())
        return {};
    const auto one = readOne(path, QString(), 0);
    if (!one)
        return {};
    std::vector<AccessibleNode> found;
    for (const QString& child : one->second) {
        const auto inside = readOne(child, path, 1);
        if (!inside)
            return {};
        found.push_back(inside->first);
    }
    return found;
}

std::optional<AccessibleNode> AccessibleTree::object(const QString& path)
{
    if (!connect())
        return std::nullopt;
    // The object says what it lies in.
    const QDBusConnection a11y(m_connectionName);
    const auto parent = call(a11y, m_appBus, path, kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Parent")}, m_error);
    if (!parent)
        return std::nullopt;
    QString service;
    QDBusObjectPath parentPath;
    const QDBusArgument reference = parent->first().value<QDBusVariant>().variant().value<QDBusArgument>();
    reference.beginStructure();
    reference >> service >> parentPath;
    reference.endStructure();
    const auto one = readOne(path, parentPath.path(), 0);
    return one ? std::optional<AccessibleNode>(one->first) : std::nullopt;
}

std::optional<AccessibleNode> AccessibleTree::find(const AccessibleQuery& query)
{
    const std::vector<AccessibleNode> nodes = read(query.window);
    const auto showing = [](const AccessibleNode& node) { return node.depth > 1 && node.has(AccessibleState::Showing); };
    for (size_t i = 0; i < nodes.size(); ++i) {
        const AccessibleNode& node = nodes[i];
        if (!showing(node) || node.name != query.name)
            continue;
        if (!query.labelled) {
            if (query.role.isEmpty() || node.role == query.role)
                return node;
            continue;
        }
        if (node.role != QLatin1String("label"))
            continue;
        const int line = node.rect.center().y();
        for (size_t j = i + 1; j < nodes.size() && nodes[j].depth >= node.depth; ++j) {
            const AccessibleNode& field = nodes[j];
            if (field.depth == node.depth && showing(field) && field.role == query.role && field.rect.left() >= node.rect.right()
                && field.rect.top() <= line && line <= field.rect.bottom())
                return field;
        }
    }
    return std::nullopt;
}

std::string AccessibleQuery::describe() const
{
    const QString what = (role.isEmpty() ? QStringLiteral("object") : role) + (labelled ? QStringLiteral(" labelled") : QString());
    return what.toStdString() + " \"" + name.toStdString() + "\" in "
           + (window.isEmpty() ? std::string("any window") : "the window \"" + window.toStdString() + "\"");
}

QString AccessibleTree::dump(const std::vector<AccessibleNode>& nodes)
{
    QString text;
    for (const AccessibleNode& node : nodes) {
        text += QString(2 * node.depth, QLatin1Char(' '));
        text += QStringLiteral("%1 \"%2\" %3x%4+%5+%6")
                    .arg(node.role, node.name)
                    .arg(node.rect.width())
                    .arg(node.rect.height())
                    .arg(node.rect.x())
                    .arg(node.rect.y());
        const std::pair<AccessibleState, const char*> shown[] = {{AccessibleState::Showing, "showing"},
                                                                 {AccessibleState::Enabled, "enabled"},
                                                                 {AccessibleState::Checked, "checked"},
                                                                 {AccessibleState::Focused, "focused"}};
        for (const auto& [state, word] : shown)
            if (node.has(state))
                text += QLatin1Char(' ') + QLatin1String(word);
        text += QLatin1Char('\n');
    }
    return text;
}
