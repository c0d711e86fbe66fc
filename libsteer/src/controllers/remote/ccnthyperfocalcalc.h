#pragma once
// The controller behind the hyperfocal-distance calculator: from a focal length, an
// f-number, a subject distance and a circle of confusion it computes the depth of field at
// the subject distance, the hyperfocal distance and the depth of field when focused there;
// it follows a connected camera's focal length and aperture and keeps every input in the
// settings.

#include "controllers/ccontroller.h"

class CCntHyperFocalCalcPrivate;

class CCntHyperFocalCalc : public CController
{
public:
    enum ControlType
    {
        ctCoC = 0,
        ctDistanceUnit = 1,
        ctAperture = 2,
    };
    enum CoC
    {
        cocAuto = 0,
        coc015 = 1,
        coc020 = 2,
        coc025 = 3,
        coc030 = 4,
        cocOnePixel = 5,
        cocTwoPixels = 6,
        cocThreePixels = 7,
    };
    enum DistanceUnit
    {
        duMeter = 0,
        duCentimeter = 1,
        duInch = 2,
        duFeet = 3,
    };

    CCntHyperFocalCalc();
    ~CCntHyperFocalCalc() override;

    void beginWork();
    void updateUi();
    bool needUpdateFocalLength() const;
    void getCurrentFocalLen();
    void getCurrentFocalLenIfNeeded();

    double focalLen() const;
    double aperture() const;
    double distance() const;
    DistanceUnit distanceUnits() const;
    double convertToCurrentUnits(double metres) const;

    void setAperture(double fNumber);
    void setFocalLen(double millimetres);
    void setDistance(double distanceInUnit);
    void setCoC(int id);
    void setDistanceUnit(DistanceUnit unit);
    void setCoreUpdatesEnabled(bool enabled);

    CSignal<ControlType, CString, int>& signal_addCBItem();
    CSignal<ControlType>& signal_clearCB();
    CSignal<ControlType, int>& signal_setCurrentItem();
    CSignal<CString>& signal_DOFChanged();
    CSignal<CString>& signal_DofForHfDistanceChanged();
    CSignal<CString>& signal_HFDistanceChanged();
    CSignal<double>& signal_focalLenChanged();
    CSignal<double>& signal_apertureChanged();
    CSignal<double>& signal_distanceChanged();
    CSignal<bool>& signal_enableControls();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntHyperFocalCalcPrivate& p() const;
};
