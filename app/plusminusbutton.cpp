#include "plusminusbutton.h"

#include "ui_plusminusbutton.h"

#include <QEvent>

int qInitResources_headerviewhack();

PlusMinusButton::PlusMinusButton(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_PlusMinusButton)
{
    qInitResources_headerviewhack();
    ui->setupUi(this);
    connect(ui->plusBtn, &QAbstractButton::clicked, this, &PlusMinusButton::plusButtonClicked);
    connect(ui->minusBtn, &QAbstractButton::clicked, this, &PlusMinusButton::minusButtonClicked);
}

PlusMinusButton::~PlusMinusButton()
{
    delete ui;
}

void PlusMinusButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
