#include "os/csettingsos_qt.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointF>
#include <QSizeF>

namespace {

const char* const kSource = "src/os/csettingsos_qt";

// The QVariant stored for a value; an invalid one for types the ini file cannot keep.
QVariant toQVariant(const ZQVariant& value, bool* known)
{
    *known = true;
    switch (value.type()) {
    case ZQVariant::Int:
        return QVariant(static_cast<qlonglong>(value.toInt64(true)));
    case ZQVariant::UInt:
        return QVariant(static_cast<qulonglong>(value.toUInt64(true)));
    case ZQVariant::Double:
        return QVariant(value.toDouble(true));
    case ZQVariant::Bool:
        return QVariant(value.toBool(true));
    case ZQVariant::String: {
        const CString text = value.toString();
        return QVariant(QString::fromUtf8(text.data() ? text.data() : "", static_cast<int>(text.dataSize())));
    }
    case ZQVariant::ByteArray: {
        const CByteArray bytes = value.toByteArray();
        return QVariant(QByteArray(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize())));
    }
    case ZQVariant::Size: {
        const CSizex<float> size = value.toSizef();
        return QVariant(QSizeF(size.width(), size.height()));
    }
    case ZQVariant::Point: {
        const CPointx<float> point = value.toPointf();
        return QVariant(QPointF(point.x_sc(), point.y_sc()));
    }
    default:
        *known = false;
        return QVariant();
    }
}

ZQVariant fromQVariant(const QVariant& value)
{
    if (!value.isValid())
        return ZQVariant();
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
        return ZQVariant(value.toBool());
    case QMetaType::Double:
        return ZQVariant(value.toDouble());
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        return ZQVariant(CString(utf8.constData(), utf8.size()));
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        CByteArray result;
        result.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        return ZQVariant(result);
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return ZQVariant(CSizex<int>(size.width(), size.height()));
    }
    case QMetaType::QSizeF: {
        const QSizeF size = value.toSizeF();
        return ZQVariant(CSizex<float>(static_cast<float>(size.width()), static_cast<float>(size.height())));
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return ZQVariant(CPointx<int>(point.x(), point.y()));
    }
    case QMetaType::QPointF: {
        const QPointF point = value.toPointF();
        return ZQVariant(CPointx<float>(static_cast<float>(point.x()), static_cast<float>(point.y())));
    }
    default:
        return ZQVariant(static_cast<long long>(value.toLongLong()));
    }
}

// The ini file holds the server password's verifier: it is the user's alone. Made with mode
// 0600 before the first write, since Qt keeps the mode of a file it rewrites.
void keepIniPrivate(const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        Logger() << "keepIniPrivate" << "Cannot make the settings file private" << path.toUtf8().constData();
    ::close(fd);
}

} // namespace

CSettingsOs::~CSettingsOs() = default;

CSettingsOs_Qt::CSettingsOs_Qt()
    : m_settings(iniFilePath(), QSettings::IniFormat)
{
}

CSettingsOs_Qt::~CSettingsOs_Qt()
{
    // QSettings writes on its own schedule and keeps failures to itself; ask once at the end.
    if (m_settings.fileName().isEmpty())
        return;
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        Logger() << QR_LOG_FUNCTION << "Cannot write the settings file" << m_settings.fileName();
}

QString CSettingsOs_Qt::iniFilePath()
{
    if (!cApp()) {
        triggerAssertion("cApp()", QR_ASSERT_FUNCTION, kSource, 28);
        return QString();
    }
    const CString common = cApp()->commonPath();
    QString path = QString::fromUtf8(common.data() ? common.data() : "", static_cast<int>(common.dataSize()));

    // The property lives on the application object; without one only the name is known.
    QString fileName;
    if (QCoreApplication* application = QCoreApplication::instance())
        fileName = application->property("IniFileName").toString();
    if (fileName.isEmpty())
        fileName = QCoreApplication::applicationName() + QStringLiteral(".ini");
    return path + fileName;
}

void CSettingsOs_Qt::keepPrivate()
{
    if (!m_private) {
        keepIniPrivate(m_settings.fileName());
        m_private = true;
    }
}

void CSettingsOs_Qt::setValue(const char* key, const ZQVariant& value)
{
    bool known = false;
    const QVariant converted = toQVariant(value, &known);
    if (!known) {
        triggerAssertion_u("Unknown value type", QR_ASSERT_FUNCTION,
                           kSource, 87);
        return;
    }
    keepPrivate();
    m_settings.setValue(QString::fromLatin1(key ? key : ""), converted);
}

ZQVariant CSettingsOs_Qt::value(const char* key, const ZQVariant& defaultValue) const
{
    QVariant fallback;
    if (defaultValue.type() != ZQVariant::Invalid) {
        bool known = false;
        fallback = toQVariant(defaultValue, &known);
        if (!known)
            triggerAssertion_u("Unknown ZQVariant type",
                               QR_ASSERT_FUNCTION, kSource,
                               121);
    }
    return fromQVariant(m_settings.value(QString::fromLatin1(key ? key : ""), fallback));
}

bool CSettingsOs_Qt::wipe()
{
    m_settings.clear();
    return true;
}

void CSettingsOs_Qt::setValue(const QString& key, const QVariant& value)
{
    keepPrivate();
    m_settings.setValue(key, value);
}

QVariant CSettingsOs_Qt::value(const QString& key, const QVariant& defaultValue) const
{
    return m_settings.value(key, defaultValue);
}
