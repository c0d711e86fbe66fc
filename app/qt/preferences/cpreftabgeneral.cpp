#include "qt/preferences/cpreftabgeneral.h"

#include "qt/preferences/prefcombos.h"
#include "ui_cpreftabgeneral.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "common/ccolor.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace {
const char* const kSource = "qt/preferences/cpreftabgeneral";
}

CPrefTabGeneral::CPrefTabGeneral(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabGeneral)
{
    m_ui->setupUi(this);
    if (const std::shared_ptr<CCntPrefGeneral> c = controller()) {
        m_slotAddItem = c->signalAddCBItem().connect(this, &CPrefTabGeneral::needAddInCB);
        m_slotClear = c->signalClearCB().connect(this, &CPrefTabGeneral::needClearCB);
        m_slotSetCurrent = c->signalSetCurrentItem().connect(this, &CPrefTabGeneral::needSetCurrentItemInCB);
    }
    retranslateUI();
    for (int id = CCntPrefGeneral::ctLanguage; id <= CCntPrefGeneral::ctLvBrightnessBoost; ++id)
        if (QComboBox* box = controlPtrFromControlType(CCntPrefGeneral::ControlType(id)))
            connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CPrefTabGeneral::currentItemChanged);
    connect(m_ui->m_btnShowAllPrompts, &QPushButton::clicked, this, &CPrefTabGeneral::showAllPrompts);
}

CPrefTabGeneral::~CPrefTabGeneral()
{
    delete m_ui;
}

std::shared_ptr<CCntPrefGeneral> CPrefTabGeneral::controller() const
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    return set ? set->prefGeneral() : nullptr;
}

QComboBox* CPrefTabGeneral::controlPtrFromControlType(CCntPrefGeneral::ControlType id) const
{
    switch (id) {
    case CCntPrefGeneral::ctLanguage:
        return m_ui->m_cbLanguage;
    case CCntPrefGeneral::ctPreviewPause:
        return m_ui->m_cbFastPreviewPause;
    case CCntPrefGeneral::ctReviewTime:
        return m_ui->m_cbReviewTime;
    case CCntPrefGeneral::ctLiveViewDisplay:
        return m_ui->m_cbLiveView;
    case CCntPrefGeneral::ctLiveViewRotation:
        return m_ui->m_cbPreviewRotation;
    case CCntPrefGeneral::ctFlipHorizontally:
        return m_ui->m_cbFlipHorizontally;
    case CCntPrefGeneral::ctFlipVertically:
        return m_ui->m_cbFlipVertically;
    case CCntPrefGeneral::ctBackColor:
        return m_ui->m_cbBackgroundColor;
    case CCntPrefGeneral::ctDFSensitivity:
        return m_ui->m_cbDF_Sensitivity;
    case CCntPrefGeneral::ctDFColor:
        return m_ui->m_cbDfColor;
    case CCntPrefGeneral::ctGrid:
        return m_ui->m_cbGrid;
    case CCntPrefGeneral::ctLiveViewAveraging:
        return m_ui->m_cbLiveViewAveraging;
    case CCntPrefGeneral::ctStartLvOnStartup:
        return m_ui->m_cbLvAutostart;
    case CCntPrefGeneral::ctLvBrightnessBoost:
        return m_ui->m_cbLvBrightness;
    default:
        return nullptr;
    }
}

void CPrefTabGeneral::fillUI()
{
    if (const std::shared_ptr<CCntPrefGeneral> c = controller())
        c->updateUI();
}

void CPrefTabGeneral::onAccept()
{
    if (const std::shared_ptr<CCntPrefGeneral> c = controller())
        c->onAccept();
}

void CPrefTabGeneral::resetSettings()
{
    if (const std::shared_ptr<CCntPrefGeneral> c = controller())
        c->resetSettings();
}

void CPrefTabGeneral::needAddInCB(CCntPrefGeneral::ControlType id, CString text, int itemId)
{
    QComboBox* box = controlPtrFromControlType(id);
    if (!box)
        return;
    if (id == CCntPrefGeneral::ctDFColor) {
        auto* picker = dynamic_cast<CColorPickerComboBox*>(box);
        if (!picker) {
            triggerAssertion("colorCb", QR_ASSERT_FUNCTION,
                             kSource, __LINE__);
            return;
        }
        const CColorf colour = CColorf::fromString(text);
        const auto channel = [](float v) { return int(v * 255.0f + 0.5f); };
        picker->addColor(QColor(channel(colour.r), channel(colour.g), channel(colour.b), 255), itemId);
        return;
    }
    if (id == CCntPrefGeneral::ctBackColor) {
        box->insertItem(box->count(), createGrayIcon(itemId / 100.0), prefcombos::fromUtf8(text), QVariant(itemId));
        return;
    }
    prefcombos::append(box, text, itemId);
}

