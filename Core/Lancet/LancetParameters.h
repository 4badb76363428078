#pragma once

#include "framework/ParamIndex.h"

namespace vantor::eq
{
inline constexpr size_t bandCount = 24;

/** The per-band groups' fields, in row order. Each group is laid out band by band: all of band 1's
    fields, then band 2's, and so on. The names follow the field words of the ids ("band.N.<field>"). */
enum class FilterField : size_t { enabled, shape, placement, frequency, gain, q, slope, count };
enum class DynamicField : size_t { dynamic, threshold, range, count };
enum class SpectralField : size_t { spectral, density, brickwall, flatTilt, count };
enum class DetectorField : size_t { attack, release, autoThreshold, sidechain, sidechainFilter, sidechainLow, sidechainHigh, count };
enum class BypassField : size_t { bypass, count };

/** The global groups' parameters, named after their ids. */
enum class DynamicsTime : size_t { dynamicsAttack, dynamicsRelease, count };
enum class PhaseSetting : size_t { phaseMode, phaseResolution, count };
enum class AuditionSetting : size_t { audition, count };
enum class OutputSetting : size_t { character, gainScale, outputLevel, outputPan, outputPanMode, outputInvert, autoGain, solo, count };
enum class CurveSetting : size_t { curveModel, count };

/** Where each group starts in the list, in list order. */
namespace block
{
    inline constexpr size_t filter = 0;
    inline constexpr size_t dynamic = filter + bandCount * paramCount<FilterField>;
    inline constexpr size_t dynamicsTime = dynamic + bandCount * paramCount<DynamicField>;
    inline constexpr size_t spectral = dynamicsTime + paramCount<DynamicsTime>;
    inline constexpr size_t phase = spectral + bandCount * paramCount<SpectralField>;
    inline constexpr size_t detector = phase + paramCount<PhaseSetting>;
    inline constexpr size_t audition = detector + bandCount * paramCount<DetectorField>;
    inline constexpr size_t output = audition + paramCount<AuditionSetting>;
    inline constexpr size_t bypass = output + paramCount<OutputSetting>;
    inline constexpr size_t curve = bypass + bandCount * paramCount<BypassField>;
    inline constexpr size_t end = curve + paramCount<CurveSetting>;
} // namespace block

inline constexpr size_t parameterCount = block::end;

namespace detail
{
    template <typename Field>
    constexpr size_t bandPosition (size_t blockStart, size_t band, Field field) noexcept
    {
        return blockStart + band * paramCount<Field> + paramPosition (field);
    }
} // namespace detail

/** Position of a band's field; band counts from 0 (band 0 is "band.1"). */
constexpr size_t position (size_t band, FilterField f) noexcept { return detail::bandPosition (block::filter, band, f); }
constexpr size_t position (size_t band, DynamicField f) noexcept { return detail::bandPosition (block::dynamic, band, f); }
constexpr size_t position (size_t band, SpectralField f) noexcept { return detail::bandPosition (block::spectral, band, f); }
constexpr size_t position (size_t band, DetectorField f) noexcept { return detail::bandPosition (block::detector, band, f); }
constexpr size_t position (size_t band, BypassField f) noexcept { return detail::bandPosition (block::bypass, band, f); }

/** Position of a global parameter. */
constexpr size_t position (DynamicsTime p) noexcept { return block::dynamicsTime + paramPosition (p); }
constexpr size_t position (PhaseSetting p) noexcept { return block::phase + paramPosition (p); }
constexpr size_t position (AuditionSetting p) noexcept { return block::audition + paramPosition (p); }
constexpr size_t position (OutputSetting p) noexcept { return block::output + paramPosition (p); }
constexpr size_t position (CurveSetting p) noexcept { return block::curve + paramPosition (p); }

/** The host-visible parameters of the "lancet" module (parameterCount entries), in index order; built once. */
const ParamSpecList& buildParameterSpecs();

/** Builds one band's rows: each row's id is the field word and its name the display name. The entry gets
    the id "band.N.<field>", the name "Band N <display>", the display name as label and the plain default
    written as a number, even for a choice row; everything else follows buildParamSpecs. */
ParamSpecList buildBandParamSpecs (int bandNumber, std::span<const RawParamSpec> rows);
} // namespace vantor::eq
