#include "support/prefbench.h"

#include "ui_cpreferences.h"

#include "core/csettings.h"
#include "qt/preferences/cpreftabbase.h"

#include "support/apptest.h"
#include "support/hostsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

PrefBench::PrefBench(bool rail)
    : bench(std::make_unique<PanelBench>(rail))
    , shortcuts(std::make_unique<CShortcutControl>(nullptr))
    , parent(std::make_unique<QWidget>())
{
}

PrefBench::~PrefBench()
{
    window.reset();
    parent.reset();
    shortcuts.reset();
    bench.reset();
}

bool PrefBench::open()
{
    window.reset();
    window = std::make_unique<CPreferences>(bench->root, parent.get());
    return showAndWait(window.get());
}

namespace {
QTreeWidgetItem* rowOf(QTreeWidget* tree, int stackIndex)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == stackIndex)
            return *it;
    return nullptr;
}

bool clickRow(CPreferences& window, int stackIndex)
{
    QTreeWidget* tree = window.form()->m_availTabs;
    QTreeWidgetItem* row = rowOf(tree, stackIndex);
    if (!row)
        return false;
    tree->scrollToItem(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(row).center());
    return window.form()->m_tabs->currentIndex() == stackIndex;
}
} // namespace

bool PrefBench::show(CPreferences::Tab tab)
{
    const int index = window->form()->m_tabs->indexOf(window->page(tab));
    return index >= 0 && clickRow(*window, index);
}

bool PrefBench::showShortcuts()
{
    return clickRow(*window, 1);
}

void PrefBench::click(QDialogButtonBox::StandardButton button)
{
    QTest::mouseClick(window->form()->buttonBox->button(button), Qt::LeftButton);
}

std::string PrefBench::ini(const char* key) const
{
    return iniText(key);
}

std::string iniText(const char* key)
{
    QString name = QString::fromLatin1(key);
    const int slash = name.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QStringLiteral("General") : name.left(slash);
    const QString rest = slash < 0 ? name : name.mid(slash + 1);
    return iniValue(commonIniPath(), section, QString(rest).replace(QLatin1Char('/'), QLatin1Char('\\')));
}

std::string PrefBench::iniBytes() const
{
    QFile file(commonIniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::map<std::string, std::string> PrefBench::iniAll() const
{
    std::map<std::string, std::string> all;
    QByteArray out;
    // One key and its value a line, tab between; configparser keeps the keys' case here.
    const QString script = QStringLiteral(
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "for s in c.sections():\n"
        "  for k,v in c.items(s):\n"
        "    print((s+'/'+k.replace('\\\\','/')).encode('unicode_escape').decode()+'\\t'+v.encode('unicode_escape').decode())\n");
    if (runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, commonIniPath()}, &out) != 0) {
        all["<python3 failed>"] = "";
        return all;
    }
    for (const QByteArray& line : out.split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab > 0)
            all[line.left(tab).toStdString()] = line.mid(tab + 1).toStdString();
    }
    return all;
}

bool answerMessageBoxes(const std::function<void()>& action, const QStringList& buttons, QStringList* texts)
{
    int answered = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool() || answered >= buttons.size())
            return;
        box->setProperty("answered", true);
        if (texts)
            texts->append(box->text());
        const QString wanted = buttons[answered++];
        for (QAbstractButton* button : box->buttons()) {
            if (button->text().remove(QLatin1Char('&')) == wanted) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << wanted.toStdString();
        box->reject();
    });
    // A box left open is closed by a bound rather than blocking the whole run.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    poll.start();
    bound.start(30000);
    action();
    return answered == buttons.size();
}
