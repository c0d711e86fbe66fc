#pragma once
// A line edit with an optional icon button inside its frame at either end (a button may
// carry a menu, and may fade in and out with the text), the borderless button itself, and
// the filter field built on them.

#include <QAbstractButton>
#include <QLineEdit>
#include <QPixmap>

class CFancyLineEditPrivate;
class QMenu;

class CIconButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(float iconOpacity READ iconOpacity WRITE setIconOpacity)
    Q_PROPERTY(bool autoHide READ hasAutoHide WRITE setAutoHide)
public:
    explicit CIconButton(QWidget* parent = nullptr);

    void setPixmap(const QPixmap& pixmap);
    QPixmap pixmap() const { return m_pixmap; }
    void setIconOpacity(float opacity);
    float iconOpacity() const { return m_iconOpacity; }
    void setAutoHide(bool on) { m_autoHide = on; }
    bool hasAutoHide() const { return m_autoHide; }

    // Fades the icon in or out over 160 ms.
    void animateShow(bool visible);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
    float m_iconOpacity = 1.0f;
    bool m_autoHide = false;
};

class CFancyLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    enum Side { Left = 0, Right = 1 };
    Q_ENUM(Side)

    explicit CFancyLineEdit(QWidget* parent = nullptr);
    ~CFancyLineEdit() override;

    void setButtonPixmap(Side side, const QPixmap& pixmap);
    QPixmap buttonPixmap(Side side) const;
    void setButtonMenu(Side side, QMenu* menu);
    QMenu* buttonMenu(Side side) const;
    void setButtonVisible(Side side, bool visible);
    bool isButtonVisible(Side side) const;
    void setButtonToolTip(Side side, const QString& tip);
    void setButtonFocusPolicy(Side side, Qt::FocusPolicy policy);
    void setMenuTabFocusTrigger(Side side, bool on);
    bool hasMenuTabFocusTrigger(Side side) const;
    void setAutoHideButton(Side side, bool on);
    bool hasAutoHideButton(Side side) const;

    CIconButton* button(Side side) const;

signals:
    void buttonClicked(CFancyLineEdit::Side side);
    void leftButtonClicked();
    void rightButtonClicked();

public slots:
    void checkButtons(const QString& text);
    void iconClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMargins();
    void updateButtonPositions();

    CFancyLineEditPrivate* d;
    QString m_oldText;
};

class CFilterLineEdit : public CFancyLineEdit
{
    Q_OBJECT
public:
    explicit CFilterLineEdit(QWidget* parent = nullptr);

signals:
    void filterChanged(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void slotTextChanged();

private:
    void retranslate();

    QString m_lastFilterText;
};
