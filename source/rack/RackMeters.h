#pragma once

#include "framework/ModuleEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace vantor
{
/** Audio thread: folds value into target as a running maximum. */
inline void atomicMax (std::atomic<float>& target, float value) noexcept
{
    auto current = target.load (std::memory_order_relaxed);
    while (value > current && ! target.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

/** Message thread: the maximum gathered since the last take, restarting from 0. */
inline float takeAtomic (std::atomic<float>& source) noexcept
{
    return source.exchange (0.0f, std::memory_order_relaxed);
}

/** Sum of squares and sample count in one 64-bit word (float sum in the low half, unsigned count in the
    high half), so the audio thread adds and the message thread takes without a lock. */
class RmsAccumulator
{
public:
    /** Audio thread: adds a chunk's sum of (mean over channels of) squares over its sample count. Past
        2^24 samples count and sum are halved first, so a reading never saturates. */
    void add (float sumOfSquares, int samples) noexcept;

    /** Message thread: the RMS over everything added since the last take, 0 when nothing was. */
    float take() noexcept;

private:
    std::atomic<std::uint64_t> word { 0 };
};

/** One module's meters as the editor reads them; every field carries its JSON key's name, and the
    type's own fields sit in own at their positions in its meter table. */
struct ModuleMeterSnapshot
{
    MeterTable fields {};
    std::array<float, maxOwnMeterFields> own {};
    double latencyMs = -1.0;
    float integratedLufs = -std::numeric_limits<float>::infinity();
    float shortTermLufs = -std::numeric_limits<float>::infinity();
    float peakL = 0.0f;
    float peakR = 0.0f;
    float outputPeak = 0.0f;
    float outputRms = 0.0f;
    float inputRms = 0.0f;
    float gainReductionDb = 0.0f;

    /** The type's own field of that key as the reply shows it (the rack's peaks for the fields it
        measures itself); 0 when the type has no such field or the rack does not fill it. */
    float field (std::string_view key) const noexcept
    {
        const int slot = findMeterField (fields, key);
        if (slot < 0 || (size_t) slot >= own.size())
            return 0.0f;
        switch (fields[(size_t) slot].source)
        {
            case MeterSource::engine: return own[(size_t) slot];
            case MeterSource::rackPeakLeft: return peakL;
            case MeterSource::rackPeakRight: return peakR;
            case MeterSource::linkGroupMembers: break;
        }
        return 0.0f;
    }
};

/** Integrated (gated) and short-term (3 s) loudness of a K-weighted signal, in 100 ms sub-blocks.
    Built on the message thread at the run rate; fed on the audio thread without allocating; its two
    readings may be read from any thread. */
class LoudnessMeter
{
public:
    explicit LoudnessMeter (double sampleRate);

    /** Audio thread: up to two channels of n samples. */
    void process (const float* const* channels, int numChannels, int n) noexcept;

    float integratedLufs() const noexcept { return integrated.load (std::memory_order_relaxed); }
    float shortTermLufs() const noexcept { return shortTerm.load (std::memory_order_relaxed); }

    static constexpr int histogramBins = 2201; // 0.05 LU from -70 LUFS upward

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;

        double process (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void closeSubBlock() noexcept;

    std::array<std::array<Biquad, 2>, 2> filters; // per channel: pre-filter shelf, then RLB high-pass
    int subBlockLength = 1;
    int subBlockSamples = 0;
    double subBlockSum = 0.0;
    bool subBlockHeardSignal = false;

    std::array<double, 30> energies {};
    int ringPosition = 0;
    int subBlocksSeen = 0;

    std::vector<double> binEnergy;
    std::vector<std::uint32_t> binCount;
    double gatedSum = 0.0;
    std::uint64_t gatedCount = 0;

    std::atomic<float> integrated { -std::numeric_limits<float>::infinity() };
    std::atomic<float> shortTerm { -std::numeric_limits<float>::infinity() };
};

using StereoFrame = std::array<float, 2>;

/** 72 bands from 20 Hz to 20 kHz of a 4096-frame capture, in dB to 0.01: per band the louder of the
    peak bin and the band's power over 1.5, so a full-scale sine at a band centre reads about 0 dB. */
juce::var bandSpectrum (std::span<const StereoFrame> frames, double sampleRate);

/** Min/max pairs (each including 0) over 120 groups of 20 frames of the capture's last 2400 frames,
    rounded to 0.001: 240 numbers, oldest first. */
juce::var waveOverview (std::span<const StereoFrame> frames);
} // namespace vantor
