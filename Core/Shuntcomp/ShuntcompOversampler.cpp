/*
 * Raises a sample to 2, 4 or 8 times its rate and brings it back through half-band filters, at a
 * factor that fits under the rate ceiling. Setting a factor also sets the pad delay and clears all
 * filter history. After that, each upsample needs one matching downsample, since both advance
 * histories that must stay in step.
 */
#include "Core/Shuntcomp/ShuntcompOversampler.h"

#include <algorithm>

namespace vantor::shuntcomp
{
int effectiveFactorIndex (double sampleRate, int requestedIndex) noexcept
{
    int index = std::clamp (requestedIndex, 0, 3);
    // At 96 kHz, index 3 would run at 768 kHz, so it drops to 2, which gives 384 kHz. Index 0
    // stays whatever the base rate.
    while (index > 0 && (double) (1 << index) * sampleRate > oversampledRateCeiling)
        --index;
    return index;
}

int latencyForFactor (int index) noexcept
{
    // A stage of N side taps delays N - 1 samples at its higher rate: (59 + 39) / 2 = 49, then (25
    // + 19) / 4 = 11 more, then (9 + 7) / 8 = 2 more. Changing a tap count changes these.
    constexpr int latency[] = { 0, 49, 60, 62 };
    return latency[std::clamp (index, 0, 3)];
}

void ChannelOversampler::configure (int requestedIndex, int effectiveIndex) noexcept
{
    factor = std::clamp (effectiveIndex, 0, 3);
    // With 8x requested and 2x in use, the pad is 62 - 49 = 13 samples.
    padLength = std::clamp (latencyForFactor (std::clamp (requestedIndex, 0, 3)) - latencyForFactor (factor), 0, padCapacity - 1);
    reset();
}

void ChannelOversampler::upsample (float x, float* out) noexcept
{
    out[0] = x;
    if (factor == 0)
        return;
    float y0, y1;
    stageA.interpolate (x, y0, y1);
    if (factor == 1)
    {
        out[0] = y0;
        out[1] = y1;
        return;
    }
    stageC.interpolate (y0, out[0], out[1]);
    stageC.interpolate (y1, out[2], out[3]);
    if (factor == 2)
        return;
    // Copied first, since writing the 8x output overwrites out[1] to out[3] before their turn.
    const float quarter[4] = { out[0], out[1], out[2], out[3] };
    for (int i = 0; i < 4; ++i)
        stageE.interpolate (quarter[i], out[2 * i], out[2 * i + 1]);
}

float ChannelOversampler::downsample (float* in) noexcept
{
    if (factor == 0)
        return in[0];
    // Works in place because in[i] is written only after in[2 * i] and in[2 * i + 1] are read.
    if (factor == 3)
        for (int i = 0; i < 4; ++i)
            in[i] = stageF.decimate (in[2 * i], in[2 * i + 1]);
    if (factor >= 2)
    {
        const float first = stageD.decimate (in[0], in[1]);
        const float second = stageD.decimate (in[2], in[3]);
        in[0] = first;
        in[1] = second;
    }
    const float result = stageB.decimate (in[0], in[1]);
    if (padLength == 0)
        return result;
    padIndex = (padIndex + 1) % padCapacity;
    padRing[(size_t) padIndex] = result;
    // padLength is below the capacity, so the read position needs no unsigned wrap.
    return padRing[(size_t) ((padIndex + padCapacity - padLength) % padCapacity)];
}

void ChannelOversampler::reset() noexcept
{
    stageA.reset();
    stageB.reset();
    stageC.reset();
    stageD.reset();
    stageE.reset();
    stageF.reset();
    padRing.fill (0.0f);
    padIndex = 0;
}
void StereoOversampler::configure (int requestedIndex, int effectiveIndex) noexcept
{
    factor = std::clamp (effectiveIndex, 0, 3);
    // Same pad rule as ChannelOversampler, so both report equal latency for equal indices.
    padLength = std::clamp (latencyForFactor (std::clamp (requestedIndex, 0, 3)) - latencyForFactor (factor), 0, padCapacity - 1);
    reset();
}

void StereoOversampler::reset() noexcept
{
    stageA.reset();
    stageB.reset();
    stageC.reset();
    stageD.reset();
    stageE.reset();
    stageF.reset();
    for (auto& entry : padRing)
        entry = { 0.0f, 0.0f };
    padIndex = 0;
}
} // namespace vantor::shuntcomp
