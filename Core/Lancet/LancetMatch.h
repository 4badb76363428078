#pragma once

// Fits equaliser bands to a target curve: a greedy pass places one band at a time on the largest
// remaining deviation, then Levenberg-Marquardt refines gain, log frequency and log Q against the
// bands' analog responses. Message thread; allocates.

#include "Core/Lancet/LancetConfig.h"

#include <juce_core/juce_core.h>

#include <span>
#include <vector>

namespace vantor::eq
{
struct FitOptions
{
    int maxBands = 12;    // already limited to the free bands; below 1 counts as 1
    double stopDb = 0.5;  // no band is placed once the residual is within this everywhere
};

struct FitResult
{
    std::vector<Band> bands; // in the order they were placed
    double worstErrorDb = 0.0;
    double rmsErrorDb = 0.0;
};

/** A fitted band of the given shape: enabled, Stereo, Studio curve, 12 dB/oct, no dynamics, defaults elsewhere. */
Band fittedBand (int shape, double frequencyHz, double gainDb, double q);

/** The sum of the bands' analog responses in dB on the grid (each band designed for analysis only). */
std::vector<double> summedResponseDb (std::span<const double> grid, std::span<const Band> bands, double sampleRate);

/** Refines the bands' gain, log2 frequency and log2 Q towards the target: only bands[onlyIndex], or all of
    them when onlyIndex is -1. Never leaves the bounds, never takes a step that does not lower the error. */
void optimiseBands (std::span<const double> grid, std::span<const double> target, std::vector<Band>& bands,
                    int onlyIndex, double sampleRate, int iterations);

FitResult fitBands (std::span<const double> grid, std::span<const double> target, const FitOptions& options,
                    double sampleRate);

/** The normalised parameter values that write the fitted bands into the free slots, in fit order:
    {"band.N.enabled": 1, "band.N.shape": ..., ...} for slot N = freeBands[k] + 1. */
juce::var fitToParameters (const FitResult& result, std::span<const int> freeBands);
} // namespace vantor::eq
