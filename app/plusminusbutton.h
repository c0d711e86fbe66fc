#pragma once
// A pair of tiny "+" and "-" tool buttons for a column header.

#include <QWidget>

class Ui_PlusMinusButton;

class PlusMinusButton : public QWidget
{
    Q_OBJECT
public:
    explicit PlusMinusButton(QWidget* parent = nullptr);
    ~PlusMinusButton() override;

signals:
    void plusButtonClicked();
    void minusButtonClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_PlusMinusButton* ui;
};
