// The zero-latency band chain: per-sample biquad cascades with band dynamics, and the bank crossfade.
#include "Core/Lancet/LancetBandBank.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vantor::eq
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double interpolatedTime (const std::array<double, 5>& table, double percent) noexcept
{
    const double p = std::clamp (percent, 0.0, 100.0) / 25.0;
    const int i = std::min ((int) p, 3);
    const double t = p - i;
    return std::exp (std::log (table[(size_t) i]) + (std::log (table[(size_t) i + 1]) - std::log (table[(size_t) i])) * t);
}

double flushed (double y) noexcept { return std::fabs (y) < 1.0e-300 ? 0.0 : y; }

template <typename Coefficients>
double directFormOne (const Coefficients& s, std::array<double, 4>& st, double x, int& nonFinite) noexcept
{
    double y = s.b0 * x + s.b1 * st[0] + s.b2 * st[1] - s.a1 * st[2] - s.a2 * st[3];
    if (! std::isfinite (y))
    {
        st = {};
        ++nonFinite;
        return 0.0;
    }
    y = flushed (y);
    st[1] = st[0];
    st[0] = x;
    st[3] = st[2];
    st[2] = y;
    return y;
}

void designDetector (BandDynamics& d, const Band& band, double rate) noexcept
{
    auto tanOf = [&] (double hz) { return std::tan (pi * std::clamp (hz, 1.0, 0.49 * rate) / rate); };
    if (band.freeSidechainFilter)
    {
        d.detectorSectionCount = 2;
        const double kh = tanOf (band.sidechainLowHz);
        const double dh = 1.0 + std::sqrt (2.0) * kh + kh * kh;
        d.detectorSections[0] = { 1.0 / dh, -2.0 / dh, 1.0 / dh, 2.0 * (kh * kh - 1.0) / dh, (1.0 - std::sqrt (2.0) * kh + kh * kh) / dh };
        const double kl = tanOf (band.sidechainHighHz);
        const double dl = 1.0 + std::sqrt (2.0) * kl + kl * kl;
        d.detectorSections[1] = { kl * kl / dl, 2.0 * kl * kl / dl, kl * kl / dl, 2.0 * (kl * kl - 1.0) / dl, (1.0 - std::sqrt (2.0) * kl + kl * kl) / dl };
    }
    else
    {
        d.detectorSectionCount = 1;
        const double k = std::tan (pi * std::min (band.frequencyHz, 0.49 * rate) / rate);
        const double o = k / std::max (0.2, band.q / std::sqrt (2.0));
        const double dd = 1.0 + o + k * k;
        d.detectorSections[0] = { o / dd, 0.0, -o / dd, 2.0 * (k * k - 1.0) / dd, (1.0 - o + k * k) / dd };
    }
}

void setTimes (BandDynamics& d, const Band& band, const Config& config, double rate) noexcept
{
    const double attack = bandAttackSeconds (band.attackPercent, config.dynamicsAttackMs);
    const double release = bandReleaseSeconds (band.releasePercent, config.dynamicsReleaseMs);
    d.envelopeAttackCoef = 1.0;
    d.envelopeReleaseCoef = 1.0 - std::exp (-1.0 / (0.08 * release * rate));
    d.gainAttackCoef = 1.0 - std::exp (-16.0 / (attack * rate));
    d.gainReleaseCoef = 1.0 - std::exp (-16.0 / (release * rate));
    d.autoLevelCoef = 1.0 - std::exp (-16.0 / (2.0 * rate));
}

bool dynamicEligible (const Band& b) noexcept { return b.enabled && b.dynamic && isGainScaledShape (b.shape); }
} // namespace

double bandAttackSeconds (double attackPercent, double moduleAttackMs) noexcept
{
    static constexpr std::array<double, 5> table { 1.65, 1.65, 3.81, 13.39, 40.97 };
    return interpolatedTime (table, attackPercent) / 3.81 * moduleAttackMs * 0.001;
}

double bandReleaseSeconds (double releasePercent, double moduleReleaseMs) noexcept
{
    static constexpr std::array<double, 5> table { 109.0, 154.0, 271.0, 426.0, 752.0 };
    return interpolatedTime (table, releasePercent) / 271.0 * moduleReleaseMs * 0.001;
}

double BandDynamics::runDetector (int channel, double x, int& nonFinite) noexcept
{
    for (int s = 0; s < detectorSectionCount; ++s)
        x = directFormOne (detectorSections[(size_t) s], detectorStates[(size_t) channel][(size_t) s], x, nonFinite);
    return x;
}

