#include "Core/Lancet/LancetSpectralStage.h"

#include "Core/Lancet/LancetBandDesign.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace vantor::eq
{
namespace
{
bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

int orderOf (int n) noexcept
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}

double tableTime (const double (&table)[5], double percent) noexcept
{
    const double a = std::clamp (percent, 0.0, 100.0) / 25.0;
    const int i = std::min ((int) std::floor (a), 3);
    return std::exp (std::log (table[i]) + (std::log (table[i + 1]) - std::log (table[i])) * (a - i));
}

constexpr double attackTable[5] { 1.65, 1.65, 3.81, 13.39, 40.97 };
constexpr double releaseTable[5] { 109.0, 154.0, 271.0, 426.0, 752.0 };

/** The Studio gain law with its 10 dB soft knee: cuts deepen by 1 dB per dB over, down to the range;
    a positive range boosts the same way up to it. */
double gainLaw (double level, double threshold, double range) noexcept
{
    const double over = level - threshold;
    const double k = over <= -5.0 ? 0.0 : over < 5.0 ? (over + 5.0) * (over + 5.0) / 20.0 : over;
    return range < 0.0 ? std::max (-k, range) : std::min (k, range);
}

double follow (double current, double target, double attack, double release) noexcept
{
    return current + (target - current) * (std::abs (target) > std::abs (current) ? attack : release);
}

constexpr double minimumWeight = 1.0e-6;
constexpr double decibelToLog = 0.11512925464970229; // ln 10 / 20
} // namespace

double SpectralStage::attackMs (double percent, double dynamicsAttackMs) noexcept
{
    return tableTime (attackTable, percent) / 3.81 * dynamicsAttackMs;
}

double SpectralStage::releaseMs (double percent, double dynamicsReleaseMs) noexcept
{
    return tableTime (releaseTable, percent) / 271.0 * dynamicsReleaseMs;
}

bool SpectralStage::prepare (double sampleRate, int numChannels, int newFrameSize, int newExtraDelay)
{
    if (! (sampleRate > 0.0) || numChannels < 1 || numChannels > 2 || ! isPowerOfTwo (newFrameSize) || newFrameSize < 8)
        return false;
    if (newExtraDelay < 0 || newExtraDelay > newFrameSize || ! fft.setOrder (orderOf (newFrameSize)))
        return false;
    rate = sampleRate;
    channelCount = numChannels;
    frameSize = newFrameSize;
    hop = frameSize / 4;
    bins = frameSize / 2 + 1;
    extraDelay = newExtraDelay;
    const int outputSize = extraDelay > 0 ? 2 * frameSize : frameSize;
    ringMask = outputSize - 1;
    try
    {
        window.assign ((size_t) frameSize, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            input[c].assign ((size_t) frameSize, 0.0f);
            keyRing[c].assign ((size_t) frameSize, 0.0f);
            output[c].assign ((size_t) outputSize, 0.0f);
        }
        for (auto* s : { &mainLeft, &mainRight, &keyLeft, &keyRight, &auditionLeft, &auditionRight })
            s->assign ((size_t) bins, {});
        mainBuffer.assign ((size_t) frameSize, {});
        keyBuffer.assign ((size_t) frameSize, {});
        binHz.assign ((size_t) bins, 0.0);
        magnitudeScratch.assign ((size_t) bins, 0.0);
        fullScratch.assign ((size_t) bins, 0.0);
        for (auto& r : records)
        {
            r = Record {};
            for (auto* v : { &r.staticDb, &r.responseDb, &r.sensitivity, &r.detectorWeight, &r.binGainDb })
                v->assign ((size_t) bins, 0.0f);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    windowSum = windowEnergy = 0.0;
    for (int j = 0; j < frameSize; ++j)
    {
        const double w = std::sqrt (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (j + 0.5) / frameSize));
        window[(size_t) j] = (float) w;
        windowSum += w;
        windowEnergy += w * w;
    }
    for (int k = 0; k < bins; ++k)
        binHz[(size_t) k] = k * rate / frameSize;
    levelSmoothing = 1.0 - std::exp (-hop / (2.0 * rate));
    binSmoothing = 1.0 - std::exp (-hop / (0.02 * rate));
    auditionBand = -1;
    reductionDb = 0.0;
    reset();
    return true;
}

void SpectralStage::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &input[c], &keyRing[c], &output[c] })
            std::fill (v->begin(), v->end(), 0.0f);
    writePosition = readPosition = hopCounter = framesSeen = keyHold = 0;
}

