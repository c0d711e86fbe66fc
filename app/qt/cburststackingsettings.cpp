#include "qt/cburststackingsettings.h"

#include "ui_cburststackingsettings.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "qt/tools/toolcombos.h"
#include "qt/tools/toolresources.h"
#include "qt/tools/tooltext.h"
#include "utilities/csoundserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace {

const char* const kSource = "qt/cburststackingsettings";
const char* const kBeepResource = ":/resources/sounds/beep.wav";

// Empty without an application object, which fixes the common folder.
QString beepPathInCommonFolder()
{
    if (!cApp())
        return QString();
    return QDir::cleanPath(qtText(cApp()->commonPath()) + QStringLiteral("/sounds/beep.wav"));
}

} // namespace

// The beep's player. It lives on the GUI thread, where Qt's sound player must be used, and
// is loaded once, so that a beep starts as soon as it is asked for. Without a sound server
// it is not made (Qt's player would keep trying to reach one); a beep asks again.
class CBurstStackingSettings::Sound
{
public:
    Sound() { load(); }
    ~Sound() { delete m_effect; }
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    void play()
    {
        if (!load())
            return;
        m_effect->stop();
        m_effect->play();
    }
    bool loaded() const { return m_effect && m_effect->isLoaded(); }

    // From any thread: logs and has the GUI thread play the sound, unless the window is gone
    // by then.
    static void beepFromAnyThread(const std::weak_ptr<Sound>& sound)
    {
        Logger() << "*** BEEP ***";
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [sound] {
                if (const std::shared_ptr<Sound> s = sound.lock())
                    s->play();
            },
            Qt::QueuedConnection);
    }

private:
    bool load()
    {
        if (!m_effect && soundserver::available()) {
            m_effect = new QSoundEffect;
            m_effect->setSource(QUrl(QStringLiteral("qrc") + QString::fromLatin1(kBeepResource)));
        }
        return m_effect != nullptr;
    }

    QSoundEffect* m_effect = nullptr;
};

CBurstStackingSettings::CBurstStackingSettings(QWidget* parent)
    : CDialog(parent)
    , m_beepSoundPath(beepPathInCommonFolder())
    , m_ui(new Ui_CBurstStacking)
{
    initToolPanelResources();
    m_ui->setupUi(this);
    m_ui->retranslateUi(this);
    m_sound = std::make_shared<Sound>();

    connect(m_ui->m_cbMeasurementAccuracy, qOverload<int>(&QComboBox::activated), this,
            &CBurstStackingSettings::currentItemChanged);
    connect(m_ui->m_cbShootingSpeed, qOverload<int>(&QComboBox::activated), this,
            &CBurstStackingSettings::currentItemChanged);
    connect(m_ui->m_spCustomFPS, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CBurstStackingSettings::valueChanged);
    connect(m_ui->m_btnMeasureFPS, &QPushButton::clicked, this, &CBurstStackingSettings::onMeasureBtnClicked);
    connect(m_ui->m_btnStopMeasurement, &QPushButton::clicked, this, &CBurstStackingSettings::onStopBtnClicked);
    connect(m_ui->m_btnCheckFps, &QPushButton::clicked, this, &CBurstStackingSettings::onCheckFpsClicked);

    m_ui->m_progressBar->hide();
    m_ui->m_progressLbl->hide();
    createBeepFile();
}

CBurstStackingSettings::~CBurstStackingSettings()
{
    delete m_ui;
}

void CBurstStackingSettings::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    m_controller = controllers->burstStackingSettings();
    const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock();
    if (!c)
        return;
    m_slotAddItem = c->signal_addCBItem().connect(this, &CBurstStackingSettings::needAddInCB);
    m_slotClear = c->signal_clearCB().connect(this, &CBurstStackingSettings::needClearCB);
    m_slotSetCurrent = c->signal_setCurrentItem().connect(this, &CBurstStackingSettings::needSetCurrentItemInCB);
    m_slotSetValue = c->signal_setValue().connect(this, &CBurstStackingSettings::setSpinboxValue);
    m_slotControlState = c->signalControlStateChanged().connect(this, &CBurstStackingSettings::controlsStateChanged);
    m_slotProgress = c->signal_downloadProgressChanged().connect(this, &CBurstStackingSettings::imageProgressChanged);
    m_slotClosable = c->signal_dialogCanBeClosed().connect(this, &CBurstStackingSettings::dialogCanBeClosed);
    // The beep comes on a thread of the controller's: the connection holds only a weak
    // reference to the sound, never this window, which may be going away meanwhile.
    const std::weak_ptr<Sound> sound = m_sound;
    m_slotBeep = c->signal_beep().connect(std::function<void()>([sound] { Sound::beepFromAnyThread(sound); }));
}

QComboBox* CBurstStackingSettings::controlPtrFromControlType(CCntBurstStackingSettings::ControlType type) const
{
    switch (type) {
    case CCntBurstStackingSettings::ctFpsMeasurementAccuracy:
        return m_ui->m_cbMeasurementAccuracy;
    case CCntBurstStackingSettings::ctShootingSpeed:
        return m_ui->m_cbShootingSpeed;
    default:
        return nullptr;
    }
}

