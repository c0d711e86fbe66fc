#include "qt/tools/cdevicelistitem.h"

#include "qt/tools/tooltext.h"
#include "qt/tools/toolresources.h"
#include "ui_cdevicelistitem.h"

#include "controllers/common/ccntdevicelist.h"
#include "thread/cmutex.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QMouseEvent>

#include <mutex>

namespace {

QPixmap icon(const char* name)
{
    return QPixmap::fromImage(QImage(QStringLiteral(":/images/deviceList/") + QLatin1String(name)));
}

// A row as assistive technology reads it: a list item that can be checked, checked while its
// selection mark shows. Its name and children stay those of a plain widget.
class CDeviceListItemAccessible : public QAccessibleWidget
{
public:
    explicit CDeviceListItemAccessible(CDeviceListItem* row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<const CDeviceListItem*>(widget())->isMarked();
        return state;
    }
};

QAccessibleInterface* rowAccessible(const QString&, QObject* object)
{
    auto* row = dynamic_cast<CDeviceListItem*>(object);
    return row ? new CDeviceListItemAccessible(row) : nullptr;
}

// The factory is asked for each object's interface before Qt's own; installed once, with
// the first row.
void installRowAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(rowAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

CProgressInfinity::CProgressInfinity(QWidget* parent)
    : QLabel(parent)
{
    initToolPanelResources();
    loadResources();
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &CProgressInfinity::timeOfAnimate);
    if (!m_frames.empty())
        setPixmap(m_frames.front());
}

CProgressInfinity::~CProgressInfinity() = default;

void CProgressInfinity::startAnimating()
{
    m_timer.start();
}

void CProgressInfinity::stopAnimating()
{
    m_timer.stop();
}

void CProgressInfinity::setAnimateInterval(int ms)
{
    m_timer.setInterval(ms);
}

void CProgressInfinity::loadResources()
{
    for (int n = 1;; ++n) {
        const QImage frame(QStringLiteral(":/images/deviceList/progress/progress%1.png").arg(n));
        if (frame.isNull())
            break;
        m_frames.push_back(QPixmap::fromImage(frame));
    }
}

void CProgressInfinity::timeOfAnimate()
{
    if (m_frames.empty())
        return;
    m_frame = (m_frame + 1) % int(m_frames.size());
    setPixmap(m_frames[size_t(m_frame)]);
}

CDeviceListItem::CDeviceListItem(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui_CDeviceListItem)
{
    initToolPanelResources();
    installRowAccessible();
    m_ui->setupUi(this);
    m_ui->m_lblMore->hide();
    m_ui->m_progress->hide();
    // Unmarked until the list says otherwise, in the picture as in what assistive
    // technology reads.
    m_ui->m_lblSelected->setPixmap(icon("deselected.png"));
    m_topFont = m_ui->m_lblTop->font();
    m_topPalette = m_ui->m_lblTop->palette();
    m_bottomFont = m_ui->m_lblBottom->font();
    m_bottomPalette = m_ui->m_lblBottom->palette();
}

CDeviceListItem::~CDeviceListItem()
{
    delete m_ui;
}

void CDeviceListItem::setData(unsigned int id, const std::shared_ptr<CCntDeviceList>& list)
{
    m_list = list;
    if (!list)
        return;
    m_id = id;
    std::lock_guard<CMutex> lock(list->deviceListMutex());
    m_kind = list->deviceType(id);
    if (m_kind == CCntDeviceList::dkWifiCamera || m_kind == CCntDeviceList::dkRemoteServer)
        setServerName(qtText(list->name(id)));
    if (list->connected(id) || m_kind == CCntDeviceList::dkCamera || m_kind == CCntDeviceList::dkFocusDevice)
        setCameraName(qtText(list->name(id)));
    m_connected = list->connected(id);
    m_connecting = list->connecting(id);
    selectedChanged(list->isSelected(id));
    showConnecting();
    if (m_connected)
        deviceConnected(list->actualName(id));
    else
        setCameraIcon();
}

void CDeviceListItem::setServerName(const QString& name)
{
    m_serverName = name;
    m_ui->m_lblTop->setFont(m_topFont);
    m_ui->m_lblTop->setPalette(m_topPalette);
    m_ui->m_lblTop->setText(name);
    m_ui->m_lblBottom->setFont(m_bottomFont);
    m_ui->m_lblBottom->setPalette(m_bottomPalette);
    m_ui->m_lblBottom->setText(m_cameraName.isEmpty() ? QStringLiteral(" ") : m_cameraName);
}

void CDeviceListItem::setCameraName(const QString& name)
{
    m_cameraName = name;
    const QString shown = name.isEmpty() ? QStringLiteral(" ") : name;
    if (!m_serverName.isEmpty()) {
        m_ui->m_lblBottom->setFont(m_bottomFont);
        m_ui->m_lblBottom->setPalette(m_bottomPalette);
        m_ui->m_lblBottom->setText(shown);
        m_ui->m_lblTop->setFont(m_topFont);
        m_ui->m_lblTop->setPalette(m_topPalette);
        m_ui->m_lblTop->setText(m_serverName);
    } else {
        m_ui->m_lblBottom->setText(QStringLiteral(" "));
        m_ui->m_lblTop->setFont(m_bottomFont);
        m_ui->m_lblTop->setPalette(m_bottomPalette);
        m_ui->m_lblTop->setText(shown);
    }
}

void CDeviceListItem::selectedChanged(bool selected)
{
    m_ui->m_lblSelected->setPixmap(icon(selected ? "selected.png" : "deselected.png"));
    if (selected == m_marked)
        return;
    m_marked = selected;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void CDeviceListItem::showConnecting()
{
    m_ui->m_progress->setVisible(m_connecting);
    m_ui->m_lblType->setVisible(!m_connecting);
    if (m_connecting)
        m_ui->m_progress->startAnimating();
    else
        m_ui->m_progress->stopAnimating();
}

void CDeviceListItem::connectingStateChanged(bool connecting)
{
    m_connecting = connecting;
    showConnecting();
}

void CDeviceListItem::deviceConnected(const CString& realName)
{
    m_connected = true;
    setCameraIcon();
    if (!realName.isEmpty())
        setCameraName(qtText(realName));
}

void CDeviceListItem::deviceDisconnected()
{
    m_connected = false;
    setCameraIcon();
    setCameraName(QString());
}

void CDeviceListItem::setCameraIcon()
{
    const char* name = nullptr;
    switch (m_kind) {
    case CCntDeviceList::dkCamera:
        name = m_connected ? "camera_usb.png" : "camera_usb_off.png";
        break;
    case CCntDeviceList::dkWifiCamera:
        name = m_connected ? "camera_wifi.png" : "camera_wifi_off.png";
        break;
    case CCntDeviceList::dkFocusDevice:
        name = m_connected ? "stepper.png" : "stepper_off.png";
        break;
    case CCntDeviceList::dkRemoteServer:
        name = m_connected ? "server.png" : "server_off.png";
        m_ui->m_lblMore->setVisible(m_connected && !isCamera());
        break;
    default:
        break;
    }
    m_ui->m_lblType->setPixmap(name ? icon(name) : QPixmap());
}

bool CDeviceListItem::isCamera() const
{
    const std::shared_ptr<CCntDeviceList> list = m_list.lock();
    return list && list->isCamera(m_id);
}

QString CDeviceListItem::realCameraName() const
{
    const std::shared_ptr<CCntDeviceList> list = m_list.lock();
    return list ? qtText(list->actualName(m_id)) : QString();
}

void CDeviceListItem::mousePressEvent(QMouseEvent*)
{
    m_pressed = true;
}

void CDeviceListItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    const QPoint at(qRound(event->localPos().x()), qRound(event->localPos().y()));
    if (at.x() < 0 || at.x() >= width() || at.y() < 0 || at.y() >= height())
        return;
    if (const std::shared_ptr<CCntDeviceList> list = m_list.lock())
        list->toggleConnectedState(m_id);
}
