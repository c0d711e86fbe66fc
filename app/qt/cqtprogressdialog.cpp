#include "cqtprogressdialog.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QVBoxLayout>

CQtProgressDialog::CQtProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowModality(Qt::ApplicationModal);
    m_label.setAlignment(Qt::AlignHCenter);
    // Whatever the operation's text holds, it is shown as it stands.
    m_label.setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setRange(0, 0);
    layout->addWidget(&m_label);
    layout->addWidget(bar);
}

void CQtProgressDialog::setLabelText(const QString& text)
{
    m_label.setText(text);
}

void CQtProgressDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
