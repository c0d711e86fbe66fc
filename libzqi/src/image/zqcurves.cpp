// The process-wide gamma tables and the S-shaped fall-off curve.

#include "zqcurves.h"

namespace {

template <typename Curve>
const Curve& builtOnce()
{
    static const Curve curve;
    return curve;
}

} // namespace

const ZQCurve_Gamma<int, true, true>& Linear_to_sRGB_Gamma() { return builtOnce<ZQCurve_Gamma<int, true, true>>(); }
const ZQCurve_Gamma<int, false, true>& sRGB_Gamma_to_Linear() { return builtOnce<ZQCurve_Gamma<int, false, true>>(); }
const ZQCurve_Gamma<float, true, true>& Linear_to_sRGB_GammaF() { return builtOnce<ZQCurve_Gamma<float, true, true>>(); }
const ZQCurve_Gamma<float, false, true>& sRGB_Gamma_to_LinearF() { return builtOnce<ZQCurve_Gamma<float, false, true>>(); }
const ZQCurve_Gamma<int, true, false>& Linear_to_Adobe_Gamma() { return builtOnce<ZQCurve_Gamma<int, true, false>>(); }
const ZQCurve_Gamma<int, false, false>& Adobe_Gamma_to_Linear() { return builtOnce<ZQCurve_Gamma<int, false, false>>(); }
const ZQCurve_Gamma<float, true, false>& Linear_to_Adobe_GammaF() { return builtOnce<ZQCurve_Gamma<float, true, false>>(); }
const ZQCurve_Gamma<float, false, false>& Adobe_Gamma_to_LinearF() { return builtOnce<ZQCurve_Gamma<float, false, false>>(); }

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