void SpectralStage::primeAt (int hopCounterValue) noexcept
{
    reset();
    hopCounter = ((hopCounterValue % hop) + hop) % hop;
    reductionDb = 0.0;
    for (auto& r : records)
    {
        if (r.state == 2)
            r.state = 0;
        if (r.state != 1)
            continue;
        r.levelPrimed = false;
        r.bandGainDb = 0.0;
        std::fill (r.binGainDb.begin(), r.binGainDb.end(), 0.0f);
        r.responseDb = r.staticDb;
    }
}

void SpectralStage::configureBands (const std::array<Band, bandCount>& bands, double dynamicsAttackMs,
                                    double dynamicsReleaseMs, const std::array<bool, bandCount>& flags, bool force) noexcept
{
    auditionBand = -1;
    for (int b = 0; b < bandCount; ++b)
    {
        auto& r = records[(size_t) b];
        const auto& band = bands[(size_t) b];
        const double frames = hop / (rate * 0.001);
        r.attackCoeff = 1.0 - std::exp (-frames / attackMs (band.attackPercent, dynamicsAttackMs));
        r.releaseCoeff = 1.0 - std::exp (-frames / releaseMs (band.releasePercent, dynamicsReleaseMs));

        if (flags[(size_t) b])
        {
            if (auditionBand < 0 && band.auditioned && band.enabled && band.dynamic && isGainScaledShape (band.shape))
                auditionBand = b;
            if (force || r.state != 1 || band.autoThreshold != r.band.autoThreshold || band.externalSidechain != r.band.externalSidechain)
                r.levelPrimed = false;
            if (r.state == 1 && sameBand (r.band, band))
                continue;
            r.band = band;
            r.redesignPending = true;
            if (r.state == 0)
            {
                std::fill (r.responseDb.begin(), r.responseDb.end(), 0.0f);
                std::fill (r.binGainDb.begin(), r.binGainDb.end(), 0.0f);
                r.bandGainDb = 0.0;
            }
            r.state = 1;
        }
        else if (r.state == 1)
        {
            // The static response fades out through the per-frame smoothing.
            r.state = 2;
            r.redesignPending = false;
            std::fill (r.staticDb.begin(), r.staticDb.end(), 0.0f);
            r.detecting = false;
        }
    }
    if (! force)
        return;
    for (int b = 0; b < bandCount; ++b)
    {
        auto& r = records[(size_t) b];
        if (r.redesignPending)
            buildBandTables (b);
        if (r.state == 2)
            r.state = 0;
        r.responseDb = r.staticDb;
    }
}

void SpectralStage::buildBandTables (int index) noexcept
{
    auto& r = records[(size_t) index];
    const auto& band = r.band;
    r.redesignPending = false;
    r.perBin = band.spectral;
    r.detecting = band.enabled && band.dynamic && isGainScaledShape (band.shape) && band.rangeDb != 0.0;

    auto design = [this] (const Band& b, double extraGainDb, std::vector<double>& into) {
        if (designer != nullptr)
        {
            designer->magnitudes (b, extraGainDb, rate, binHz, into);
            return;
        }
        const AnalysisOnlyScope analysisOnly;
        const auto filter = designBand (b, rate, extraGainDb, false);
        for (size_t k = 0; k < into.size(); ++k)
            into[k] = std::abs (analogResponseAt (filter, binHz[k]));
    };
    design (band, 0.0, magnitudeScratch);
    if (r.detecting)
        design (band, band.rangeDb, fullScratch);

    const double centre = std::min (band.frequencyHz, 0.49 * rate);
    const double qs = std::max (0.2, band.q / std::sqrt (2.0));
    int first = bins, last = -1;
    for (int i = 0; i < bins; ++i)
    {
        const double t = binHz[(size_t) i];
        const double staticDb = 20.0 * std::log10 (std::max (1.0e-9, magnitudeScratch[(size_t) i]));
        const double sensitivity = r.detecting ? (20.0 * std::log10 (std::max (1.0e-9, fullScratch[(size_t) i])) - staticDb) / band.rangeDb : 0.0;
        double weight;
        if (band.freeSidechainFilter)
        {
            const double w = std::pow (t / band.sidechainLowHz, 4.0);
            weight = w / (w + 1.0) / (std::pow (t / band.sidechainHighHz, 4.0) + 1.0);
        }
        else
        {
            const double b = (t / centre) / qs, c = 1.0 - (t / centre) * (t / centre);
            weight = b * b / (c * c + b * b);
        }
        r.staticDb[(size_t) i] = (float) staticDb;
        r.sensitivity[(size_t) i] = (float) sensitivity;
        r.detectorWeight[(size_t) i] = std::isfinite (weight) ? (float) weight : 0.0f;
        if (std::abs (staticDb) > 1.0e-4 || std::abs (sensitivity) > 0.001 || std::abs (r.responseDb[(size_t) i]) > 1.0e-4f
            || std::abs (r.binGainDb[(size_t) i]) > 1.0e-4f)
        {
            first = std::min (first, i);
            last = i;
        }
    }
    r.firstBin = first;
    r.lastBin = last;
}

