#include "qt/cdofcalculator.h"

#include "ui_cdofcalculator.h"

#include "controllers/remote/ccntdofcalculator.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "qt/tools/tooltext.h"
#include "qt/tools/toolresources.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QSignalBlocker>

namespace {

// The maker's help site; the help pages are fetched over HTTPS only.
const char* const kHelpSite = "https://www.quorvanremote.com";

// The application's language in lower case when the program carries help pages in it,
// else English.
QString helpLanguage()
{
    const QString language = cApp() ? qtText(cApp()->currentLanguage()).toLower() : QString();
    const QString page = QStringLiteral("%1/../Resources/help_black/%2/QuorvanRemote.html")
                             .arg(QCoreApplication::applicationDirPath(), language);
    return !language.isEmpty() && QFileInfo::exists(page) ? language : QStringLiteral("english");
}

// Writes a value the controller sent into a spin box without sending it back: a box that
// rounds or clamps it would otherwise hand the controller a value it never had.
void showValue(QDoubleSpinBox* box, double value)
{
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

} // namespace

CDOFCalculator::CDOFCalculator(QWidget* parent, const std::shared_ptr<CCntDofCalculator>& controller)
    : CModalDialog(parent)
    , m_ui(new Ui_CDOFCalculator)
    , m_controller(controller)
{
    if (!controller)
        triggerAssertion("controller.get()",
                         QR_ASSERT_FUNCTION,
                         "qt/cdofcalculator", __LINE__);
    initToolPanelResources();
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    adjustSize();
    connect(m_ui->m_sbAperture, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CDOFCalculator::setApertureDOFCalcEngine);
    connect(m_ui->m_sbCorrFactor, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CDOFCalculator::setCorrFactorDOFCalcEngine);
    connect(m_ui->m_lblFocalLen, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CDOFCalculator::setFocalLenDOFCalcEngine);
    connect(m_ui->m_btUpdateFl, &QToolButton::clicked, this, &CDOFCalculator::reReadFocalLenDOFCalcEngine);
    if (controller) {
        m_slotStepSize = controller->signal_stepSizeChanged().connect(this, &CDOFCalculator::setStepSize);
        m_slotAperture = controller->signal_apertureChanged().connect(this, &CDOFCalculator::setAperture);
        m_slotFocalLen = controller->signal_focalLenChanged().connect(this, &CDOFCalculator::setFocalLen);
        // The controller's values are shown, not sent back: an aperture not known yet (0)
        // shows the box's lowest value without becoming f/1.0 in the controller.
        showValue(m_ui->m_sbCorrFactor, controller->corrFactor());
        showValue(m_ui->m_lblFocalLen, controller->focalLen());
        showValue(m_ui->m_sbAperture, controller->aperture());
        setStepSize(controller->stepSize());
        controller->rereadFocalLen();
    }
    showHelpLink();
}

CDOFCalculator::~CDOFCalculator()
{
    delete m_ui;
}

void CDOFCalculator::setApertureDOFCalcEngine(double value)
{
    if (const std::shared_ptr<CCntDofCalculator> c = m_controller.lock())
        c->setAperture(value);
}

void CDOFCalculator::setCorrFactorDOFCalcEngine(double value)
{
    if (const std::shared_ptr<CCntDofCalculator> c = m_controller.lock())
        c->setCorrFactor(value);
}

void CDOFCalculator::setFocalLenDOFCalcEngine(double value)
{
    if (const std::shared_ptr<CCntDofCalculator> c = m_controller.lock())
        c->setFocalLen(value);
}

void CDOFCalculator::reReadFocalLenDOFCalcEngine()
{
    if (const std::shared_ptr<CCntDofCalculator> c = m_controller.lock())
        c->rereadFocalLen();
}

void CDOFCalculator::setAperture(double value)
{
    showValue(m_ui->m_sbAperture, value);
}

void CDOFCalculator::setFocalLen(double value)
{
    showValue(m_ui->m_lblFocalLen, value);
}

QString CDOFCalculator::stepText(double value)
{
    if (value == 0)
        return QStringLiteral("[?]");
    // Shown a twentieth lower, so that 2.25 reads 2.2; a step below that reads 0.0, not -0.0.
    const double shown = value - 0.04998999834060669;
    return QString::number(shown > 0 ? shown : 0.0, 'f', 1);
}

void CDOFCalculator::setStepSize(double value)
{
    QString caption = tr("CC_CalckDOFResult_caption");
    caption.remove(QStringLiteral("%0.1f"));
    m_ui->result_number->setText(QStringLiteral("<b>%1</b>").arg(stepText(value)));
    m_ui->result_label->setText(caption);
}

QString CDOFCalculator::helpUrl()
{
    return QStringLiteral("%1/QuorvanRemoteHelp/%2/QuorvanRemote.html#YT_CORECTION_FACTOR")
        .arg(QLatin1String(kHelpSite), helpLanguage());
}

void CDOFCalculator::showHelpLink()
{
    m_ui->m_lblCorrectionFactorExplanation->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(helpUrl(), tr("CC_Corr_Factor_Hint").toHtmlEscaped()));
}

void CDOFCalculator::changeEvent(QEvent* event)
{
    CModalDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    showHelpLink();
    if (const std::shared_ptr<CCntDofCalculator> c = m_controller.lock())
        setStepSize(c->stepSize());
}