void CPrefTabGeneral::needClearCB(CCntPrefGeneral::ControlType id)
{
    if (auto* picker = dynamic_cast<CColorPickerComboBox*>(controlPtrFromControlType(id)))
        picker->clear(); // the picker's own clear drops its colours too
    else if (QComboBox* box = controlPtrFromControlType(id))
        box->clear();
}

void CPrefTabGeneral::needSetCurrentItemInCB(CCntPrefGeneral::ControlType id, int itemId)
{
    QComboBox* box = controlPtrFromControlType(id);
    if (!box || prefcombos::selectId(box, itemId))
        return;
    if (id == CCntPrefGeneral::ctLanguage && itemId == -1)
        return;
    triggerAssertion_u(CString("No item %1 found in the combobox for ct %2").arg(CString(itemId)).arg(CString(int(id))),
                       QR_ASSERT_FUNCTION, kSource,
                       __LINE__);
}

void CPrefTabGeneral::currentItemChanged(int index)
{
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!box)
        return;
    const int itemId = prefcombos::idAt(box, index);
    for (int id = CCntPrefGeneral::ctLanguage; id <= CCntPrefGeneral::ctLvBrightnessBoost; ++id) {
        if (controlPtrFromControlType(CCntPrefGeneral::ControlType(id)) != box)
            continue;
        if (const std::shared_ptr<CCntPrefGeneral> c = controller())
            c->setCurrentItem(CCntPrefGeneral::ControlType(id), itemId);
        return;
    }
}

void CPrefTabGeneral::showAllPrompts()
{
    if (const std::shared_ptr<CCntPrefGeneral> c = controller())
        c->showAllPrompts();
}

void CPrefTabGeneral::retranslateUI()
{
    if (const std::shared_ptr<CCntPrefGeneral> c = controller())
        c->updateUI();
    m_ui->m_cbBackgroundColor->setToolTip(tr("CC_BackgroundColor_ToolTip"));
}

QIcon CPrefTabGeneral::createGrayIcon(double level) const
{
    if (!(level >= 0.0 && level <= 1.0))
        triggerAssertion("x >= 0.0 && x <= 1.0", QR_ASSERT_FUNCTION, kSource, __LINE__);
    const int h = QFontMetrics(m_ui->m_cbBackgroundColor->font()).height();
    const int side = std::max(h - 2, 1);
    const int g = std::clamp(int(std::pow(std::clamp(level, 0.0, 1.0), 1.0 / 2.2) * 255.0), 0, 255);
    const QColor grey(g, g, g, 255);
    QPixmap plain(side, side);
    plain.fill(grey);
    QPixmap outlined(side, side);
    outlined.fill(grey);
    {
        QPainter painter(&outlined);
        painter.setPen(QPen(level <= 0.5 ? Qt::white : Qt::black, 1));
        painter.setBrush(grey);
        painter.drawRect(0, 0, h - 4, h - 4);
    }
    QIcon icon;
    if (level <= 0.5) {
        icon.addPixmap(plain, QIcon::Normal);
        icon.addPixmap(outlined, QIcon::Selected);
    } else {
        // Light greys carry their black border in every mode.
        icon.addPixmap(outlined, QIcon::Selected);
        icon.addPixmap(outlined, QIcon::Normal);
    }
    return icon;
}

void CPrefTabGeneral::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    // The controller fills the boxes again from the stored values; the choices not yet
    // accepted are put back so that the new language changes only the texts.
    const prefcombos::KeptEdits kept(
        {m_ui->m_cbLanguage, m_ui->m_cbFastPreviewPause, m_ui->m_cbReviewTime, m_ui->m_cbLiveView,
         m_ui->m_cbPreviewRotation, m_ui->m_cbFlipHorizontally, m_ui->m_cbFlipVertically, m_ui->m_cbBackgroundColor,
         m_ui->m_cbDF_Sensitivity, m_ui->m_cbDfColor, m_ui->m_cbGrid, m_ui->m_cbLiveViewAveraging,
         m_ui->m_cbLvAutostart, m_ui->m_cbLvBrightness});
    retranslateUI();
    kept.restore();
}
