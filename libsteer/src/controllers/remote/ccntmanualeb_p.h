#pragma once
// The private part of CCntManualEB. Its control-state mutex guards the rows and the stored
// list sizes as well. The bracketing data emits its signals while it holds its own lock and
// this controller calls it while holding its own: both run on the GUI thread only.

#include "cebdata.h"
#include "controllers/ccontroller.h"
#include "controllers/remote/ccntmanualeb.h"

#include <vector>

class CCntManualEBPrivate : public CControllerPrivate
{
public:
    using C = CCntManualEB;

    CCntManualEBPrivate() = default;
    ~CCntManualEBPrivate() override;

    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;
    void programFinished() override;
    void programTerminated() override;

    void updateUI();
    void fillShutterSpeedCB();
    void fillIsoCB();
    void fillAvCB();
    void resetState();
    void reject() { resetState(); }
    void updateControls();

    // `function`: the public setter's signature, which a report names.
    void setCell(size_t row, int ordinal, int32_t CEbData::EVDATA::*field, const char* function);
    int current(size_t row, int32_t CEbData::EVDATA::*field) const;
    C::EVInfo currentEv(size_t row) const;
    int numShots() const;
    void shift(int steps, int32_t CEbData::EVDATA::*field, const char* function);
    void takePreview(size_t row);
    void accept();

    void onCameraModeChanged();
    void onNumPhotosChanged(int count);
    void onBracketingDataChanged() { onCameraModeChanged(); }
    void onStepChanged();

    CSignal<C::ControlType, CString, int> m_signalAddCBItem;
    CSignal<C::ControlType> m_signalClearCB;
    CSignal<unsigned long> m_signalEvChanged;
    CSignal<bool> m_signalDisableControls;
    CSignal<> m_signalCloseDialog;

private:
    void fillColumn(C::ControlType type);
    // Whether `row` is a row of the table; reports the failure under `function` otherwise.
    bool rowExists(size_t row, const char* function) const;

    int m_numTv = 0;
    int m_numApertures = 0;
    int m_numIso = 0;
    std::vector<CEbData::EVDATA> m_currentEvs;
    CSlot m_slotCameraMode;
    CSlot m_slotNumPhotos;
    CSlot m_slotPlan;
    CSlot m_slotStep;
};
