// Lookup, validation, defaults, migration and the rack's predicates over every type's parameter list.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"

#include <map>
#include <string>

namespace vantor
{
namespace
{
// Upper bound on a vector's length; a longer one is refused as a count mismatch even when it
// agrees with its layout.
constexpr size_t maxParameterCount = 640;

// A view, not a copy: the list must outlive every span made from it.
std::span<const ParamSpec> asSpan (const ParamSpecList& list) { return { list.data(), list.size() }; }

using IndexMap = std::map<std::string, int, std::less<>>;

// Maps type id to parameter id to list index. The std::less<> comparators let both levels be
// searched with a string_view, so a lookup builds no std::string.
const std::map<std::string, IndexMap, std::less<>>& parameterIndexCache()
{
    // Built once, on the first call, and read-only afterwards; the initialisation of a local
    // static is thread-safe, so concurrent first callers wait for one build.
    static const auto cache = [] {
        std::map<std::string, IndexMap, std::less<>> maps;
        for (const auto& row : moduleCatalogue)
        {
            // Creates the entry even when the type's list is empty, so a catalogued type is always
            // found and its unknown ids give -1 without a scan.
            auto& map = maps[std::string (row.typeId)];
            const auto specs = paramSpecs (row.typeId);
            for (size_t i = 0; i < specs.size(); ++i)
                map.try_emplace (specs[i].id.toStdString(), (int) i); // a repeated id keeps its first index
        }
        return maps;
    }();
    return cache;
}

// Linear search for lists outside the cache. The first match wins, which agrees with the cache
// when an id repeats.
int indexInList (std::span<const ParamSpec> specs, std::string_view parameterId)
{
    for (size_t i = 0; i < specs.size(); ++i)
        if (toView (specs[i].id) == parameterId)
            return (int) i;
    return -1;
}
} // namespace

std::span<const ParamSpec> paramSpecs (std::string_view typeId)
{
    if (const auto* traits = findTraits (typeId))
        return asSpan (traits->layout());
    return {};
}

int paramIndex (std::string_view typeId, std::string_view parameterId)
{
    const auto& cache = parameterIndexCache();
    const auto type = cache.find (typeId);
    // A type outside the catalogue is scanned directly; if it has no traits either, the list is
    // empty and the result is -1.
    if (type == cache.end())
        return indexInList (paramSpecs (typeId), parameterId);
    const auto found = type->second.find (parameterId);
    return found == type->second.end() ? -1 : found->second;
}

void warmParameterIndexCache()
{
    (void) parameterIndexCache();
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
// All negative, so they cannot collide with the index of an invalid value, which is 0 or more.
constexpr int countMismatch = -1, configurationRefused = -2, allValid = -3;

/** The first fault of a vector (a count mismatch, the index of an invalid value, or the type's own
    configuration check), without building a message: the rack checks candidates on the audio thread. */
int firstParameterFault (const ModuleTraits* traits, std::span<const float> values, int numChannels) noexcept
{
    if (traits == nullptr)
        return countMismatch;
    const auto& specs = traits->layout();
    // An empty layout is refused too, so an empty vector does not pass for a type without
    // parameters.
    if (specs.empty() || values.size() != specs.size() || values.size() > maxParameterCount)
        return countMismatch;

    for (size_t i = 0; i < values.size(); ++i)
        if (! specs[i].isValidNormalised (values[i]))
            return (int) i;

    // Runs last, so the type's check sees only a vector of the right length whose values are each
    // valid. A null accepts means the type adds no rule.
    if (traits->configuration.accepts != nullptr && ! traits->configuration.accepts (values, numChannels))
        return configurationRefused;

    return allValid;
}
} // namespace

juce::Result validateParameters (std::string_view typeId, std::span<const float> values, int numChannels)
{
    const auto* traits = findTraits (typeId);
    // An unknown type comes back as countMismatch, so the branches below that dereference traits
    // are reached only when it is non-null.
    const int fault = firstParameterFault (traits, values, numChannels);
    if (fault == countMismatch)
        return juce::Result::fail ("Module parameter count does not match its descriptor");
    if (fault >= 0)
        return juce::Result::fail ("Invalid value for " + traits->layout()[(size_t) fault].id);
    if (fault == configurationRefused)
        return juce::Result::fail (traits->configuration.refusal);
    return juce::Result::ok();
}

bool isValidParameterSet (std::string_view typeId, std::span<const float> values, int numChannels)
{
    // Shares the check behind validateParameters, so the two agree, but creates no Result or
    // message text.
    return firstParameterFault (findTraits (typeId), values, numChannels) == allValid;
}

juce::Result migrateParameters (std::string_view typeId, int storedSchema, std::vector<float>& values,
                                const juce::XmlElement* storedModule)
{
    const auto* traits = findTraits (typeId);
    // Only older schemas migrate: with a current schema of 3, stored 1 and 2 go to the type's
    // function, while 0 and 3 fail below and leave values untouched.
    if (traits != nullptr && traits->migrate != nullptr && storedSchema >= 1 && storedSchema < traits->info.parameterSchema)
        return traits->migrate (storedSchema, values, storedModule);
    return juce::Result::fail (juce::String (std::string (typeId)) + ": no migration from parameter schema "
                               + juce::String (storedSchema));
}

bool typeAcceptsSidechain (std::string_view typeId)
{
    const auto* traits = findTraits (typeId);
    return traits != nullptr && traits->keyInput;
}

bool hasParameterDependentLatency (std::string_view typeId)
{
    const auto* traits = findTraits (typeId);
    // Either source is enough: a list of parameters that affect latency, or the type's own
    // comparison.
    return traits != nullptr && (! traits->latencyParameters.empty() || traits->sameLatency != nullptr);
}

bool sameLatency (std::string_view typeId, std::span<const float> a, std::span<const float> b)
{
    const auto* traits = findTraits (typeId);
    if (traits == nullptr)
        return true;
    // The type's own comparison takes precedence; the parameter list is then not consulted.
    if (traits->sameLatency != nullptr)
        return traits->sameLatency (a, b);
    for (const auto id : traits->latencyParameters)
    {
        const int index = indexInLayout (traits->layout(), id);
        // An id missing from the layout or a vector too short to hold it counts as a change, and
        // values are compared exactly, so doubt leads to a re-prepare rather than a stale latency.
        if (index < 0 || a.size() <= (size_t) index || b.size() <= (size_t) index || a[(size_t) index] != b[(size_t) index])
            return false;
    }
    return true;
}
} // namespace vantor
