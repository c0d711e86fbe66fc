#pragma once
// The histogram panel: shows the histogram of the current live-view frame (or of the shot
// under review) that the histogram controller draws straight into the panel's own pixel
// buffer, with two toggles: colour or monochrome curves, and the live view's highlight of
// overexposed areas.

#include "callback/callback.h"
#include "zqimagefile.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class CCntHistogram;
class CControllersRemote;

// A small two-state icon: a press of any mouse button flips it and says so.
class CHistogramLabel : public QLabel
{
    Q_OBJECT
public:
    // `inactive` shows while the state is off, `active` while it is on.
    CHistogramLabel(QWidget* parent, const QPixmap& inactive, const QPixmap& active, bool state);

    // The first text explains the active state; the second the inactive one (the first
    // again when it is empty).
    void setTooltips(const QString& active, const QString& inactive);
    // Sets the state without emitting clicked().
    void setActive(bool state);
    bool active() const { return m_active; }
    void changeIcon();

signals:
    void clicked(bool state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // A disabled toggle draws its greyed icon from a cache: the label itself would grey the
    // icon again on every paint, at live-view rate.
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_active;
    QPixmap m_activePixmap;
    QPixmap m_inactivePixmap;
    // The greyed icons of the inactive and the active state, made when first drawn.
    QPixmap m_disabledPixmaps[2];
    QString m_activeTooltip;
    QString m_inactiveTooltip;
};

class CHistogram : public QWidget
{
public:
    explicit CHistogram(QWidget* parent = nullptr);
    ~CHistogram() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void needRedraw();
    void controlStateChanged();
    void monoChanged(bool on);
    void higlightOverexposedAreas(bool on);

    QSize sizeHint() const override;

    CHistogramLabel* monoToggle() const { return m_mono; }
    CHistogramLabel* overexposureToggle() const { return m_overexposure; }
    // The picture the controller draws into: empty until a resize with a live controller.
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    std::weak_ptr<CCntHistogram> m_controller;
    // The pixels the controller draws into; m_picture shows the same memory without a copy.
    // Both are replaced only once the controller holds the new buffer as its target.
    ZQImageFile m_target;
    QImage m_picture;
    CHistogramLabel* m_mono;
    CHistogramLabel* m_overexposure;
    CSlot m_slotRedraw;
    CSlot m_slotControlState;
};
