/*
 * Converts parameter values between plain units and the normalised 0..1 form, and turns static
 * layout rows into specs that carry those ranges. The builder passes each row's default through
 * normalise, so defaults follow the same range and scale as later conversions.
 */
#include "framework/ParamSpec.h"

#include "framework/Rounding.h"

#include <cmath>

namespace vantor
{
float ParamSpec::normalise (double plain) const noexcept
{
    // Needs bounds of one sign, neither zero: over 20..20000, plain 200 gives log(10) / log(1000),
    // about 0.333.
    if (scale == paramScale::logarithmic)
        return (float) (std::log (plain / min) / std::log (max / min));
    return (float) ((plain - min) / (max - min));
}

double ParamSpec::denormalise (float normalised) const noexcept
{
    // The ends return the stored bounds themselves, because the formulas below can round away from
    // max.
    if (normalised == 0.0f)
        return min;
    if (normalised == 1.0f)
        return max;
    if (scale == paramScale::logarithmic)
        return min * std::pow (max / min, (double) normalised);
    return min + (max - min) * (double) normalised;
}

bool ParamSpec::isValidNormalised (float v) const noexcept
{
    if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
        return false;
    if (steps < 2)
        return true;
    const float span = (float) (steps - 1);
    // Snaps to the nearest grid point: with 5 steps, 0.3 becomes round(1.2) / 4 = 0.25 and is
    // refused, while 0.25 passes.
    const float onGrid = std::round (span * v) / span;
    return std::fabs (onGrid - v) < 1.0e-6f;
}

int ParamSpec::stepIndex (float normalised) const noexcept
{
    return (int) roundHalfAwayF ((float) (steps - 1) * normalised);
}

ParamSpecList buildParamSpecs (std::span<const RawParamSpec> rows)
{
    ParamSpecList specs;
    specs.reserve (rows.size());
    for (const auto& row : rows)
    {
        ParamSpec spec;
        spec.id = row.id;
        spec.name = row.name;
        spec.label = spec.name.toUpperCase();
        spec.unit = row.unit;
        spec.min = row.min;
        spec.max = row.max;
        spec.steps = row.steps;
        spec.scale = row.scale;
        for (const auto* choice : row.choices)
            spec.choices.add (choice);
        if (spec.choices.isEmpty())
            for (const auto* choice : row.sharedChoices)
                spec.choices.add (choice);
        // Must follow min, max and scale, which normalise reads.
        spec.defaultNormalised = spec.normalise (row.defaultValue);
        if (! spec.choices.isEmpty())
        {
            // With choices, the plain default is a position in the list; one outside it leaves the
            // text empty.
            const auto index = roundHalfAway (row.defaultValue);
            spec.defaultText = (index >= 0 && index < spec.choices.size()) ? spec.choices[(int) index] : juce::String();
        }
        else
        {
            spec.defaultText = juce::String (row.defaultValue);
        }
        specs.push_back (std::move (spec));
    }
    return specs;
}
} // namespace vantor
