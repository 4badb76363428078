#pragma once

#include "Core/Lancet/LancetConfig.h"

#include <cstdint>
#include <span>

namespace vantor::eq
{
/** Which latent stages a configuration needs at a rate, and the latency each adds. */
struct LatencyPlan
{
    std::int32_t phaseMode = PhaseMode::zeroLatency;
    std::int32_t resolution = -1;  // -1 without a linear-phase or spectral part
    std::int32_t naturalDelay = 0; // natural-phase stage
    std::int32_t firLength = 0;    // linear-phase FIR taps
    std::int32_t linearBlock = 0;  // linear-phase convolution block (Linear Phase only)
    std::int32_t stftSize = 0;     // spectral-dynamics frame
    std::int32_t characterDelay = 0;
    std::int32_t totalLatency = 0;

    bool operator== (const LatencyPlan&) const = default;
    bool hasLatentStage() const noexcept { return naturalDelay > 0 || firLength > 0 || stftSize > 0; }
};

/** 1 up to 50 kHz, 2 up to 100 kHz, 4 above. */
int latencyRateFactor (double sampleRate) noexcept;

LatencyPlan planLatency (const Config& config, double sampleRate) noexcept;

/** Two value vectors of the equaliser give the same plan at 48 kHz (false for wrong counts). */
bool sameLatencyPlan (std::span<const float> a, std::span<const float> b);
} // namespace vantor::eq
