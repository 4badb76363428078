// How much latency an equaliser configuration has and which latent stages carry it.
#include "Core/Lancet/LancetLatencyPlan.h"

#include <algorithm>

namespace vantor::eq
{
int latencyRateFactor (double sampleRate) noexcept
{
    if (sampleRate > 100000.0)
        return 4;
    return sampleRate > 50000.0 ? 2 : 1;
}

// Each stage's share is filled in first and the total last. Linear Phase at 48 kHz with resolution
// 1, no spectral bands and the clean character gives 8192 taps and a 1024 block, so 4096 + 1024 =
// 5120 samples.
LatencyPlan planLatency (const Config& config, double sampleRate) noexcept
{
    static constexpr std::int32_t firTaps[] = { 4096, 8192, 16384, 32768, 131072 };
    static constexpr std::int32_t frameSizes[] = { 2048, 4096, 8192 };

    LatencyPlan plan;
    plan.phaseMode = config.phaseMode;
    const int f = latencyRateFactor (sampleRate);
    const bool spectral = std::any_of (config.bands.begin(), config.bands.end(),
                                       [&] (const Band& b) { return runsSpectral (b, config); });

    if (config.phaseMode == PhaseMode::naturalPhase)
        plan.naturalDelay = 64 * f;
    if (config.phaseMode == PhaseMode::linearPhase)
    {
        const int r = std::clamp ((int) config.resolution, 0, 4);
        // Spectral bands rule out the FIR, yet the block below stays in the plan. The longest
        // setting grows at most twofold: at 192 kHz resolution 4 gives 262144 taps, not 524288.
        if (! spectral)
            plan.firLength = (r == 4 ? std::min (f, 2) : f) * firTaps[r];
        plan.linearBlock = f * 1024;
    }
    // The frame table has three entries, so resolutions 3 and 4 share the 8192 frame.
    if (spectral)
        plan.stftSize = f * frameSizes[std::clamp ((int) config.resolution, 0, 2)];
    plan.resolution = (config.phaseMode == PhaseMode::linearPhase || spectral) ? config.resolution : -1;
    plan.characterDelay = config.character != Character::clean ? 3 : 0;
    plan.totalLatency = plan.firLength / 2 + plan.stftSize + plan.linearBlock + plan.naturalDelay + plan.characterDelay;
    return plan;
}

bool sameLatencyPlan (std::span<const float> a, std::span<const float> b)
{
    if (a.size() != b.size() || a.size() != parameterCount)
        return false;
    // Whole plans are compared, not just totals, so another phase mode or resolution counts as a
    // difference even at equal latency.
    return planLatency (configFromParameters (a, false), 48000.0) == planLatency (configFromParameters (b, false), 48000.0);
}
} // namespace vantor::eq
