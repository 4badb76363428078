#pragma once

#include "Core/Chorwell/ChorwellParameters.h"
#include "Shared/PsolaEngineFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace vantor::harmony
{
/** Note masks of the three scales, bit k = the note k semitones above the key. */
inline constexpr std::array<int, 3> scaleMasks { 0xab5, 0x5ad, 0xfff };

/** The linked instances' notes when there are any, else the scale's. */
int noteMask (const Settings& s) noexcept;

/** Per pitch class relative to the key: how far to the allowed note at or below it and strictly above
    it, and each allowed class's diatonic intervals (unison, third, fifth, octave) above and below in
    semitones, counted in steps of the mask. */
struct IntervalTable
{
    std::array<int32_t, 12> snapDown {}; // -11..0
    std::array<int32_t, 12> snapUp {};   // 1..12
    std::array<std::array<int32_t, 4>, 12> above {};
    std::array<std::array<int32_t, 4>, 12> below {};
    int32_t builtKey = -1;
    int32_t builtMask = -1;

    /** Rebuilds unless already built for this pair; a mask outside 1..4095 counts as chromatic. Classes
        outside the mask keep their interval entries. */
    void build (int key, int mask) noexcept;
};

/** The allowed note nearest to a fractional MIDI note (a tie goes down); with the chromatic mask simply
    the nearest note. */
int snapToScale (double midi, int key, int mask, const IntervalTable& table) noexcept;

/** Key-aware harmoniser: up to four pitch-shifted copies of a monophonic voice at diatonic intervals
    from the detected note, snapped to the key and scale, added on top of the dry signal. */
class Engine : public shared::PsolaEngineFrame<Engine, Settings>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    void writeVoices();
    void finishVoices() {}
    void finishBlock();
    bool voicesAtRest() const noexcept;
    void advanceResting (int) noexcept {} // in silence nothing of its own moves once at rest

    /** The snapped note of the last block, or -1 when the block ended unvoiced. */
    juce::var analysis (bool restart) const;

    const IntervalTable& intervals() const noexcept { return table; }

private:
    void refreshTargetRatios (const Settings& s) noexcept;

    IntervalTable table;
    std::array<dsp::LinearRamp, 4> gainRamps;
    std::array<double, 4> smoothedRatios { 1.0, 1.0, 1.0, 1.0 };
    std::array<double, 4> targetRatios { 1.0, 1.0, 1.0, 1.0 };
    std::array<double, 4> formantRatios { 1.0, 1.0, 1.0, 1.0 };
    std::array<double, 4> delays {};
    std::array<double, 4> leftGains {}, rightGains {};
    std::array<bool, 4> placing {};
    double ratioCoefficient = 0.0;
    int activeMask = 0xfff;
    int32_t heldNote = -1;
    double snappedFrequency = -1.0; // the tracker frequency heldNote was snapped from; < 0 forces a new snap
    std::atomic<int32_t> analysisNote { -1 };
};
} // namespace vantor::harmony
