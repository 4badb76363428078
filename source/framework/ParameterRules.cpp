// Lookup, validation, defaults, migration and the rack's predicates over every type's parameter list.
#include "framework/CoreEngines.h"
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "framework/Rounding.h"

#include "Core/Duosum/DuosumParameters.h"
#include "Core/Edgecut/EdgecutParameters.h"
#include "Core/Lancet/LancetParameters.h"
#include "Core/Wraith/WraithParameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

namespace vantor
{
namespace
{
constexpr size_t maxParameterCount = 640;

std::span<const ParamSpec> asSpan (const ParamSpecList& list) { return { list.data(), list.size() }; }

using IndexMap = std::map<std::string, int, std::less<>>;

const std::map<std::string, IndexMap, std::less<>>& parameterIndexCache()
{
    static const auto cache = [] {
        std::map<std::string, IndexMap, std::less<>> maps;
        for (const auto& row : moduleCatalogue)
        {
            auto& map = maps[std::string (row.typeId)];
            const auto specs = paramSpecs (row.typeId);
            for (size_t i = 0; i < specs.size(); ++i)
                map.try_emplace (specs[i].id.toStdString(), (int) i); // a repeated id keeps its first index
        }
        return maps;
    }();
    return cache;
}

int indexInList (std::span<const ParamSpec> specs, std::string_view parameterId)
{
    for (size_t i = 0; i < specs.size(); ++i)
        if (toView (specs[i].id) == parameterId)
            return (int) i;
    return -1;
}

bool isValidEqConfiguration (std::span<const float>, int)
{
    // Filled by the equaliser's configuration check (mono bands need a stereo placement) once it exists.
    return true;
}

/** The value of a "Parameters" child with the given id in a stored module element, clamped to 0..1. */
std::optional<float> storedParameterValue (const juce::XmlElement* storedModule, const char* id)
{
    if (storedModule == nullptr)
        return std::nullopt;
    const auto* parameters = storedModule->getChildByName ("Parameters");
    if (parameters == nullptr)
        return std::nullopt;
    for (const auto* child : parameters->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return std::clamp ((float) child->getDoubleAttribute ("value", -1.0), 0.0f, 1.0f);
    return std::nullopt;
}

juce::Result migrateSibilexFromSchema1 (std::vector<float>& values, const juce::XmlElement* storedModule)
{
    const auto specs = paramSpecs ("sibilex");
    if (values.size() != specs.size() || specs.size() < 4)
        return juce::Result::fail ("sibilex: schema 1 migration needs the full parameter list");

    const auto threshold = storedParameterValue (storedModule, "threshold");
    const auto range = storedParameterValue (storedModule, "range");
    const double thresholdDb = threshold ? *threshold * 60.0 - 60.0 : -24.0;
    const double rangeDb = range ? *range * 24.0 : 6.0;

    values[0] = specs[0].normalise (std::clamp (50.0 + (-24.0 - thresholdDb) * 50.0 / 36.0, 0.0, 100.0));
    values[3] = specs[3].normalise (-rangeDb);
    return juce::Result::ok();
}

juce::Result migrateTonaraFromSchema1 (std::vector<float>& values)
{
    const int scale = paramIndex ("tonara", "scale");
    if (scale < 0 || (size_t) scale >= values.size())
        return juce::Result::fail ("tonara: schema 1 migration needs the scale parameter");
    // The three old positions keep their index among the nine new ones.
    values[(size_t) scale] = std::round (2.0f * values[(size_t) scale]) * 0.125f;
    return juce::Result::ok();
}

juce::Result migrateSnapcompFromSchema1 (std::vector<float>& values)
{
    // Input and output widened from 48 dB to 60 dB of travel; "input" is rewritten before "output" is checked.
    for (const char* id : { "input", "output" })
    {
        const int index = paramIndex ("snapcomp", id);
        if (index < 0 || (size_t) index >= values.size())
            return juce::Result::fail ("snapcomp: schema 1 migration needs INPUT and OUTPUT");
        auto& v = values[(size_t) index];
        v = std::clamp ((48.0f * v + 12.0f) / 60.0f, 0.0f, 1.0f);
    }
    return juce::Result::ok();
}

juce::Result migrateLancet (int storedSchema, std::vector<float>& values)
{
    const auto specs = paramSpecs ("lancet");
    if (specs.empty() || values.size() != specs.size())
        return juce::Result::fail ("lancet: schema " + juce::String (storedSchema) + " migration needs the full parameter list");

    constexpr int bands = 24;
    constexpr size_t attackIndex = 240, releaseIndex = 241;
    auto plain = [&] (size_t i) { return specs[i].denormalise (values[i]); };
    auto setPlain = [&] (size_t i, double x) { values[i] = specs[i].normalise (x); };
    auto setClampedQ = [&] (size_t i, double q) {
        values[i] = std::clamp (specs[i].normalise (std::clamp (q, 0.05, 40.0)), 0.0f, 1.0f);
    };
    auto shapeOf = [&] (int band) { return (int) std::round (8.0f * values[(size_t) (7 * band + 1)]); };

    if (storedSchema == 1)
    {
        for (int band = 0; band < bands; ++band)
        {
            const int shape = shapeOf (band);
            const auto qIndex = (size_t) (7 * band + 5);
            double q = plain (qIndex);
            if (shape == 0 || shape == 5 || shape == 6 || shape == 8)
                q *= std::sqrt (2.0);
            else if (shape == 1 || shape == 2 || shape == 7)
                q = 2.0 * q * q;
            setClampedQ (qIndex, q);

            if (shape == 7) // tilt gain and range used to count twice
            {
                const auto gainIndex = (size_t) (7 * band + 4);
                const auto rangeIndex = (size_t) (168 + 3 * band + 2);
                setPlain (gainIndex, plain (gainIndex) * 0.5);
                setPlain (rangeIndex, plain (rangeIndex) * 0.5);
            }
        }
    }

    setPlain (attackIndex, std::clamp (plain (attackIndex) * 0.5, 0.5, 500.0));
    setPlain (releaseIndex, std::clamp (plain (releaseIndex) * 1.62, 5.0, 5000.0));

    for (int band = 0; band < bands; ++band)
    {
        const int shape = shapeOf (band);
        const float flatTilt = values[(size_t) (242 + 4 * band + 3)];
        if (shape == 1 || shape == 2 || (shape == 7 && flatTilt <= 0.5f))
        {
            const auto qIndex = (size_t) (7 * band + 5);
            setClampedQ (qIndex, std::pow (plain (qIndex), 1.0660980810234542));
        }
    }
    return juce::Result::ok();
}
} // namespace

std::span<const ParamSpec> paramSpecs (std::string_view typeId)
{
    if (typeId == "wraith")
        return asSpan (irverb::parameterSpecs());
    if (isCoreModule (typeId))
        return coreParamSpecs (typeId);
    if (typeId == "duosum")
        return asSpan (duosum::parameterSpecs());
    if (typeId == "lancet")
        return asSpan (eq::buildParameterSpecs());
    if (typeId == "edgecut")
        return asSpan (edgecut::parameterSpecs());
    return {};
}

int paramIndex (std::string_view typeId, std::string_view parameterId)
{
    const auto& cache = parameterIndexCache();
    const auto type = cache.find (typeId);
    if (type == cache.end())
        return indexInList (paramSpecs (typeId), parameterId);
    const auto found = type->second.find (parameterId);
    return found == type->second.end() ? -1 : found->second;
}

std::vector<float> defaultParameters (std::string_view typeId)
{
    std::vector<float> values;
    for (const auto& spec : paramSpecs (typeId))
        values.push_back (spec.defaultNormalised);
    return values;
}

namespace
{
constexpr int countMismatch = -1, eqConfigurationRefused = -2, allValid = -3;

/** The first fault of a vector (a count mismatch, the index of an invalid value, or the equaliser's
    configuration), without building a message: the rack checks candidates on the audio thread. */
int firstParameterFault (std::string_view typeId, std::span<const float> values, int numChannels) noexcept
{
    const auto specs = paramSpecs (typeId);
    if (specs.empty() || values.size() != specs.size() || values.size() > maxParameterCount)
        return countMismatch;

    for (size_t i = 0; i < values.size(); ++i)
        if (! specs[i].isValidNormalised (values[i]))
            return (int) i;

    if (typeId == "lancet" && ! isValidEqConfiguration (values, numChannels))
        return eqConfigurationRefused;

    return allValid;
}
} // namespace

juce::Result validateParameters (std::string_view typeId, std::span<const float> values, int numChannels)
{
    const int fault = firstParameterFault (typeId, values, numChannels);
    if (fault == countMismatch)
        return juce::Result::fail ("Module parameter count does not match its descriptor");
    if (fault >= 0)
        return juce::Result::fail ("Invalid value for " + paramSpecs (typeId)[(size_t) fault].id);
    if (fault == eqConfigurationRefused)
        return juce::Result::fail ("Lancet EQ: enabled mono bands require Stereo placement");
    return juce::Result::ok();
}

bool isValidParameterSet (std::string_view typeId, std::span<const float> values, int numChannels)
{
    return firstParameterFault (typeId, values, numChannels) == allValid;
}

juce::Result migrateParameters (std::string_view typeId, int storedSchema, std::vector<float>& values,
                                const juce::XmlElement* storedModule)
{
    if (typeId == "sibilex" && storedSchema == 1)
        return migrateSibilexFromSchema1 (values, storedModule);
    if (typeId == "tonara" && storedSchema == 1)
        return migrateTonaraFromSchema1 (values);
    if (typeId == "lancet" && (storedSchema == 1 || storedSchema == 2))
        return migrateLancet (storedSchema, values);
    if (typeId == "snapcomp" && storedSchema == 1)
        return migrateSnapcompFromSchema1 (values);
    return juce::Result::fail (juce::String (std::string (typeId)) + ": no migration from parameter schema "
                               + juce::String (storedSchema));
}

bool typeAcceptsSidechain (std::string_view typeId)
{
    static constexpr std::array<std::string_view, 10> keyed { "lancet", "gluebox", "deskstrip", "snapcomp", "sibilex",
                                                              "glimmer", "glowlev", "steadylev", "azurelev", "clawcomp" };
    return std::find (keyed.begin(), keyed.end(), typeId) != keyed.end();
}

bool hasParameterDependentLatency (std::string_view typeId)
{
    return typeId == "lancet" || typeId == "sibilex" || typeId == "tonara" || typeId == "shuntcomp";
}

bool sameLatency (std::string_view typeId, std::span<const float> a, std::span<const float> b)
{
    auto sameValueAt = [&] (size_t index) { return a.size() > index && b.size() > index && a[index] == b[index]; };

    if (typeId == "lancet")
    {
        const auto count = paramSpecs ("lancet").size();
        if (a.size() != count || b.size() != count)
            return false;
        // Compared through the equaliser's latency plans once they exist; until then no value moves it.
        return true;
    }
    if (typeId == "sibilex")
        return sameValueAt (1);   // "smoothing"
    if (typeId == "tonara")
        return sameValueAt (8);   // "mode"
    if (typeId == "shuntcomp")
        return sameValueAt (21);  // "oversampling"
    return true;
}
} // namespace vantor
