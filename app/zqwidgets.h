#pragma once
// Set-up of the application's widget library, the file names it attaches to bug reports,
// and small helpers shared by the windows.

#include "core/cbytearray.h"
#include "text/cstring.h"

#include <QByteArray>
#include <QString>

class CString;
class QMainWindow;
class QWidget;

namespace zqwidgets {

// Set at start-up: the current log, the previous run's log and the ini settings file,
// each a file name inside the common folder.
extern QString g_logFileName;
extern QString g_prevLogFileName;
extern QString g_iniFileName;

int init();
void deinit();

void setLogFileName(const QString& name);
void setPrevLogFileName(const QString& name);
void setIniFileName(const QString& name);

// The text inside an HTML table as wide as the text in the tooltip font, so a long path
// shows on one line instead of being wrapped by the tooltip.
QString toolipForLongText(const QString& text);

// A user-visible text looked up through Qt's translation in the given context; the
// installed translator answers by key whatever the context.
QString tr(const char* context, const char* key);

// The common folder of the application object (ends with a separator); empty without one.
QString commonFolder();
// Text between the libraries' UTF-8 strings and Qt's.
QString toQString(const CString& text);
CString toCString(const QString& text);
QByteArray toQByteArray(const CByteArray& bytes);
CByteArray toCByteArray(const QByteArray& bytes);

} // namespace zqwidgets

// The first widget from `widget` upwards that is a main window; null when there is none.
QMainWindow* parentMainWindow(QWidget* widget);

// Resource hook kept for start-up code that expects it; the bundles register themselves.
void zqwidgets_initResources();
