// The process-wide gamma tables and the S-shaped fall-off curve.

#include "zqcurves.h"

// Built in this order when the library is loaded, before any image code runs.
ZQCurve_Gamma<int, true, true> Linear_to_sRGB_Gamma;
ZQCurve_Gamma<int, false, true> sRGB_Gamma_to_Linear;
ZQCurve_Gamma<float, true, true> Linear_to_sRGB_GammaF;
ZQCurve_Gamma<float, false, true> sRGB_Gamma_to_LinearF;
ZQCurve_Gamma<int, true, false> Linear_to_Adobe_Gamma;
ZQCurve_Gamma<int, false, false> Adobe_Gamma_to_Linear;
ZQCurve_Gamma<float, true, false> Linear_to_Adobe_GammaF;
ZQCurve_Gamma<float, false, false> Adobe_Gamma_to_LinearF;

double ZQCurve_S_Shape::GetPreciseValue(double x)
{
    const double v = m_squareRoot ? std::sqrt(x) : x;
    if (m_threshold >= v)
        return 1.0;
    if (v >= 1.0)
        return 0.0;
    const double u = std::clamp(1.0 - (v - m_threshold) / (1.0 - m_threshold), 0.0, 1.0);
    if (u == 0.0 || u == 1.0)
        return u;
    return 1.0 / (1.0 + std::exp(-m_steepness * std::log(u / (1.0 - u))));
}
