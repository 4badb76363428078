#pragma once

#include "Core/Lancet/LancetParameters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace vantor::eq
{
inline constexpr int kBandCount = (int) bandCount;
inline constexpr int kParameterCount = (int) parameterCount;

/** Band shapes as stored in Band::shape; flatTilt is a Tilt Shelf with its "Flat Tilt" switch on. */
struct Shape
{
    enum : std::int32_t { bell, lowShelf, highShelf, lowCut, highCut, notch, bandPass, tiltShelf, allPass, flatTilt };
};

struct Placement
{
    enum : std::int32_t { stereo, left, right, mid, side };
};

struct PhaseMode
{
    enum : std::int32_t { zeroLatency, naturalPhase, linearPhase };
};

struct Character
{
    enum : std::int32_t { clean, subtle, warm };
};

/** One equaliser band as the engine sees it (plain values, not normalised). */
struct Band
{
    bool enabled = false;
    std::int32_t shape = Shape::bell;
    std::int32_t placement = Placement::stereo;
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;
    double slopeDbPerOct = 12.0;
    bool brickwall = false;
    bool dynamic = false;
    double thresholdDb = -24.0;
    double rangeDb = -6.0; // negative cuts, positive boosts
    bool spectral = false;
    double densityPercent = 50.0;
    double attackPercent = 50.0;  // of the module's dynamics attack
    double releasePercent = 50.0; // of the module's dynamics release
    bool autoThreshold = false;
    bool externalSidechain = false;
    bool freeSidechainFilter = false;
    bool auditioned = false;
    double sidechainLowHz = 10.0;
    double sidechainHighHz = 20000.0;
    bool rackCurve = false;
};

/** The whole equaliser setting an engine runs. A default record is the default parameter vector's. */
struct Config
{
    std::array<Band, bandCount> bands {};
    double dynamicsAttackMs = 3.8;
    double dynamicsReleaseMs = 270.0;
    bool bypassed = false; // the rack's bypass, not a parameter
    std::int32_t phaseMode = PhaseMode::zeroLatency;
    std::int32_t resolution = 1;
    double gainScalePercent = 100.0;
    std::int32_t soloBand = -1;
    std::int32_t character = Character::clean;
    bool autoGain = false;
    bool midSidePan = false;
    bool invert = false;
    double outputLevelDb = 0.0;
    double outputPanPercent = 0.0;

    /** Every field inside its range (finite numbers only), and on a mono engine only Stereo bands enabled. */
    bool isValid (int numChannels) const noexcept;
    /** The same for the global fields and only the bands in `bands` (a bit per band, band 0 the lowest). */
    bool isValid (int numChannels, std::uint32_t bands) const noexcept;
};

/** A set of bands, a bit per band (band 0 the lowest). */
using BandSet = std::uint32_t;
inline constexpr BandSet allBands = (BandSet (1) << bandCount) - 1;
static_assert (bandCount < 32);
constexpr bool inSet (BandSet set, size_t band) noexcept { return ((set >> band) & 1u) != 0; }

/** Copies every field but the bands: the fields after the band array, in one piece. */
inline void copyGlobals (Config& to, const Config& from) noexcept
{
    static_assert (std::is_trivially_copyable_v<Config> && std::is_standard_layout_v<Config> && offsetof (Config, bands) == 0);
    constexpr size_t start = sizeof (Config::bands);
    static_assert (offsetof (Config, dynamicsAttackMs) >= start);
    std::memcpy (reinterpret_cast<char*> (&to) + start, reinterpret_cast<const char*> (&from) + start, sizeof (Config) - start);
}

/** A choice value's index: round(span x v) on the float product, halves away from zero. A value that is
    not finite or lands far outside any choice gives invalidChoice, which every range check refuses. */
inline constexpr std::int32_t invalidChoice = -(1 << 20);
std::int32_t choiceIndex (float normalised, int span) noexcept;

/** The configuration that 542 normalised values stand for; the caller guarantees the count. */
Config configFromParameters (std::span<const float> values, bool bypassed);

/** Keeps the configuration of the last values it took and converts again only the values that changed
    since: on the audio thread a change costs the values it moves, not the whole vector. */
class ConfigCache
{
public:
    /** Message thread: converts everything (the caller checked the values' count and range). */
    void reset (std::span<const float> values, bool bypassed, int numChannels);
    /** The caller guarantees the count. False, keeping what it held, when a value that differs from the
        held ones is outside 0..1; else holds `values` and adds the bands whose record may have changed
        to `touched`. */
    bool take (std::span<const float> values, bool bypassed, BandSet& touched) noexcept;

    const Config& configuration() const noexcept { return config; }
    /** Config::isValid of the held configuration on the prepared channel count. */
    bool isValid() const noexcept { return invalidBands == 0 && config.isValid (channels, 0); }

private:
    /** Lists the values that differ from the held ones; false when one of them is outside 0..1. */
    bool findChanges (std::span<const float> values) noexcept;
    BandSet takeBandChoices (std::span<const float> values) noexcept;

    std::array<float, parameterCount> held {};
    std::array<std::uint16_t, parameterCount> changed {};
    int changedCount = 0;
    Config config {};
    std::array<bool, bandCount> bandValid {};
    int invalidBands = 0;
    int channels = 2;
};

/** Exact comparisons (a NaN equals nothing). */
bool sameBand (const Band& a, const Band& b) noexcept;
bool sameOutput (const Config& a, const Config& b) noexcept;
bool sameConfig (const Config& a, const Config& b) noexcept;
/** sameConfig over the global fields and only the bands in `bands`. */
bool sameConfig (const Config& a, const Config& b, BandSet bands) noexcept;

/** Shapes whose gain the gain scale and the dynamics act on. */
bool isGainScaledShape (int shape) noexcept;
/** The band runs in the spectral-dynamics stage. */
bool runsSpectral (const Band& band, const Config& config) noexcept;

/** Whether a configuration is valid on a mono or stereo engine, from its normalised values. */
bool valuesFormValidConfig (std::span<const float> values, int numChannels);
} // namespace vantor::eq
