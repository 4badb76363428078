#pragma once

// Measurements on reverb impulse responses, shared by the network's and the reverb engines' tests.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vantor::test::reverb
{
/** The signal through two cascaded band-pass biquads (constant peak gain, Q 2: about two thirds of an
    octave wide), so a decay can be measured in one band. */
inline std::vector<float> band (const std::vector<float>& x, double centreHz, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * centreHz / sampleRate;
    const double alpha = std::sin (w) / (2.0 * 2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> y (x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass)
    {
        double s1 = 0.0, s2 = 0.0;
        for (auto& v : y)
        {
            const double in = v;
            const double out = b0 * in + s1;
            s1 = -a1 * out + s2;
            s2 = b2 * in - a2 * out;
            v = (float) out;
        }
    }
    return y;
}

/** 60 dB decay time by Schroeder backward integration: the energy decay curve's slope fitted by least
    squares between fromDb and toDb below its start. Returns 0 when the curve never reaches toDb. */
inline double rt60Seconds (const std::vector<float>& x, double sampleRate, double fromDb = -5.0, double toDb = -25.0)
{
    std::vector<double> curve (x.size());
    double energy = 0.0;
    for (size_t i = x.size(); i-- > 0;)
    {
        energy += (double) x[i] * x[i];
        curve[i] = energy;
    }
    if (energy <= 0.0)
        return 0.0;

    double n = 0.0, sumT = 0.0, sumD = 0.0, sumTT = 0.0, sumTD = 0.0;
    bool reached = false;
    for (size_t i = 0; i < curve.size(); ++i)
    {
        const double db = 10.0 * std::log10 (curve[i] / energy + 1.0e-300);
        if (db > fromDb)
            continue;
        if (db < toDb)
        {
            reached = true;
            break;
        }
        const double t = (double) i / sampleRate;
        n += 1.0;
        sumT += t;
        sumD += db;
        sumTT += t * t;
        sumTD += t * db;
    }
    if (! reached || n < 2.0)
        return 0.0;
    const double slope = (n * sumTD - sumT * sumD) / (n * sumTT - sumT * sumT);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

/** Index of the first sample whose magnitude exceeds the threshold, or -1. */
inline int firstAbove (const std::vector<float>& x, float threshold = 0.0f)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}

/** Normalised correlation at lag 0 of two signals from a start index. */
inline double correlation (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

/** RMS level in dB of x[from, to). */
inline double windowDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min (to, x.size());
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (std::max (sum / (double) std::max<size_t> (1, to - from), 1.0e-30));
}
} // namespace vantor::test::reverb
