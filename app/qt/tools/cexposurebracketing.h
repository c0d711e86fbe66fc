#pragma once
// The exposure bracketing panel: the number of shots in a bracket, the EV step between them
// and the bracketing mode, a button that opens the manual bracketing table and an
// information button that shows the planned bracket and blinks while the plan cannot give
// every shot an exposure of its own. It mirrors the exposure-bracketing controller and
// forwards every choice of the user to it.

#include "callback/callback.h"
#include "controllers/remote/ccntexposurebracketing.h"
#include "text/cstring.h"

#include <QIcon>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

class CControllersRemote;
class CDlgEBManual;
class QComboBox;
class QPropertyAnimation;
class Ui_CExposureBracketing;

class CExposureBracketing : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QVariant infoButtonOpacity READ infoButtonOpacity WRITE setInfoButtonOpacity)
public:
    explicit CExposureBracketing(QWidget* parent = nullptr);
    ~CExposureBracketing() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void controlStateChanged();
    void addCBItem(CCntExposureBracketing::ControlType type, CString text, int id);
    void clearCB(CCntExposureBracketing::ControlType type);
    void setCurrentItem(CCntExposureBracketing::ControlType type, int id);
    void setInfoButtonBlinking(bool blinking);
    QVariant infoButtonOpacity() const { return QVariant(); }
    void resetInfoButtonOpacity();

    // The combo box of a control; null, with a report, for a control that has none.
    QComboBox* controlByType(CCntExposureBracketing::ControlType type) const;
    static int findItemById(const QComboBox* combo, int id);

    Ui_CExposureBracketing* form() const { return m_ui; }
    CDlgEBManual* manualDialog() const;
    bool infoButtonBlinking() const;

public slots:
    void onEditManualMode();
    void onBracketingInfo();
    void onNumPhotosChanged();
    void onStepSizeChanged();
    void onModeChanged();
    void setInfoButtonOpacity(const QVariant& opacity);

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CExposureBracketing* m_ui;
    std::weak_ptr<CCntExposureBracketing> m_controller;
    std::shared_ptr<QPropertyAnimation> m_animation;
    QIcon m_iconLightRed;
    QIcon m_iconDarkRed;
    QIcon m_iconPlain;
    CSlot m_slotControlState;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
    CSlot m_slotWarning;
    // The manual table lives beside the panel, as a child of the panel's parent.
    QPointer<CDlgEBManual> m_manual;
};
