#pragma once
// The controller behind the manual bracketing table: one row per shot of the bracket, each
// with its own shutter speed, ISO and aperture from the camera's value lists and its EV
// against the camera's present exposure. It keeps the edited copy of the rows; accepting
// makes them the bracket's manual data, rejecting reloads them from it.

#include "controllers/ccontroller.h"

#include <cstddef>

class CCntManualEBPrivate;

class CCntManualEB : public CController
{
public:
    // The three columns whose value lists are published as combo items.
    enum ControlType
    {
        ctShutterSpeed = 0,
        ctIso = 1,
        ctAperture = 2,
    };

    // A row's EV as shown (one decimal) and whether another row lies within 0.02 EV of it.
    struct EVInfo
    {
        CString text;
        bool duplicate = false;
    };

    CCntManualEB();
    ~CCntManualEB() override;

    // Sends the three value lists again: aperture, ISO, then shutter speed.
    void updateUI();
    // One cell, by row and value ordinal.
    void setShutterSpeed(size_t row, int ordinal);
    void setIso(size_t row, int ordinal);
    void setAperture(size_t row, int ordinal);
    // A row's ordinals; -1 for a row that does not exist.
    int currentShutterSpeed(size_t row) const;
    int currentIso(size_t row) const;
    int currentAv(size_t row) const;
    EVInfo currentEv(size_t row) const;
    int numShots() const;
    // Moves every row's value of a column by `steps` entries of its list, or none of them
    // when one would leave the list.
    void shiftShutterSpeed(int steps);
    void shiftISO(int steps);
    void shiftAv(int steps);
    // A preview with the row's settings.
    void takePreview(size_t row);
    void accept();
    void reject();

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<unsigned long>& signalEvChanged();
    CSignal<bool>& signalDisableControls();
    CSignal<>& signalCloseDialog();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntManualEBPrivate& p() const;
};
