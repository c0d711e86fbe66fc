#pragma once
// The private part of CCntHyperFocalCalc. Lengths are metres, except the focal length and
// the circle of confusion, which are millimetres.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccnthyperfocalcalc.h"

#include <utility>
#include <vector>

class CCntHyperFocalCalcPrivate : public CControllerPrivate
{
public:
    using DistanceUnit = CCntHyperFocalCalc::DistanceUnit;
    using ControlType = CCntHyperFocalCalc::ControlType;

    CCntHyperFocalCalcPrivate() = default;
    ~CCntHyperFocalCalcPrivate() override;

    void sessionStarted() override;
    void sessionClosing() override;
    void cameraPropertyChanged(enPropType type) override;

    static double convertToUnits(double metres, DistanceUnit unit);
    static CString unitName(DistanceUnit unit);
    static CString stringFromDistance(double metres, DistanceUnit unit, bool withUnit);
    // 0 full frame, 1 the 1.3 crop of some sports bodies, 2 the 1.5 crop of the others.
    static int cropFactor(int model);
    // The pixel pitch in millimetres of a sensor of the model's class `width` pixels wide.
    static double pixelPitch(int model, int width);

    double convertToCurrentUnits(double metres) const;
    double convertCurrentUnitsToMeters(double value) const;
    double cocFromId(int id) const;
    double pixelSize() const;
    // (far limit, near limit) for the subject distance `metres`.
    std::pair<double, double> calcDOF(double metres) const;
    void calcDOF();
    void calcHFDistance();
    void sendHfDistanceStr();
    void fillControls();
    void updateFocalLen();
    void updateAperture();

    void beginWork();
    bool needUpdateFocalLength() const;
    void getCurrentFocalLen();
    void setAperture(double value);
    void setFocalLen(double value);
    void setDistance(double value);
    void setCoC(int id);
    void setDistanceUnit(DistanceUnit unit);

    static const std::vector<double> m_apertures;

    double m_aperture = 0;
    double m_focalLen = 0;
    int m_coc = CCntHyperFocalCalc::coc020;
    double m_hyperfocalDistance = 0;
    double m_distance = 0;
    DistanceUnit m_distanceUnit = CCntHyperFocalCalc::duCentimeter;
    bool m_coreUpdatesEnabled = false;

    CSignal<ControlType, CString, int> signal_addCBItem;
    CSignal<ControlType> signal_clearCB;
    CSignal<ControlType, int> signal_setCurrentItem;
    CSignal<CString> signal_DOFChanged;
    CSignal<CString> signal_DofForHfDistanceChanged;
    CSignal<CString> signal_HFDistanceChanged;
    CSignal<double> signal_focalLenChanged;
    CSignal<double> signal_apertureChanged;
    CSignal<double> signal_distanceChanged;
    CSignal<bool> signal_enableControls;

private:
    double workingFNumber(double metres) const;
    CString dofText(double far, double near, DistanceUnit unit, bool nearWithUnit) const;
};
