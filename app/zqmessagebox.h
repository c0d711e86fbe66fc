#pragma once
// A question box with a check box that tells the caller not to ask again.

#include <QDialog>
#include <QDialogButtonBox>

#include <utility>

class Ui_ZQMessageBox;

class ZQMessageBox : public QDialog
{
    Q_OBJECT
public:
    explicit ZQMessageBox(QWidget* parent);
    ~ZQMessageBox() override;

    // Keeps the key and shows its translation (the key itself when it has none).
    void setText(const QString& text);
    QString text() const;
    void setStandardButtons(QDialogButtonBox::StandardButtons buttons);
    bool dontAskAgainCheckboxSelected() const;

    // Runs a box modally: the button clicked (NoButton when the box was closed without
    // one) and whether the check box was ticked.
    static std::pair<QDialogButtonBox::StandardButton, bool>
    question(const QString& text, QDialogButtonBox::StandardButtons buttons, QWidget* parent);

    Ui_ZQMessageBox* form() const { return ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_ZQMessageBox* ui;
    QString m_text;
};
