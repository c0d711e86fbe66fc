#pragma once
// A scroll area that asks for its content's whole size: a window holding it opens as large
// as the content where the screen has room, and on a smaller screen shrinks below it with
// scroll bars instead of growing past the screen's edge.

#include <QScrollArea>

class FullSizeScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit FullSizeScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
};
