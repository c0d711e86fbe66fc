#include "qt/tools/ccamerasettings.h"

#include "qt/tools/cdlgdevicelist.h"
#include "qt/tools/toolcombos.h"
#include "ui_ccamerasettings.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QTimer>

namespace {
const char* const kSource = "qt/tools/ccamerasettings";
}

CCameraSettings::CCameraSettings(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui_CCameraSettings)
{
    m_ui->setupUi(this);
    m_ui->m_lbBatteryStatus->setLinkedWidget(m_ui->m_btDeviceList);
    QComboBox* const boxes[] = {m_ui->m_cbAperture, m_ui->m_cbExpComp, m_ui->m_cbExposure,
                                m_ui->m_cbImQual,   m_ui->m_cbIso,     m_ui->m_cbShSpeed};
    for (QComboBox* box : boxes)
        box->setEnabled(false);
    m_ui->m_cbImQual->view()->setTextElideMode(Qt::ElideRight);
    connect(m_ui->m_btDeviceList, &QPushButton::clicked, this, &CCameraSettings::deviceList);
    for (QComboBox* box : boxes)
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CCameraSettings::propertyChanged);
    // The panel is the popup's transient parent, so the popup stays over the main window;
    // being its child it also goes with the panel.
    m_deviceList = new CDlgDeviceList(this);
}

CCameraSettings::~CCameraSettings()
{
    delete m_deviceList;
    delete m_ui;
}

void CCameraSettings::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->cameraSettings();
    m_deviceList->setControllers(controllers);
    const std::shared_ptr<CCntCameraSettings> c = m_controller.lock();
    if (!c)
        return;
    m_slots += c->signalControlStateChanged().connect(this, &CCameraSettings::controlStateChanged);
    m_slots += c->signalSetCameraName().connect(this, &CCameraSettings::cameraNameChanged);
    m_slots += c->signalAddCBItem().connect(this, &CCameraSettings::addCBItem);
    m_slots += c->signalClearCB().connect(this, &CCameraSettings::clearCB);
    m_slots += c->signalSetCurrentCBItem().connect(this, &CCameraSettings::setCurrentItem);
    m_slots += c->signalBateryValChanged().connect(this, &CCameraSettings::setBatteryValue);
    c->updateUI();
}

void CCameraSettings::controlStateChanged()
{
    const std::shared_ptr<CCntCameraSettings> c = m_controller.lock();
    if (!c)
        return;
    using C = CCntCameraSettings;
    m_ui->m_btDeviceList->setEnabled(c->controlState(C::ctCameraSelection).enabled);
    m_ui->m_cbExposure->setEnabled(c->controlState(C::ctExposureMode).enabled);
    m_ui->m_cbAperture->setEnabled(c->controlState(C::ctAperture).enabled);
    m_ui->m_cbShSpeed->setEnabled(c->controlState(C::ctShutterSpeed).enabled);
    m_ui->m_cbIso->setEnabled(c->controlState(C::ctIso).enabled);
    m_ui->m_cbExpComp->setEnabled(c->controlState(C::ctExposureCompensation).enabled);
    m_ui->m_cbImQual->setEnabled(c->controlState(C::ctImageQuality).enabled);
    m_ui->m_lbBatteryStatus->setVisible(c->controlState(C::ctBattery).visible);
}

QComboBox* CCameraSettings::controlByType(CCntCameraSettings::ControlType type) const
{
    switch (type) {
    case CCntCameraSettings::ctExposureMode:
        return m_ui->m_cbExposure;
    case CCntCameraSettings::ctShutterSpeed:
        return m_ui->m_cbShSpeed;
    case CCntCameraSettings::ctAperture:
        return m_ui->m_cbAperture;
    case CCntCameraSettings::ctIso:
        return m_ui->m_cbIso;
    case CCntCameraSettings::ctExposureCompensation:
        return m_ui->m_cbExpComp;
    case CCntCameraSettings::ctImageQuality:
        return m_ui->m_cbImQual;
    default:
        triggerAssertion_u(CString("controlByType called with a ControlType %1 that's not a combobox").arg(CString(int(type))),
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
        return nullptr;
    }
}

int CCameraSettings::findItemById(QComboBox* box, int id)
{
    return comboRowOfId(box, id);
}

void CCameraSettings::addCBItem(CCntCameraSettings::ControlType type, CString text, int id)
{
    comboAppend(controlByType(type), text, id);
}

void CCameraSettings::clearCB(CCntCameraSettings::ControlType type)
{
    comboClear(controlByType(type));
}

void CCameraSettings::setCurrentItem(CCntCameraSettings::ControlType type, int id)
{
    comboSelectId(controlByType(type), id);
}

void CCameraSettings::propertyChanged(int index)
{
    if (index == -1)
        return;
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!box)
        return;
    CCntCameraSettings::ControlType control;
    if (box == m_ui->m_cbAperture)
        control = CCntCameraSettings::ctAperture;
    else if (box == m_ui->m_cbExposure)
        control = CCntCameraSettings::ctExposureMode;
    else if (box == m_ui->m_cbImQual)
        control = CCntCameraSettings::ctImageQuality;
    else if (box == m_ui->m_cbIso)
        control = CCntCameraSettings::ctIso;
    else if (box == m_ui->m_cbShSpeed)
        control = CCntCameraSettings::ctShutterSpeed;
    else if (box == m_ui->m_cbExpComp)
        control = CCntCameraSettings::ctExposureCompensation;
    else {
        Logger() << QR_LOG_FUNCTION << "unknown combo box" << box->objectName().toUtf8().constData();
        triggerAssertion_u("Unknown combobox", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (const std::shared_ptr<CCntCameraSettings> c = m_controller.lock())
        c->setCameraProperty(control, comboIdAt(box, index));
}

void CCameraSettings::cameraNameChanged(CString name)
{
    m_ui->m_btDeviceList->setText(qtText(name));
}

void CCameraSettings::setBatteryValue(int level)
{
    m_ui->m_lbBatteryStatus->setValue(level);
}

void CCameraSettings::deviceList()
{
    m_deviceList->update();
    m_deviceList->updateGeometry();
    // Placed once the popup knows its size; the panel as context, so a panel that is gone
    // by then places nothing.
    QTimer::singleShot(100, this, &CCameraSettings::showDeviceListAtCorrectPosition);
    m_deviceList->exec();
}

void CCameraSettings::showDeviceListAtCorrectPosition()
{
    QPushButton* button = m_ui->m_btDeviceList;
    // The button's own top-left corner on the screen.
    const QPoint anchor = button->mapToGlobal(QPoint(0, 0));
    const int top = anchor.y() + button->height();
    const int m = QApplication::style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, nullptr);
    const int w = m_deviceList->sizeHint().width();
    if (button->width() < w + 2 * m)
        m_deviceList->setGeometry(anchor.x() + button->width() - 2 * m - w, top, w, m_deviceList->height());
    else
        m_deviceList->setGeometry(anchor.x(), top, button->width() - 2 * m, m_deviceList->height());
    m_deviceList->keepInsideScreen();
}

void CCameraSettings::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    if (const std::shared_ptr<CCntCameraSettings> c = m_controller.lock())
        c->updateUI();
}
