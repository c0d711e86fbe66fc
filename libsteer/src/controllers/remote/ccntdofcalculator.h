#pragma once
// The controller behind the depth-of-field step calculator: from the lens focal length, the
// aperture and the user's correction factor it computes how many lens-drive steps lie
// between two shots of a focus stack, and writes that interval into the stack plan in the
// automatic distance mode (or while the plan has none). It works only while the camera's
// own lens moves focus; a Canon body learns its focal length from a hidden fast preview.

#include "controllers/ccontroller.h"

class CCntDofCalculatorPrivate;

class CCntDofCalculator : public CController
{
public:
    // The setting that keeps the correction factor.
    static constexpr const char* kCorrFactorKey = "Focusbracketing/DoFCalcCorrFactor";

    CCntDofCalculator();
    ~CCntDofCalculator() override;

    double focalLen() const;
    double aperture() const;
    double corrFactor() const;
    double stepSize() const;

    // The setters keep the value and recompute the step; they never echo the value back.
    void setFocalLen(double millimetres);
    void setAperture(double fNumber);
    void setCorrFactor(double factor);
    void reset();
    // True when the values differ from those the camera reports.
    bool userSetParameters() const;
    void rereadFocalLen();
    void maybeRereadFocalLen();
    void updateAperture();

    CSignal<double>& signal_corrFactorChanged();
    CSignal<double>& signal_stepSizeChanged();
    CSignal<double>& signal_apertureChanged();
    CSignal<double>& signal_focalLenChanged();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntDofCalculatorPrivate& p() const;
};
