#include "qt/overlays/coverlaysettings.h"

#include "ui_coverlaysettings.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "qt/tools/toolcombos.h"


#include <cmath>

namespace {

// A fraction as the slider's whole hundredths.
int sliderPosition(const ZQVariant& value)
{
    return int(std::lround(value.toDouble(false) * 100.0));
}

} // namespace

COverlaySettings::COverlaySettings(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers)
    : QWidget(parent)
    , m_ui(new Ui_COverlaySettings)
    , m_controllers(controllers)
{
    m_ui->setupUi(this);
    const std::shared_ptr<CCntLiveView> c = liveView();
    if (!c) {
        triggerAssertion_u("Controller is null",
                           QR_ASSERT_FUNCTION,
                           "qt/overlays/coverlaysettings", __LINE__);
        close();
        return;
    }
    m_slots += c->signalControlStateChanged().connect(this, &COverlaySettings::controlsStateChanged);
    m_slots += c->signalClearCB().connect(this, &COverlaySettings::clearItems);
    m_slots += c->signalAddCBItem().connect(this, &COverlaySettings::addItem);
    m_slots += c->signalSetCurrentCBItem().connect(this, &COverlaySettings::selectItem);
    c->updateUi();
    connect(m_ui->enableOverlay, &QCheckBox::toggled, this, &COverlaySettings::enableChanged);
    connect(m_ui->position, &QSlider::valueChanged, this, &COverlaySettings::positionChanged);
    connect(m_ui->transparency, &QSlider::valueChanged, this, &COverlaySettings::transparencyChanged);
    connect(m_ui->cbSource, qOverload<int>(&QComboBox::activated), this, &COverlaySettings::sourceActivated);
}

COverlaySettings::~COverlaySettings()
{
    delete m_ui;
}

std::shared_ptr<CCntLiveView> COverlaySettings::liveView() const
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    return set ? set->liveView() : nullptr;
}

void COverlaySettings::controlsStateChanged()
{
    const std::shared_ptr<CCntLiveView> c = liveView();
    if (!c)
        return;
    m_ui->enableOverlay->setChecked(c->controlState(CCntLiveView::ctOverlayEnabled).pushed);
    m_ui->position->setValue(sliderPosition(c->controlState(CCntLiveView::ctOverlayPosition).value));
    m_ui->transparency->setValue(sliderPosition(c->controlState(CCntLiveView::ctOverlayTransparency).value));
}

void COverlaySettings::clearItems(CCntLiveView::ControlType type)
{
    if (type == CCntLiveView::ctOverlayImageType)
        comboClear(m_ui->cbSource);
}

void COverlaySettings::addItem(CCntLiveView::ControlType type, CString text, int id)
{
    if (type == CCntLiveView::ctOverlayImageType)
        comboAppend(m_ui->cbSource, text, id);
}

void COverlaySettings::selectItem(CCntLiveView::ControlType type, int id)
{
    if (type != CCntLiveView::ctOverlayImageType)
        return;
    const int row = comboRowOfId(m_ui->cbSource, id);
    if (row >= 0)
        m_ui->cbSource->setCurrentIndex(row);
}

void COverlaySettings::enableChanged(bool on)
{
    if (const std::shared_ptr<CCntLiveView> c = liveView())
        c->setEnableOverlays(on);
}

void COverlaySettings::positionChanged(int value)
{
    if (const std::shared_ptr<CCntLiveView> c = liveView())
        c->setOverlayPosition(float(value) / 100.0f);
}

void COverlaySettings::transparencyChanged(int value)
{
    if (const std::shared_ptr<CCntLiveView> c = liveView())
        c->setOverlayTransparent(float(value) / 100.0f);
}

void COverlaySettings::sourceActivated(int index)
{
    const std::shared_ptr<CCntLiveView> c = liveView();
    if (!c || index < 0)
        return;
    if (m_ui->cbSource->itemData(index, Qt::UserRole).toInt() == CCntLiveView::oitSelectImage)
        c->setOverlayImageType(CCntLiveView::oitSelectImage);
}