void CBurstStackingSettings::needAddInCB(CCntBurstStackingSettings::ControlType type, CString text, int id)
{
    comboAppend(controlPtrFromControlType(type), text, id);
}

void CBurstStackingSettings::needClearCB(CCntBurstStackingSettings::ControlType type)
{
    comboClear(controlPtrFromControlType(type));
}

void CBurstStackingSettings::needSetCurrentItemInCB(CCntBurstStackingSettings::ControlType type, int id)
{
    comboSelectId(controlPtrFromControlType(type), id);
}

void CBurstStackingSettings::setSpinboxValue(CCntBurstStackingSettings::ControlType type, double value)
{
    if (type == CCntBurstStackingSettings::ctFps)
        m_ui->m_spCustomFPS->setValue(value);
}

void CBurstStackingSettings::controlsStateChanged()
{
    const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock();
    if (!c)
        return;
    using B = CCntBurstStackingSettings;
    m_ui->m_spCustomFPS->setEnabled(c->controlState(B::ctFps).enabled);
    m_ui->m_btnMeasureFPS->setEnabled(c->controlState(B::ctMeasureFps).enabled);
    const CController::ControlState check = c->controlState(B::ctCheckFps);
    m_ui->m_btnCheckFps->setEnabled(check.enabled);
    m_ui->m_btnCheckFps->setVisible(check.visible);
    m_ui->m_cbShootingSpeed->setEnabled(c->controlState(B::ctShootingSpeed).enabled);
    m_ui->m_cbMeasurementAccuracy->setEnabled(c->controlState(B::ctFpsMeasurementAccuracy).enabled);
    const CController::ControlState stop = c->controlState(B::ctStopMeasurement);
    m_ui->m_btnStopMeasurement->setEnabled(stop.enabled);
    m_ui->m_btnStopMeasurement->setVisible(stop.visible);
    m_ui->m_lblNikonInstructions->setVisible(stop.visible);
}

void CBurstStackingSettings::imageProgressChanged(int percent, bool show)
{
    m_ui->m_progressBar->setVisible(show);
    m_ui->m_progressLbl->setVisible(show);
    m_ui->m_progressBar->setValue(percent);
}

void CBurstStackingSettings::dialogCanBeClosed(bool closable)
{
    m_ui->buttonBox->setEnabled(closable);
}

void CBurstStackingSettings::beep()
{
    Sound::beepFromAnyThread(m_sound);
}

bool CBurstStackingSettings::beepLoaded() const
{
    return m_sound->loaded();
}

void CBurstStackingSettings::currentItemChanged(int index)
{
    auto* box = qobject_cast<QComboBox*>(sender());
    CCntBurstStackingSettings::ControlType type;
    if (box == m_ui->m_cbMeasurementAccuracy)
        type = CCntBurstStackingSettings::ctFpsMeasurementAccuracy;
    else if (box == m_ui->m_cbShootingSpeed)
        type = CCntBurstStackingSettings::ctShootingSpeed;
    else
        return;
    if (index < 0)
        return;
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->setCurrentItem(type, box->itemData(index, Qt::UserRole).toInt());
}

void CBurstStackingSettings::valueChanged(double value)
{
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->setValue(CCntBurstStackingSettings::ctFps, value);
}

void CBurstStackingSettings::onMeasureBtnClicked()
{
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->measureFps(false);
}

void CBurstStackingSettings::onStopBtnClicked()
{
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->stopNikonMeasurement();
}

void CBurstStackingSettings::onCheckFpsClicked()
{
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->checkFps();
}

void CBurstStackingSettings::createBeepFile()
{
    if (m_beepSoundPath.isEmpty() || QFileInfo::exists(m_beepSoundPath))
        return;
    QDir soundDir = QFileInfo(m_beepSoundPath).dir();
    soundDir.cdUp();
    if (!soundDir.exists())
        triggerAssertion("soundDir.exists()", QR_ASSERT_FUNCTION, kSource, __LINE__);
    const bool dirCreated = soundDir.exists(QStringLiteral("sounds")) || soundDir.mkdir(QStringLiteral("sounds"));
    if (!dirCreated)
        triggerAssertion("dirCreated", QR_ASSERT_FUNCTION, kSource, __LINE__);
    // QFile::copy writes a temporary file beside the target and renames it into place, and
    // never replaces a file that appeared meanwhile.
    const bool copied = QFile::copy(QString::fromLatin1(kBeepResource), m_beepSoundPath);
    if (!copied)
        triggerAssertion("copied", QR_ASSERT_FUNCTION, kSource, __LINE__);
}

void CBurstStackingSettings::showEvent(QShowEvent* event)
{
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->updateUI();
    CDialog::showEvent(event);
}

void CBurstStackingSettings::changeEvent(QEvent* event)
{
    CDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->updateUI();
    m_ui->retranslateUi(this);
}

void CBurstStackingSettings::accept()
{
    CDialog::accept();
    if (const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock())
        c->settingsAccepted();
}

void CBurstStackingSettings::reject()
{
    const std::shared_ptr<CCntBurstStackingSettings> c = m_controller.lock();
    if (!c || !c->dialogCanBeClosed())
        return;
    CDialog::reject();
    c->settingsRejected();
}
