#include "qt/preferences/cpreftabtrinamic.h"

#include "qt/preferences/prefresources.h"
#include "ui_cpreftabtrinamic.h"

#include "core/csettings.h"

#include <QEvent>
#include <QPainter>

namespace {
const char* const kStepSize = "Preferences/Trinamic/StepSize";
const char* const kInvert = "Preferences/Trinamic/Invert";
const char* const kStepType = "Preferences/Trinamic/StepType";
const char* const kPause = "Preferences/Trinamic/Pause";
const char* const kMaxSpeed = "Preferences/Trinamic/MaxSpeed";
const char* const kMaxAccel = "Preferences/Trinamic/MaxAccel";
const char* const kMaxTorque = "Preferences/Trinamic/MaxTorque";
const char* const kLimitSwitches = "Preferences/Trinamic/EnableLimitSwitches";
// Microsteps per degree.
const std::vector<RailStepSize::Unit> kUnits = {{1.0, 2}, {26.66666667, 2}};
constexpr int kDefaultMaxSpeed = 2047;
constexpr int kDefaultMaxAccel = 50;
// One default for the torque, the rail's own.
constexpr int kDefaultMaxTorque = 50;
// The rail uses its limit switches unless the user turned them off: a rail that runs past
// its end can break the set-up.
constexpr bool kDefaultLimitSwitches = true;
} // namespace

CPrefTabTrinamic::CPrefTabTrinamic(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabTrinamic)
    , m_stepSize(kUnits)
{
    initPreferencesResources();
    m_ui->setupUi(this);
    m_stepSize.attach(m_ui->m_sbStepSize);
    // The rail does not take a maximal speed from here.
    m_ui->label_2->hide();
    m_ui->m_maxSpeed->hide();
    m_picture.load(QStringLiteral(":/images/preferences/trinamic.png"), "PNG");
    connect(m_ui->label_6, &CLink::linkActivated, this, &railpage::openHelp);
    connect(m_ui->m_cbStepType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CPrefTabTrinamic::typeStepChanged);
    fillControls();
}

CPrefTabTrinamic::~CPrefTabTrinamic()
{
    delete m_ui;
}

void CPrefTabTrinamic::fillControls()
{
    railpage::fillPauseItems(m_ui->m_cbPause);
    railpage::fillTextItems(m_ui->m_cbInvertDir, {"text_no", "text_yes"});
    railpage::fillTextItems(m_ui->m_cbStepType, {"CC_MICROSTEPS", "CC_CORNER"});
    // Only the texts change on a language change: the choice stays.
    railpage::fillTextItems(m_ui->m_cbEnableLimitSwitches, {"text_no", "text_yes"});
}

void CPrefTabTrinamic::typeStepChanged(int index)
{
    m_stepSize.showIn(index);
}

void CPrefTabTrinamic::fillUI()
{
    CSettings settings(false);
    railpage::loadStep(settings, kStepSize, 100, kStepType, m_ui->m_cbStepType, m_stepSize);
    m_ui->m_cbInvertDir->setCurrentIndex(settings.value(kInvert, ZQVariant(false)).toBool(false) ? 1 : 0);
    m_ui->m_cbEnableLimitSwitches->setCurrentIndex(
        settings.value(kLimitSwitches, ZQVariant(kDefaultLimitSwitches)).toBool(false) ? 1 : 0);
    railpage::selectPause(m_ui->m_cbPause, settings.value(kPause, ZQVariant()).toInt32(true));
    m_ui->m_maxSpeed->setValue(settings.value(kMaxSpeed, ZQVariant(kDefaultMaxSpeed)).toInt32(true));
    m_ui->m_maxAccel->setValue(settings.value(kMaxAccel, ZQVariant(kDefaultMaxAccel)).toInt32(true));
    m_ui->m_maxTorquePercent->setValue(settings.value(kMaxTorque, ZQVariant(kDefaultMaxTorque)).toInt32(true));
}

void CPrefTabTrinamic::onAccept()
{
    CSettings settings(false);
    settings.setValue(kStepSize, ZQVariant(m_stepSize.valueInShownUnit()));
    settings.setValue(kInvert, ZQVariant(m_ui->m_cbInvertDir->currentIndex() != 0));
    settings.setValue(kPause, ZQVariant(m_ui->m_cbPause->currentIndex()));
    settings.setValue(kMaxSpeed, ZQVariant(m_ui->m_maxSpeed->value()));
    settings.setValue(kMaxAccel, ZQVariant(m_ui->m_maxAccel->value()));
    settings.setValue(kMaxTorque, ZQVariant(m_ui->m_maxTorquePercent->value()));
    settings.setValue(kStepType, ZQVariant(m_ui->m_cbStepType->currentIndex()));
    settings.setValue(kLimitSwitches, ZQVariant(m_ui->m_cbEnableLimitSwitches->currentIndex() != 0));
}

void CPrefTabTrinamic::resetSettings()
{
    m_ui->m_cbStepType->setCurrentIndex(0);
    m_stepSize.load(100.0, 0);
    m_ui->m_cbInvertDir->setCurrentIndex(0);
    m_ui->m_cbPause->setCurrentId(0);
    m_ui->m_maxSpeed->setValue(kDefaultMaxSpeed);
    m_ui->m_maxAccel->setValue(kDefaultMaxAccel);
    m_ui->m_maxTorquePercent->setValue(kDefaultMaxTorque);
    m_ui->m_cbEnableLimitSwitches->setCurrentIndex(kDefaultLimitSwitches ? 1 : 0);
}

void CPrefTabTrinamic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    railpage::paintPicture(painter, m_picture, *this);
}

void CPrefTabTrinamic::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    fillControls();
}
