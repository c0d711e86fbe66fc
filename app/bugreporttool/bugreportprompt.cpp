#include "bugreporttool/bugreportprompt.h"

#include "ui_bugreportprompt.h"

#include "bugreporttool/bugreportwidget.h"
#include "zqwidgets.h"

#include <QEvent>
#include <QFile>
#include <QTextStream>

QString BugreportPrompt::m_normalExitMarkerString;

BugreportPrompt::BugreportPrompt(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_BugreportPrompt)
{
    ui->setupUi(this);
    ui->label->setTextFormat(Qt::RichText);
    connect(ui->checkBox, &QCheckBox::toggled, this, &BugreportPrompt::setDontShowAgain);
    adjustSize();
}

BugreportPrompt::~BugreportPrompt()
{
    delete ui;
}

void BugreportPrompt::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // Texts of another length: the dialog fits them again.
        adjustSize();
    }
}

void BugreportPrompt::setNormalExitMarkerString(const QString& marker)
{
    m_normalExitMarkerString = marker;
}

bool BugreportPrompt::checkLogForNormalExit(const QString& path)
{
    const QString file = path.isEmpty() ? zqwidgets::commonFolder() + zqwidgets::g_prevLogFileName : path;
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return true;
    QTextStream stream(&log);
    QString line;
    while (stream.readLineInto(&line)) {
        if (line.contains(m_normalExitMarkerString, Qt::CaseSensitive))
            return true;
    }
    return false;
}

int BugreportPrompt::offerReport(QWidget* parent, bool* dontShowAgain)
{
    BugreportPrompt prompt(parent);
    const int answer = prompt.exec();
    if (dontShowAgain)
        *dontShowAgain = prompt.dontShowAgain();
    if (answer == QDialog::Accepted) {
        BugreportWidget form(parent, false);
        form.setUsePrevLog(true);
        form.exec();
    }
    return answer;
}
