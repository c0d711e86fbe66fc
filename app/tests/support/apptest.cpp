#include "support/apptest.h"

#include "support/hostsupport.h"
#include "qrtestpaths.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "zqwidgets.h"

#include <QStandardPaths>

#include <cstdlib>

bool appTestDisplay(std::string* why)
{
    return ensureHostApplication(why) && holdDisplay(why);
}

QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "QR_HOST_CHILD"})
        env.remove(QString::fromLatin1(name));
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

QString programPath()
{
    return QString::fromStdString(testpaths::programDir()) + QStringLiteral("/QuorvanRemote");
}

QString MarkingTranslator::translate(const char*, const char* source, const char*, int) const
{
    if (!source || !*source)
        return QString();
    return QStringLiteral("«") + QString::fromUtf8(source) + QStringLiteral("»");
}

ScopedTranslator::ScopedTranslator(QTranslator* translator)
    : m_translator(translator)
{
    QCoreApplication::installTranslator(m_translator);
    // The application posts the change to its windows: deliver it now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

ScopedTranslator::~ScopedTranslator()
{
    QCoreApplication::removeTranslator(m_translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

namespace {

void addText(QStringList* texts, const QString& where, const QString& text)
{
    if (!text.isEmpty())
        texts->append(where + QStringLiteral(": ") + text);
}

void addTreeItem(QStringList* texts, QTreeWidgetItem* item)
{
    for (int c = 0; c < item->columnCount(); ++c)
        addText(texts, QStringLiteral("tree row"), item->text(c));
    for (int i = 0; i < item->childCount(); ++i)
        addTreeItem(texts, item->child(i));
}

} // namespace

QStringList shownTexts(QWidget* root)
{
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (w->isWindow())
            addText(&texts, name + QStringLiteral(" title"), w->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(w))
            addText(&texts, name, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            addText(&texts, name, button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            addText(&texts, name + QStringLiteral(" placeholder"), edit->placeholderText());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            addText(&texts, name + QStringLiteral(" placeholder"), edit->placeholderText());
        if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            addTreeItem(&texts, tree->headerItem());
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                addTreeItem(&texts, tree->topLevelItem(i));
        }
    }
    return texts;
}

QStringList rawKeys(QWidget* root)
{
    static const QRegularExpression marked(QStringLiteral("«[^»]*»"));
    static const QRegularExpression key(
        QStringLiteral("\\b(CC|ALS)_\\w+|: Filter$|: Clear text$|Some message to display|: PlusMinusButton$"));
    QStringList raw;
    for (const QString& text : shownTexts(root)) {
        QString rest = text;
        rest.remove(marked);
        if (rest.contains(key))
            raw.append(text);
    }
    return raw;
}

QStringList shownAndExplainedTexts(QWidget* root)
{
    QStringList texts = shownTexts(root);
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        addText(&texts, name + QStringLiteral(" tool tip"), w->toolTip());
        if (auto* group = qobject_cast<QGroupBox*>(w))
            addText(&texts, name + QStringLiteral(" title"), group->title());
        if (auto* box = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < box->count(); ++i)
                addText(&texts, name + QStringLiteral(" item"), box->itemText(i));
        if (auto* tree = qobject_cast<QTreeWidget*>(w))
            for (int i = 0; i < tree->columnCount(); ++i)
                addText(&texts, name + QStringLiteral(" column title"), tree->headerItem()->text(i));
        for (QAction* action : w->actions()) {
            addText(&texts, name + QStringLiteral(" action"), action->text());
            addText(&texts, name + QStringLiteral(" action tool tip"), action->toolTip());
        }
    }
    return texts;
}

QStringList keyLikeTexts(QWidget* root)
{
    // A key's words are joined by "_" (CC_Image_Save_Failed, hint_copy) or, after a
    // capitalised group name, by "." (CheckForUpdates.Downloading); a file name such as
    // QuorvanRemote.log or IMG_0001.JPG, or an address, is not one.
    static const QRegularExpression key(QStringLiteral(
        "(?<![\\w./:-])(?:[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z][A-Za-z0-9]*)+|[A-Z][A-Za-z0-9]*(?:\\.[A-Z][A-Za-z0-9_]*)+)"
        "(?![\\w/.-])"));
    // Of a rich text only what shows counts, not the addresses of its links.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QStringList found;
    for (const QString& text : shownAndExplainedTexts(root))
        if (key.match(text.section(QStringLiteral(": "), 1).remove(tag)).hasMatch())
            found << text;
    return found;
}

bool answerNextMessageBox(const std::function<void()>& action, const QString& buttonText, QString* boxText)
{
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || answered)
            return;
        answered = true;
        if (boxText)
            *boxText = box->text();
        if (buttonText.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text().remove(QLatin1Char('&')) == buttonText) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << buttonText.toStdString();
        box->reject();
    });
    // A hang in the box is caught by a bound rather than blocking the whole run.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
    });
    poll.start();
    bound.start(30000);
    action();
    return answered;
}

bool driveNextModal(const std::function<void()>& open, const std::function<bool(QWidget*)>& drive)
{
    QPointer<QWidget> taken;
    bool driven = false;
    bool offering = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (driven || offering || !modal || !modal->isVisible())
            return;
        // The drive may run an event loop of its own, in which this timer fires again.
        offering = true;
        taken = modal;
        driven = drive(modal);
        offering = false;
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    poll.start();
    bound.start(90000);
    open();
    return QTest::qWaitFor([&] { return driven && (!taken || !taken->isVisible()); }, 100000) && driven;
}

namespace {

// Notes every message box that shows, in whatever event loop it runs.
class MessageBoxSeen : public QObject
{
public:
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
            seen = true;
        return false;
    }
};

} // namespace

bool triggerAndWaitForMessageBox(const std::function<void()>& trigger, int timeoutMs)
{
    MessageBoxSeen watcher;
    qApp->installEventFilter(&watcher);
    trigger();
    const bool done = QTest::qWaitFor(
        [&] { return watcher.seen && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, timeoutMs);
    qApp->removeEventFilter(&watcher);
    return done;
}

void saveScreenshot(QWidget* widget, const QString& name)
{
    const char* dir = std::getenv("QR_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    widget->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

bool showAndWait(QWidget* widget)
{
    widget->show();
    return QTest::qWaitForWindowExposed(widget, 20000);
}

std::string iniValue(const QString& iniPath, const QString& section, const QString& key)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        return "<no python3>";
    QByteArray out;
    const QString script = QStringLiteral(
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.read(sys.argv[1])\n"
        "print(c.get(sys.argv[2],sys.argv[3],fallback='<missing>'),end='')\n");
    if (runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, iniPath, section, key}, &out) != 0)
        return "<python3 failed>";
    return out.toStdString();
}

QString commonIniPath()
{
    QDir common(zqwidgets::commonFolder());
    const QStringList inis = common.entryList({QStringLiteral("*.ini")});
    return inis.isEmpty() ? QString() : common.filePath(inis.first());
}
