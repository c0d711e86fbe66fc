#pragma once
// One row of the device-list popup: the selection mark, an icon for the kind of device and
// whether it is connected (a busy animation while it connects), one or two lines of names
// and an arrow on a connected remote server. A click on the row connects or disconnects the
// device, or opens a server's own list.

#include "text/cstring.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class CCntDeviceList;
class CDlgDeviceList;
class Ui_CDeviceListItem;

// The turning busy mark: twelve frames shown in turn while the timer runs.
class CProgressInfinity : public QLabel
{
public:
    explicit CProgressInfinity(QWidget* parent = nullptr);
    ~CProgressInfinity() override;

    void startAnimating();
    void stopAnimating();
    void setAnimateInterval(int ms);
    bool isAnimating() const { return m_timer.isActive(); }
    int frameIndex() const { return m_frame; }
    int frameCount() const { return int(m_frames.size()); }

private:
    void loadResources();
    void timeOfAnimate();

    std::vector<QPixmap> m_frames;
    QTimer m_timer;
    int m_frame = 0;
};

class CDeviceListItem : public QWidget
{
public:
    explicit CDeviceListItem(QWidget* parent = nullptr);
    ~CDeviceListItem() override;

    void setDlg(CDlgDeviceList* dialog) { m_dlg = dialog; }
    // Binds the row to the device `id` of the list and shows what the list knows of it.
    void setData(unsigned int id, const std::shared_ptr<CCntDeviceList>& list);
    void setServerName(const QString& name);
    void setCameraName(const QString& name);
    void selectedChanged(bool selected);
    void connectingStateChanged(bool connecting);
    void deviceConnected(const CString& realName);
    void deviceDisconnected();
    void setCameraIcon();
    bool isCamera() const;
    QString realCameraName() const;

    unsigned int id() const { return m_id; }
    int kind() const { return m_kind; }
    bool isConnected() const { return m_connected; }
    bool isConnecting() const { return m_connecting; }
    // Whether the row shows its selection mark. Assistive technology reads the row as a
    // checkable list item checked while the mark shows, since the mark itself is a picture.
    bool isMarked() const { return m_marked; }
    Ui_CDeviceListItem* form() const { return m_ui; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showConnecting();

    Ui_CDeviceListItem* m_ui;
    CDlgDeviceList* m_dlg = nullptr;
    std::weak_ptr<CCntDeviceList> m_list;
    unsigned int m_id = 0xFFFFFFFFu;
    int m_kind = 0;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_marked = false;
    QString m_serverName;
    QString m_cameraName;
    QFont m_topFont;
    QPalette m_topPalette;
    QFont m_bottomFont;
    QPalette m_bottomPalette;
    bool m_pressed = false;
};