void BandBank::build (const Config& newConfig, double rate, int channels, const BandBank* designedFrom) noexcept
{
    config = newConfig;
    sampleRate = rate;
    numChannels = channels;
    auditionBand = -1;
    nonFiniteCount = 0;
    for (auto& state : filterStates)
        state = {};
    const bool reuse = designedFrom != nullptr && designedFrom->sampleRate == rate;
    for (size_t i = 0; i < bandCount; ++i)
    {
        const auto& band = config.bands[i];
        dynamics[i] = {};
        const bool eligible = dynamicEligible (band);
        if (reuse && sameBand (band, designedFrom->config.bands[i]))
            staticFilters[i] = designedFrom->staticFilters[i];
        else
            staticFilters[i] = designBand (band, rate, 0.0, eligible && band.rangeDb != 0.0);
        activeFilters[i] = staticFilters[i];
        if (! eligible)
            continue;
        auto& d = dynamics[i];
        d.active = true;
        if (band.auditioned && auditionBand < 0)
            auditionBand = (int) i;
        designDetector (d, band, rate);
        setTimes (d, band, config, rate);
    }
}

double BandBank::runFilter (int band, int channel, double x) noexcept
{
    const auto& f = activeFilters[(size_t) band];
    auto& states = filterStates[(size_t) band][(size_t) channel];
    for (int s = 0; s < f.sectionCount; ++s)
        x = directFormOne (f.sections[(size_t) s], states[(size_t) s], x, nonFiniteCount);
    return x;
}

void BandBank::updateDynamics (int index, double left, double right, const KeyFrame& key) noexcept
{
    const auto& band = config.bands[(size_t) index];
    auto& d = dynamics[(size_t) index];
    if (band.externalSidechain && key.present)
    {
        left = key.left;
        right = numChannels == 1 ? key.left : key.right;
    }

    double level = 0.0;
    switch (band.placement)
    {
        case Placement::stereo:
        {
            const double l = d.runDetector (0, left, nonFiniteCount);
            double r = l;
            level = std::fabs (l);
            if (numChannels == 2)
            {
                r = d.runDetector (1, right, nonFiniteCount);
                level = std::max (level, std::fabs (r));
            }
            d.auditionLeft = l;
            d.auditionRight = r;
            break;
        }
        default:
        {
            double x = left;
            int channel = 0;
            if (band.placement == Placement::right)
            {
                x = right;
                channel = 1;
            }
            else if (band.placement == Placement::mid)
                x = (left + right) / 2.0;
            else if (band.placement == Placement::side)
                x = (left - right) / 2.0;
            const double y = d.runDetector (channel, x, nonFiniteCount);
            level = std::fabs (y);
            d.auditionLeft = d.auditionRight = y;
            break;
        }
    }

    d.envelope += (level - d.envelope) * (level > d.envelope ? d.envelopeAttackCoef : d.envelopeReleaseCoef);
    if (--d.tickCountdown > 0)
        return;
    d.tickCountdown = 16;

    const double levelDb = 20.0 * std::log10 (d.envelope + 1.0e-12);
    double threshold = band.thresholdDb;
    if (band.autoThreshold)
    {
        if (levelDb > -80.0)
        {
            if (! d.autoLevelValid)
            {
                d.autoLevelDb = levelDb;
                d.autoLevelValid = true;
            }
            else
            {
                d.autoLevelDb += (levelDb - d.autoLevelDb) * d.autoLevelCoef;
            }
        }
        threshold = std::clamp (d.autoLevelDb + 6.0, -60.0, 0.0);
    }

    const double over = levelDb - threshold;
    const double range = band.rangeDb;
    double target = 0.0;
    if (band.rackCurve)
    {
        target = range * std::tanh (std::max (over + 2.85, 0.0) / 12.0);
    }
    else
    {
        const double knee = over <= -5.0 ? 0.0 : (over < 5.0 ? (over + 5.0) * (over + 5.0) / 20.0 : over);
        target = range < 0.0 ? std::max (-knee, range) : std::min (knee, range);
    }

    d.smoothedGainDb += (target - d.smoothedGainDb) * (std::fabs (target) > std::fabs (d.smoothedGainDb) ? d.gainAttackCoef : d.gainReleaseCoef);
    if (std::fabs (d.smoothedGainDb - d.appliedGainDb) < 0.01)
        return;
    d.appliedGainDb = d.smoothedGainDb;
    if (std::fabs (d.appliedGainDb) < 0.005)
        activeFilters[(size_t) index] = staticFilters[(size_t) index];
    else
        activeFilters[(size_t) index] = designBand (band, sampleRate, d.appliedGainDb, true);
}

