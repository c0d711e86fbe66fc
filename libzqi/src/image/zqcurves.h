#pragma once
// Tone curves as lookup tables: entry i holds outMax * f(i / (steps - 1)) for the curve's
// function f on 0..1, plus the process-wide sRGB and 2.2 power-law gamma tables.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

template <typename T, int inMax, int outMax, int steps>
class ZQCurve {
public:
    virtual ~ZQCurve() = default;
    // The exact curve value for an input on 0..1, with the output on 0..1.
    virtual double GetPreciseValue(double x) = 0;

    // Fills the table from f, or from GetPreciseValue when f is empty.
    bool Init(const std::function<double(double)>& f)
    {
        m_table.resize(steps);
        for (int i = 0; i < steps; ++i) {
            const double x = i / static_cast<double>(steps - 1);
            const double v = f ? f(x) : GetPreciseValue(x);
            m_table[static_cast<size_t>(i)] = static_cast<T>(v * outMax);
        }
        return true;
    }

    // The entry of an input clamped to the table.
    T operator[](int v) const { return m_table[static_cast<size_t>(std::clamp(v, 0, steps - 1))]; }
    const std::vector<T>& Table() const { return m_table; }

protected:
    std::vector<T> m_table;
};

// An abstract base cannot be instantiated; this one serves the tables built from a
// function alone.
template <typename T, int inMax, int outMax, int steps>
class ZQCurveOf : public ZQCurve<T, inMax, outMax, steps> {
public:
    explicit ZQCurveOf(const std::function<double(double)>& f) { this->Init(f); }
    double GetPreciseValue(double) override { return 0.0; }
};

// The sRGB transfer functions (IEC 61966-2-1) or a plain 2.2 power law, toward the
// gamma-encoded form or back to linear.
template <typename T, bool toGamma, bool sRGB>
class ZQCurve_Gamma : public ZQCurve<T, 65535, 65535, 65536> {
public:
    ZQCurve_Gamma() { this->Init({}); }
    double GetPreciseValue(double x) override
    {
        if constexpr (sRGB) {
            if constexpr (toGamma)
                return x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
            else
                return x < 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        } else {
            return toGamma ? std::pow(x, 1.0 / 2.2) : std::pow(x, 2.2);
        }
    }
};

// The L*a*b* function f and its inverse.
template <typename T>
class ZQCurve_Pow_1_3 : public ZQCurve<T, 65535, 65535, 65536> {
public:
    ZQCurve_Pow_1_3() { this->Init({}); }
    double GetPreciseValue(double x) override
    {
        return x > 0.008856451679035631 ? std::cbrt(x) : 7.787037037037037 * x + 0.13793103448275862;
    }
};

template <typename T>
class ZQCurve_Pow_3 : public ZQCurve<T, 65535, 65535, 65536> {
public:
    ZQCurve_Pow_3() { this->Init({}); }
    double GetPreciseValue(double x) override
    {
        if (x > 0.20689655172413793)
            return x * x * x;
        return std::max(0.0, (x - 0.13793103448275862) * 0.12841854934601665);
    }
};

// Falls from 1 at the threshold to 0 at 1, S-shaped, steeper for a larger steepness.
class ZQCurve_S_Shape : public ZQCurve<int, 65535, 65535, 65536> {
public:
    ZQCurve_S_Shape(double steepness, double threshold, bool squareRoot)
        : m_steepness(steepness), m_threshold(threshold), m_squareRoot(squareRoot)
    {
        Init({});
    }
    double GetPreciseValue(double x) override;

private:
    double m_steepness;
    double m_threshold;
    bool m_squareRoot;
};

// The process-wide gamma tables, each built on its first use: a table holds 65,536
// entries (256 KB) and takes as many calls of pow() to fill, so a program that converts no
// picture's colour space neither holds nor builds them.
const ZQCurve_Gamma<int, true, true>& Linear_to_sRGB_Gamma();
const ZQCurve_Gamma<int, false, true>& sRGB_Gamma_to_Linear();
const ZQCurve_Gamma<float, true, true>& Linear_to_sRGB_GammaF();
const ZQCurve_Gamma<float, false, true>& sRGB_Gamma_to_LinearF();
const ZQCurve_Gamma<int, true, false>& Linear_to_Adobe_Gamma();
const ZQCurve_Gamma<int, false, false>& Adobe_Gamma_to_Linear();
const ZQCurve_Gamma<float, true, false>& Linear_to_Adobe_GammaF();
const ZQCurve_Gamma<float, false, false>& Adobe_Gamma_to_LinearF();
