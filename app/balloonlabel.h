#pragma once
// The rounded notification balloon that the main window shows its messages in.

#include <QLabel>

class BalloonLabel : public QLabel
{
public:
    explicit BalloonLabel(const QString& text);

    // One line for a short text; a text wider than 350 scaled pixels wraps at 250.
    QSize sizeHint() const override;
};
