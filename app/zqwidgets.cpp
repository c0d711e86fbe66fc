#include "zqwidgets.h"

#include "core/capplication.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMainWindow>
#include <QToolTip>

namespace zqwidgets {

QString g_logFileName;
QString g_prevLogFileName;
QString g_iniFileName;

int init()
{
    return 0;
}

void deinit() {}

void setLogFileName(const QString& name)
{
    g_logFileName = name;
}

void setPrevLogFileName(const QString& name)
{
    g_prevLogFileName = name;
}

void setIniFileName(const QString& name)
{
    g_iniFileName = name;
}

QString toolipForLongText(const QString& text)
{
    static const QString kTemplate = QStringLiteral(
        "<html>   <table width = \"%1\">       <tr>          <td width = \"%1\">             %2          </td>"
        "       </tr>   </table></html>");
    const int width = QFontMetrics(QToolTip::font()).horizontalAdvance(text) + 20;
    // One pass, so a "%2" inside the text is not taken for the marker.
    // The text is often a path from the file system: escaped, never read as markup.
    return kTemplate.arg(QString::number(width), text.toHtmlEscaped());
}

QString tr(const char* context, const char* key)
{
    return QCoreApplication::translate(context, key);
}

QString commonFolder()
{
    if (!cApp())
        return QString();
    return toQString(cApp()->commonPath());
}

QString toQString(const CString& text)
{
    return QString::fromUtf8(text.data() ? text.data() : "", static_cast<int>(text.dataSize()));
}

CString toCString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

QByteArray toQByteArray(const CByteArray& bytes)
{
    return QByteArray(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
}

CByteArray toCByteArray(const QByteArray& bytes)
{
    return CByteArray(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace zqwidgets

QMainWindow* parentMainWindow(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->metaObject()->inherits(&QMainWindow::staticMetaObject))
            return static_cast<QMainWindow*>(w);
    }
    return nullptr;
}

void zqwidgets_initResources() {}
