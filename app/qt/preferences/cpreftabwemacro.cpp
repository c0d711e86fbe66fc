#include "qt/preferences/cpreftabwemacro.h"

#include "qt/preferences/prefresources.h"
#include "ui_cpreftabwemacro.h"

#include "core/csettings.h"

#include <QEvent>

namespace {
const char* const kStepSize = "Preferences/Wemacro/StepSize";
const char* const kInvert = "Preferences/Wemacro/Invert";
const char* const kStepType = "Preferences/Wemacro/StepType";
const char* const kPause = "Preferences/Wemacro/Pause";
// Micrometres per millimetre; millimetres show enough decimals to name a micrometre.
const std::vector<RailStepSize::Unit> kUnits = {{1.0, 2}, {1000.0, 3}};
} // namespace

CPrefTabWemacro::CPrefTabWemacro(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : CPrefTabBase(controllers, parent)
    , m_ui(new Ui_CPrefTabWemacro)
    , m_stepSize(kUnits)
{
    initPreferencesResources();
    m_ui->setupUi(this);
    m_stepSize.attach(m_ui->m_sbStepSize);
    fillUI();
    connect(m_ui->link, &CLink::linkActivated, this, &railpage::openHelp);
    // Only the user's choice converts: the page's own selections never do.
    connect(m_ui->m_cbStepType, qOverload<int>(&QComboBox::activated), this, &CPrefTabWemacro::typeStepChanged);
}

CPrefTabWemacro::~CPrefTabWemacro()
{
    delete m_ui;
}

void CPrefTabWemacro::fillControls()
{
    railpage::fillPauseItems(m_ui->m_cbPause);
    railpage::fillTextItems(m_ui->m_cbInvertDir, {"text_no", "text_yes"});
    railpage::fillTextItems(m_ui->m_cbStepType, {"CC_Micrometers", "CC_MILIMETERS"});
}

void CPrefTabWemacro::typeStepChanged(int index)
{
    m_stepSize.showIn(index);
}

void CPrefTabWemacro::fillUI()
{
    fillControls();
    CSettings settings(false);
    railpage::loadStep(settings, kStepSize, 1000.0, kStepType, m_ui->m_cbStepType, m_stepSize);
    m_ui->m_cbInvertDir->setCurrentIndex(settings.value(kInvert, ZQVariant(false)).toBool(false) ? 1 : 0);
    m_ui->m_cbPause->setCurrentIndex(0);
    m_ui->m_cbPause->setCurrentId(settings.value(kPause, ZQVariant()).toInt32(true));
}

void CPrefTabWemacro::onAccept()
{
    CSettings settings(false);
    settings.setValue(kStepSize, ZQVariant(m_stepSize.valueInShownUnit()));
    settings.setValue(kInvert, ZQVariant(m_ui->m_cbInvertDir->currentIndex() != 0));
    settings.setValue(kStepType, ZQVariant(m_ui->m_cbStepType->currentIndex()));
    settings.setValue(kPause, ZQVariant(m_ui->m_cbPause->currentIndex()));
}

void CPrefTabWemacro::resetSettings()
{
    m_ui->m_cbStepType->setCurrentIndex(0);
    m_stepSize.load(1000.0, 0);
    m_ui->m_cbInvertDir->setCurrentIndex(0);
    m_ui->m_cbPause->setCurrentId(0);
}

void CPrefTabWemacro::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    fillControls();
}