void SpectralStage::analyse (const std::vector<float>* rings, int ringCount, std::vector<std::complex<double>>& buffer,
                             std::vector<std::complex<double>>& left, std::vector<std::complex<double>>& right) noexcept
{
    const int n = frameSize;
    for (int j = 0; j < n; ++j)
    {
        const int at = (writePosition + j) & (n - 1);
        const double w = window[(size_t) j];
        buffer[(size_t) j] = { rings[0][(size_t) at] * w, rings[ringCount > 1 ? 1 : 0][(size_t) at] * w };
    }
    fft.perform (buffer.data(), false);
    for (int k = 0; k < bins; ++k)
    {
        const auto z = buffer[(size_t) k];
        const auto zc = std::conj (buffer[(size_t) ((n - k) & (n - 1))]);
        left[(size_t) k] = (z + zc) * 0.5;
        right[(size_t) k] = (z - zc) * std::complex<double> (0.0, -0.5);
    }
}

void SpectralStage::process (float* const* channels, int numSamples, const float* const* key, int numKeyChannels) noexcept
{
    const bool hasKey = key != nullptr && numKeyChannels >= 1 && key[0] != nullptr;
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < channelCount; ++c)
            input[c][(size_t) writePosition] = channels[c][i];
        if (hasKey)
        {
            const float l = key[0][i];
            const float r = numKeyChannels >= 2 && key[1] != nullptr ? key[1][i] : l;
            keyRing[0][(size_t) writePosition] = std::isfinite (l) ? l : 0.0f;
            keyRing[1][(size_t) writePosition] = std::isfinite (r) ? r : 0.0f;
            keyHold = frameSize;
        }
        else
        {
            keyRing[0][(size_t) writePosition] = keyRing[1][(size_t) writePosition] = 0.0f;
            keyHold = std::max (0, keyHold - 1);
        }
        for (int c = 0; c < channelCount; ++c)
        {
            auto& slot = output[c][(size_t) readPosition];
            channels[c][i] = std::isfinite (slot) ? slot : 0.0f;
            slot = 0.0f;
        }
        writePosition = (writePosition + 1) & (frameSize - 1);
        readPosition = (readPosition + 1) & ringMask;
        if (++hopCounter >= hop)
        {
            hopCounter = 0;
            processFrame();
        }
    }
}

