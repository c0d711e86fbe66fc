#include "support/accessibletree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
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
// The objects of a wave whose calls are out at once: a bus limits the answers a connection
// may await (D-Bus's default is 128), and each object takes five calls.
constexpr size_t kWaveObjects = 20;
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

// One method call, sent without waiting for its answer.
struct SentCall
{
    QDBusPendingCall pending;
    QString what;
};

SentCall send(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
              const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return {bus.asyncCall(message, kCallMs), QStringLiteral("%1 %2 %3.%4").arg(service, path, interface, method)};
}

// A sent call's answer's arguments, once it came, or none (with `error` set) when it failed.
std::optional<QList<QVariant>> answerOf(SentCall& sent, QString& error)
{
    sent.pending.waitForFinished();
    const QDBusMessage reply = sent.pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = sent.what + QStringLiteral(": ") + reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments();
}

// One method call; its answer's arguments, or none (with `error` set) when it failed.
std::optional<QList<QVariant>> call(const QDBusConnection& bus, const QString& service, const QString& path,
                                    const QString& interface, const QString& method, const QList<QVariant>& arguments,
                                    QString& error)
{
    SentCall sent = send(bus, service, path, interface, method, arguments);
    return answerOf(sent, error);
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

std::vector<std::optional<AccessibleTree::Read>> AccessibleTree::readWave(const std::vector<Place>& wave)
{
    if (wave.size() > kWaveObjects) {
        std::vector<std::optional<Read>> read;
        for (size_t from = 0; from < wave.size(); from += kWaveObjects) {
            const size_t to = std::min(wave.size(), from + kWaveObjects);
            for (std::optional<Read>& one : readWave(std::vector<Place>(wave.begin() + long(from), wave.begin() + long(to))))
                read.push_back(std::move(one));
        }
        return read;
    }
    const QDBusConnection a11y(m_connectionName);
    // Every call of the wave goes out before the first answer is awaited: the program's
    // main thread, busy drawing on a loaded machine, then answers them all at its next turn
    // rather than one at each turn.
    struct Calls
    {
        SentCall role, name, states, children;
        std::optional<SentCall> extents;
    };
    std::vector<Calls> sent;
    sent.reserve(wave.size());
    for (const Place& place : wave) {
        const QString& path = place.path;
        Calls calls {send(a11y, m_appBus, path, kAccessible, QStringLiteral("GetRoleName"), {}),
                     send(a11y, m_appBus, path, kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")}),
                     send(a11y, m_appBus, path, kAccessible, QStringLiteral("GetState"), {}),
                     send(a11y, m_appBus, path, kAccessible, QStringLiteral("GetChildren"), {}),
                     std::nullopt};
        // The application itself has no place on the screen.
        if (path != kRootPath)
            calls.extents = send(a11y, m_appBus, path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
                                 {QVariant::fromValue(0u)});
        sent.push_back(std::move(calls));
    }
    std::vector<std::optional<Read>> read;
    read.reserve(wave.size());
    for (size_t i = 0; i < wave.size(); ++i) {
        Calls& calls = sent[i];
        AccessibleNode node;
        node.path = wave[i].path;
        node.parent = wave[i].parent;
        node.depth = wave[i].depth;
        const auto role = answerOf(calls.role, m_error);
        const auto name = answerOf(calls.name, m_error);
        const auto states = answerOf(calls.states, m_error);
        const auto children = answerOf(calls.children, m_error);
        QString ignored;
        const auto extents = calls.extents ? answerOf(*calls.extents, ignored) : std::nullopt;
        if (!role || !name || !states || !children) {
            read.emplace_back();
            continue;
        }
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
        if (extents) {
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
        read.emplace_back(Read {node, inside});
    }
    return read;
}

std::optional<AccessibleTree::Read> AccessibleTree::readOne(const QString& path, const QString& parent, int depth)
{
    return readWave({Place {path, parent, depth}}).front();
}

std::vector<AccessibleNode> AccessibleTree::read(const QString& window)
{
    if (!connect())
        return {};
    // Read a level at a time (each level's objects in one wave of calls), then listed depth
    // first from the application's root object.
    std::map<QString, Read> found;
    std::vector<Place> wave {{kRootPath, QString(), 0}};
    while (!wave.empty()) {
        const std::vector<std::optional<Read>> read = readWave(wave);
        std::vector<Place> next;
        for (size_t i = 0; i < wave.size(); ++i) {
            if (!read[i]) {
                // The process went, or the object did while it was read (a window closed):
                // the whole read is void, and the next one starts again.
                m_appBus.clear();
                return {};
            }
            Read& one = found[wave[i].path] = *read[i];
            if (wave[i].depth == 1 && !window.isEmpty() && one.node.name != window)
                one.inside.clear();
            for (const QString& child : one.inside)
                next.push_back({child, wave[i].path, wave[i].depth + 1});
        }
        wave = std::move(next);
    }
    m_error.clear();
    std::vector<AccessibleNode> nodes;
    std::vector<QString> pending {kRootPath};
    while (!pending.empty()) {
        const auto it = found.find(pending.back());
        pending.pop_back();
        if (it == found.end())
            continue;
        nodes.push_back(it->second.node);
        // Reversed onto the stack, so the first child is listed first.
        for (auto child = it->second.inside.rbegin(); child != it->second.inside.rend(); ++child)
            pending.push_back(*child);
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
    std::vector<Place> wave;
    for (const QString& child : one->inside)
        wave.push_back({child, path, 1});
    std::vector<AccessibleNode> found;
    for (const std::optional<Read>& inside : readWave(wave)) {
        if (!inside)
            return {};
        found.push_back(inside->node);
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
    return one ? std::optional<AccessibleNode>(one->node) : std::nullopt;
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
