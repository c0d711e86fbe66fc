#include "fullsizescrollarea.h"

#include <QScrollBar>

FullSizeScrollArea::FullSizeScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

QSize FullSizeScrollArea::sizeHint() const
{
    // QScrollArea bounds its hint to a few dozen lines of text; this one does not, and
    // leaves room for both bars, so that where the window gets this size neither shows.
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return content->sizeHint().expandedTo(content->minimumSizeHint())
           + QSize(frame + verticalScrollBar()->sizeHint().width(), frame + horizontalScrollBar()->sizeHint().height());
}