void SpectralStage::processFrame() noexcept
{
    const int n = frameSize;
    framesSeen = std::min (framesSeen + 1, n / hop);
    analyse (input, channelCount, mainBuffer, mainLeft, mainRight);

    bool keyWanted = false;
    for (int b = 0; b < bandCount; ++b)
    {
        const auto& r = records[(size_t) b];
        keyWanted = keyWanted || (r.state == 1 && r.detecting && r.band.externalSidechain) || (b == auditionBand && r.band.externalSidechain);
    }
    const bool keyPresent = keyWanted && keyHold > 0;
    if (keyPresent)
        analyse (keyRing, 2, keyBuffer, keyLeft, keyRight);

    reductionDb = 0.0;
    int builds = 0;
    const double binScale = 20.0 * std::log10 (2.0 / windowSum);
    const bool stereo = channelCount > 1;
    for (int b = 0; b < bandCount; ++b)
    {
        auto& r = records[(size_t) b];
        if (r.state == 0)
            continue;
        if (r.redesignPending && (builds < 2 || b == auditionBand))
        {
            buildBandTables (b);
            ++builds;
        }
        const auto& band = r.band;
        const bool active = r.state == 1 && r.detecting;
        const bool keyed = keyPresent && band.externalSidechain;
        const double u = band.densityPercent / 100.0;
        const auto& sl = keyed ? keyLeft : mainLeft;
        const auto& sr = keyed ? keyRight : mainRight;
        auto power = [&] (int k) {
            const auto l = sl[(size_t) k], rr = sr[(size_t) k];
            switch (band.placement)
            {
                case Placement::left: return std::norm (l);
                case Placement::right: return std::norm (rr);
                case Placement::mid: return std::norm ((l + rr) * 0.5);
                case Placement::side: return std::norm ((l - rr) * 0.5);
                default: return stereo ? std::max (std::norm (l), std::norm (rr)) : std::norm (l);
            }
        };

        double level = 0.0;
        if (active && (! r.perBin || u > 0.0 || band.autoThreshold))
        {
            double sum = 0.0;
            for (int k = 0; k < bins; ++k)
                if (r.detectorWeight[(size_t) k] >= minimumWeight)
                    sum += r.detectorWeight[(size_t) k] * power (k) * (k == 0 || k == n / 2 ? 1.0 : 2.0);
            level = 10.0 * std::log10 (std::max (1.0e-24, 2.0 * sum / (n * windowEnergy)));
        }

        double threshold = band.thresholdDb;
        if (active && band.autoThreshold)
        {
            if (level > -80.0)
            {
                r.levelDb = r.levelPrimed ? r.levelDb + (level - r.levelDb) * levelSmoothing : level;
                r.levelPrimed = framesSeen == n / hop;
            }
            threshold = std::clamp (r.levelDb + 6.0, -60.0, 0.0);
        }

        if (b == auditionBand)
        {
            for (int k = 0; k < bins; ++k)
            {
                const double g = std::sqrt ((double) r.detectorWeight[(size_t) k]);
                const auto l = sl[(size_t) k] * g, rr = sr[(size_t) k] * g;
                switch (band.placement)
                {
                    case Placement::left: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = l; break;
                    case Placement::right: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = rr; break;
                    case Placement::mid: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = (l + rr) * 0.5; break;
                    case Placement::side: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = (l - rr) * 0.5; break;
                    default:
                        auditionLeft[(size_t) k] = l;
                        auditionRight[(size_t) k] = rr;
                }
            }
        }

        if (active && ! r.perBin)
        {
            r.bandGainDb = follow (r.bandGainDb, gainLaw (level, threshold, band.rangeDb), r.attackCoeff, r.releaseCoeff);
            if (r.bandGainDb < 0.0)
                reductionDb = std::max (reductionDb, -r.bandGainDb);
        }

        bool settled = true;
        const auto smoothing = (float) binSmoothing;
        for (int k = std::max (r.firstBin, 0); k <= r.lastBin; ++k)
        {
            auto& d = r.responseDb[(size_t) k];
            d += (r.staticDb[(size_t) k] - d) * smoothing;
            settled = settled && std::abs (d - r.staticDb[(size_t) k]) <= 1.0e-5f;
            double total = d;
            if (active)
            {
                double dynamicGain = r.bandGainDb;
                if (r.perBin)
                {
                    const double weight = band.freeSidechainFilter ? r.detectorWeight[(size_t) k] : 1.0;
                    // Single precision for the per-bin logarithm and exponential: every band meets
                    // every bin once a frame, and the result is audio in floats anyway.
                    const double binLevel = 10.0f * std::log10 ((float) std::max (1.0e-30, weight * power (k))) + binScale;
                    const double detector = binLevel * (1.0 - u) + level * u;
                    auto& g = r.binGainDb[(size_t) k];
                    g = (float) follow (g, gainLaw (detector, threshold, band.rangeDb), r.attackCoeff, r.releaseCoeff);
                    const double reduction = -(r.sensitivity[(size_t) k] * g);
                    if (reduction > 0.0)
                        reductionDb = std::max (reductionDb, reduction);
                    dynamicGain = g;
                }
                total = r.sensitivity[(size_t) k] * dynamicGain + d;
            }
            if (total == 0.0)
                continue;
            const double factor = std::exp ((float) (total * decibelToLog));
            auto& l = mainLeft[(size_t) k];
            auto& rr = mainRight[(size_t) k];
            switch (band.placement)
            {
                case Placement::left: l *= factor; break;
                case Placement::right: rr *= factor; break;
                case Placement::mid:
                case Placement::side:
                {
                    auto m = (l + rr) * 0.5, s = (l - rr) * 0.5;
                    (band.placement == Placement::mid ? m : s) *= factor;
                    l = m + s;
                    rr = m - s;
                    break;
                }
                default:
                    l *= factor;
                    rr *= factor;
            }
        }
        if (r.state == 2 && settled)
            r.state = 0;
    }

    const auto& outLeft = auditionBand >= 0 ? auditionLeft : mainLeft;
    const auto& outRight = auditionBand >= 0 ? auditionRight : mainRight;
    const std::complex<double> j (0.0, 1.0);
    for (int k = 0; k < bins; ++k)
    {
        mainBuffer[(size_t) k] = outLeft[(size_t) k] + j * outRight[(size_t) k];
        if (k > 0 && k < n / 2)
            mainBuffer[(size_t) (n - k)] = std::conj (outLeft[(size_t) k]) + j * std::conj (outRight[(size_t) k]);
    }
    fft.perform (mainBuffer.data(), true);
    const double scale = 0.5 / n;
    for (int i = 0; i < n; ++i)
    {
        const auto v = mainBuffer[(size_t) i] * (scale * window[(size_t) i]);
        const auto at = (size_t) ((readPosition + extraDelay + i) & ringMask);
        output[0][at] += (float) v.real();
        if (stereo)
            output[1][at] += (float) v.imag();
    }
}
} // namespace vantor::eq
