// The equaliser's rack rules: its latency comparison, its configuration check and its migrations.
#include "Core/Lancet/LancetTraits.h"

#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetLatencyPlan.h"

#include <algorithm>
#include <cmath>

namespace vantor::eq
{
bool sameLatency (std::span<const float> a, std::span<const float> b)
{
    return sameLatencyPlan (a, b);
}

bool acceptsConfiguration (std::span<const float> values, int numChannels)
{
    return valuesFormValidConfig (values, numChannels);
}

// Works in two passes: Q and tilt conversions for schema 1 only, then time and Q changes for
// whatever schema is passed in. A second run would scale the times again, so a stored vector must
// go through once.
juce::Result migrateFromOlderSchema (int storedSchema, std::vector<float>& values, const juce::XmlElement*)
{
    const auto& specs = buildParameterSpecs();
    // Checked before the first write, so a failed migration leaves the vector as it was.
    if (specs.empty() || values.size() != specs.size())
        return juce::Result::fail ("lancet: schema " + juce::String (storedSchema) + " migration needs the full parameter list");

    constexpr auto attackIndex = position (DynamicsTime::dynamicsAttack);
    constexpr auto releaseIndex = position (DynamicsTime::dynamicsRelease);
    auto plain = [&] (size_t i) { return specs[i].denormalise (values[i]); };
    auto setPlain = [&] (size_t i, double x) { values[i] = specs[i].normalise (x); };
    // Q is bounded twice: to 0.05 .. 40 in plain units, then to 0 .. 1 after normalising, so the
    // stored value stays in the normalised range.
    auto setClampedQ = [&] (size_t i, double q) {
        values[i] = std::clamp (specs[i].normalise (std::clamp (q, 0.05, 40.0)), 0.0f, 1.0f);
    };
    // The nine shapes are spread evenly over 0 .. 1, so a stored 0.875 is shape 7.
    auto shapeOf = [&] (size_t band) { return (int) std::round (8.0f * values[position (band, FilterField::shape)]); };

    if (storedSchema == 1)
    {
        for (size_t band = 0; band < bandCount; ++band)
        {
            const int shape = shapeOf (band);
            const auto qIndex = position (band, FilterField::q);
            double q = plain (qIndex);
            // A Q of 0.7071 becomes 1 in both branches, but 2 becomes 2.83 in the first and 8 in
            // the second. Shapes 3 and 4 keep theirs.
            if (shape == 0 || shape == 5 || shape == 6 || shape == 8)
                q *= std::sqrt (2.0);
            else if (shape == 1 || shape == 2 || shape == 7)
                q = 2.0 * q * q;
            setClampedQ (qIndex, q);

            if (shape == 7) // tilt gain and range used to count twice
            {
                const auto gainIndex = position (band, FilterField::gain);
                const auto rangeIndex = position (band, DynamicField::range);
                setPlain (gainIndex, plain (gainIndex) * 0.5);
                setPlain (rangeIndex, plain (rangeIndex) * 0.5);
            }
        }
    }

    // An attack of 20 ms becomes 10 ms, and below a release of 100 ms becomes 162 ms.
    setPlain (attackIndex, std::clamp (plain (attackIndex) * 0.5, 0.5, 500.0));
    setPlain (releaseIndex, std::clamp (plain (releaseIndex) * 1.62, 5.0, 5000.0));

    for (size_t band = 0; band < bandCount; ++band)
    {
        const int shape = shapeOf (band);
        const float flatTilt = values[position (band, SpectralField::flatTilt)];
        // Reads the Q that the schema 1 pass may just have rewritten, so it has to come after it.
        // A Q of 1 stays 1, while 2 becomes about 2.09.
        if (shape == 1 || shape == 2 || (shape == 7 && flatTilt <= 0.5f))
        {
            const auto qIndex = position (band, FilterField::q);
            setClampedQ (qIndex, std::pow (plain (qIndex), 1.0660980810234542));
        }
    }
    return juce::Result::ok();
}
} // namespace vantor::eq