void BandBank::processSample (double& left, double& right, const KeyFrame& key) noexcept
{
    if (config.bypassed)
        return;
    double l = left, r = right;
    for (int i = 0; i < (int) bandCount; ++i)
    {
        if (dynamics[(size_t) i].active)
            updateDynamics (i, l, r, key);
        if (activeFilters[(size_t) i].sectionCount == 0)
            continue;
        switch (config.bands[(size_t) i].placement)
        {
            case Placement::stereo:
                l = runFilter (i, 0, l);
                if (numChannels == 2)
                    r = runFilter (i, 1, r);
                break;
            case Placement::left: l = runFilter (i, 0, l); break;
            case Placement::right: r = runFilter (i, 1, r); break;
            case Placement::mid:
            {
                const double m = runFilter (i, 0, (l + r) / 2.0), s = (l - r) / 2.0;
                l = m + s;
                r = m - s;
                break;
            }
            case Placement::side:
            {
                const double m = (l + r) / 2.0, s = runFilter (i, 0, (l - r) / 2.0);
                l = m + s;
                r = m - s;
                break;
            }
            default: break;
        }
    }
    if (auditionBand >= 0)
    {
        l = dynamics[(size_t) auditionBand].auditionLeft;
        r = dynamics[(size_t) auditionBand].auditionRight;
    }
    left = l;
    right = r;
}

double BandBank::largestReductionDb() const noexcept
{
    double largest = 0.0;
    for (const auto& d : dynamics)
        if (d.active && d.smoothedGainDb < 0.0)
            largest = std::max (largest, -d.smoothedGainDb);
    return largest;
}

void BandStage::prepare (double rate, int channels) noexcept
{
    sampleRate = rate;
    numChannels = channels;
    prepared = true;
    crossfadeLength = std::max (1, (int) std::ceil (0.02 * rate));
    reset();
}

void BandStage::reset() noexcept
{
    banks[0].build (config, sampleRate, numChannels);
    banks[1] = banks[0];
    activeBank = 0;
    crossfadePosition = 0;
    crossfading = false;
}

bool BandStage::reconfigure (const Config& newConfig, bool force) noexcept
{
    if (! newConfig.isValid (numChannels) || (! force && crossfading))
        return false;
    if (sameConfig (newConfig, config))
        return true;
    config = newConfig;
    if (force || ! prepared)
    {
        reset();
        return true;
    }
    auto& current = banks[(size_t) activeBank];
    auto& next = banks[(size_t) (1 - activeBank)];
    next.build (config, sampleRate, numChannels, &current);
    const bool sameTimes = current.config.dynamicsAttackMs == config.dynamicsAttackMs
                           && current.config.dynamicsReleaseMs == config.dynamicsReleaseMs;
    for (size_t i = 0; i < bandCount; ++i)
    {
        if (! sameBand (config.bands[i], current.config.bands[i]))
            continue;
        // An unchanged band keeps its states (no click) and, with the same times, its running gain.
        next.filterStates[i] = current.filterStates[i];
        if (sameTimes)
        {
            next.dynamics[i] = current.dynamics[i];
            next.activeFilters[i] = current.activeFilters[i];
        }
    }
    crossfadePosition = 0;
    crossfading = true;
    return true;
}

bool BandStage::process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept
{
    if (! prepared || channelCount != numChannels || numSamples < 0 || channels == nullptr || channels[0] == nullptr
        || (channelCount == 2 && (channels[1] == nullptr || channels[1] == channels[0])))
        return false;
    const bool hasKey = key != nullptr && keyChannels > 0 && key[0] != nullptr;
    const bool stereoKey = hasKey && keyChannels > 1 && key[1] != nullptr;
    for (int n = 0; n < numSamples; ++n)
    {
        double l = channels[0][n];
        double r = channelCount == 2 ? (double) channels[1][n] : 0.0;
        if (! std::isfinite (l))
            l = 0.0;
        if (! std::isfinite (r))
            r = 0.0;
        KeyFrame frame;
        if (hasKey)
        {
            frame.present = true;
            frame.left = std::isfinite (key[0][n]) ? key[0][n] : 0.0;
            frame.right = stereoKey && std::isfinite (key[1][n]) ? (double) key[1][n] : frame.left;
        }
        double oldL = l, oldR = r;
        banks[(size_t) activeBank].processSample (oldL, oldR, frame);
        if (crossfading)
        {
            double newL = l, newR = r;
            banks[(size_t) (1 - activeBank)].processSample (newL, newR, frame);
            ++crossfadePosition;
            const double k = (double) crossfadePosition / crossfadeLength;
            oldL += (newL - oldL) * k;
            oldR += (newR - oldR) * k;
            if (crossfadePosition >= crossfadeLength)
            {
                crossfading = false;
                activeBank = 1 - activeBank;
            }
        }
        auto out = [] (double y) { return std::isfinite (y) && std::fabs (y) <= FLT_MAX ? (float) y : 0.0f; };
        channels[0][n] = out (oldL);
        if (channelCount == 2)
            channels[1][n] = out (oldR);
    }
    return true;
}
} // namespace vantor::eq
