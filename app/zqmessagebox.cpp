#include "zqmessagebox.h"

#include "ui_zqmessagebox.h"

#include <QAbstractButton>
#include <QEvent>

ZQMessageBox::ZQMessageBox(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_ZQMessageBox)
{
    ui->setupUi(this);
}

ZQMessageBox::~ZQMessageBox()
{
    delete ui;
}

void ZQMessageBox::setText(const QString& text)
{
    m_text = text;
    const QByteArray key = text.toUtf8();
    ui->label->setText(QCoreApplication::translate("QDialog", key.constData()));
}

QString ZQMessageBox::text() const
{
    return m_text;
}

void ZQMessageBox::setStandardButtons(QDialogButtonBox::StandardButtons buttons)
{
    ui->buttonBox->setStandardButtons(buttons);
}

bool ZQMessageBox::dontAskAgainCheckboxSelected() const
{
    return ui->checkBox->isChecked();
}

void ZQMessageBox::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        setText(m_text);
    }
}

std::pair<QDialogButtonBox::StandardButton, bool>
ZQMessageBox::question(const QString& text, QDialogButtonBox::StandardButtons buttons, QWidget* parent)
{
    ZQMessageBox box(parent);
    box.setText(text);
    box.setStandardButtons(buttons);
    QDialogButtonBox::StandardButton clicked = QDialogButtonBox::NoButton;
    // clicked comes before accepted or rejected, so the button is known before the box closes.
    QObject::connect(
        box.ui->buttonBox, &QDialogButtonBox::clicked, &box,
        [&box, &clicked](QAbstractButton* button) { clicked = box.ui->buttonBox->standardButton(button); },
        Qt::DirectConnection);
    box.exec();
    return {clicked, box.dontAskAgainCheckboxSelected()};
}
