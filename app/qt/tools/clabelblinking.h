#pragma once
// The camera's battery indicator: one of five battery icons by the level in per cent, the
// level as its tooltip, and a low battery (below 30 %) blinking, 1000 ms shown and 500 ms
// dark, until another level is set.

#include <QLabel>
#include <QPixmap>
#include <QTimer>

class CLabelBlinking : public QLabel
{
public:
    explicit CLabelBlinking(QWidget* parent = nullptr);

    // The label takes the height of this widget's size hint.
    void setLinkedWidget(QWidget* widget);
    void setValue(int level);
    int value() const { return m_value; }
    // Starts a dark phase.
    void lbHide();

    QSize sizeHint() const override;

    int iconIndex() const { return m_iconIndex; }
    bool isDark() const { return m_hidden; }
    bool isBlinking() const { return m_timer.isActive(); }
    int blinkInterval() const { return m_timer.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadImages();
    void onTimeBlink();

    int m_value = -1;
    int m_iconIndex = -1;
    QPixmap m_images[5];
    bool m_hidden = false;
    QTimer m_timer;
    QWidget* m_linked = nullptr;
};
