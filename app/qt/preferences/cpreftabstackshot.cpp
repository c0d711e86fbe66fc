#include "qt/preferences/cpreftabstackshot.h"

#include "qt/preferences/prefresources.h"
#include "ui_cpreftabstackshot.h"

#include "core/csettings.h"

#include <QEvent>
#include <QPainter>

namespace {
const char* const kStepSize = "Preferences/StackShot/StepSize";
const char* const kInvert = "Preferences/StackShot/Invert";
const char* const kStepType = "Preferences/StackShot/StepType";
const char* const kPause = "Preferences/StackShot/Pause";
// Microsteps per millimetre and per inch; millimetres and inches show enough decimals to
// name a single microstep.
const std::vector<RailStepSize::Unit> kUnits = {{1.0, 2}, {2011.1731, 4}, {51083.79674, 6}};
} // namespace

CPrefTabStackShot::CPrefTabStackShot(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabStackShot)
    , m_stepSize(kUnits)
{
    initPreferencesResources();
    m_ui->setupUi(this);
    m_stepSize.attach(m_ui->m_sbStepSize);
    fillControls();
    m_picture.load(QStringLiteral(":/images/preferences/stackshot.png"), "PNG");
    connect(m_ui->label_6, &CLink::linkActivated, this, &railpage::openHelp);
    connect(m_ui->m_cbStepType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CPrefTabStackShot::typeStepChanged);
}

CPrefTabStackShot::~CPrefTabStackShot()
{
    delete m_ui;
}

void CPrefTabStackShot::fillControls()
{
    railpage::fillPauseItems(m_ui->m_cbPause);
    railpage::fillTextItems(m_ui->m_cbInvertDir, {"text_no", "text_yes"});
    railpage::fillTextItems(m_ui->m_cbStepType, {"CC_MICROSTEPS", "CC_MILIMETERS", "ALS_INCHES"});
}

void CPrefTabStackShot::typeStepChanged(int index)
{
    m_stepSize.showIn(index);
}

void CPrefTabStackShot::fillUI()
{
    CSettings settings(false);
    railpage::loadStep(settings, kStepSize, 100, kStepType, m_ui->m_cbStepType, m_stepSize);
    m_ui->m_cbInvertDir->setCurrentIndex(settings.value(kInvert, ZQVariant(false)).toBool(false) ? 1 : 0);
    railpage::selectPause(m_ui->m_cbPause, settings.value(kPause, ZQVariant()).toInt32(true));
}

void CPrefTabStackShot::onAccept()
{
    CSettings settings(false);
    settings.setValue(kStepSize, ZQVariant(m_stepSize.valueInShownUnit()));
    settings.setValue(kInvert, ZQVariant(m_ui->m_cbInvertDir->currentIndex() != 0));
    settings.setValue(kStepType, ZQVariant(m_ui->m_cbStepType->currentIndex()));
    settings.setValue(kPause, ZQVariant(m_ui->m_cbPause->currentIndex()));
}

void CPrefTabStackShot::resetSettings()
{
    m_ui->m_cbStepType->setCurrentIndex(0);
    m_stepSize.load(100.0, 0);
    m_ui->m_cbInvertDir->setCurrentIndex(0);
    m_ui->m_cbPause->setCurrentId(0);
}

void CPrefTabStackShot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    railpage::paintPicture(painter, m_picture, *this);
}

void CPrefTabStackShot::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    fillControls();
}
