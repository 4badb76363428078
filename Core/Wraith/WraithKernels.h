#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace vantor::irverb
{
/** Points of an overview: the kernel's shape as the page draws it. */
inline constexpr int overviewPoints = 128;
using OverviewPoints = std::array<float, overviewPoints>;

/** A four-path IR (LL, LR, RL, RR) the engine may hold: identified, 8..384 kHz, 1 sample to 4 seconds,
    every sample finite within +-8 and an energy neither silent nor excessive. */
juce::Result validateImpulse (const juce::AudioBuffer<float>& ir, double sampleRate, const juce::String& assetId);

/** The IR played at length / frames speed, so exactly `frames` frames long: length and pitch change
    together. A copy when the length already fits. */
juce::AudioBuffer<float> resampleImpulse (const juce::AudioBuffer<float>& ir, int frames);

/** The IR made `frames` long at its own pitch by a phase vocoder with identity phase locking.
    keepOnset keeps the samples up to 10 ms past the attack peak unstretched, so the attack stays sharp. */
juce::AudioBuffer<float> stretchImpulse (const juce::AudioBuffer<float>& ir, int frames, double sampleRate, bool keepOnset);

/** The larger energy of the left-input pair (LL + LR) and the right-input pair (RL + RR). */
double pairEnergy (const juce::AudioBuffer<float>& ir);

/** Scales the kernel to the target pair energy; returns the gain, or 0 (kernel untouched) when the
    kernel is silent or would need a gain above 32. */
double normaliseEnergy (juce::AudioBuffer<float>& kernel, double targetEnergy);

/** Largest magnitude over all channels in each of 128 equal spans. */
void buildOverview (const juce::AudioBuffer<float>& kernel, OverviewPoints& points);
} // namespace vantor::irverb
