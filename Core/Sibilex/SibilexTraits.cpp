/*
 * Builds the de-esser's engine and converts older stored settings, reading threshold and range by
 * id from the module's XML and writing sensitivity and sibilance into the parameter vector by
 * position.
 */
#include "Core/Sibilex/SibilexTraits.h"

#include "Core/Sibilex/SibilexEngine.h"
#include "framework/CoreAdapter.h"

#include <algorithm>
#include <optional>

namespace vantor::deesser
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}

namespace
{
/** The value of a "Parameters" child with the given id in a stored module element, clamped to 0..1. */
std::optional<float> storedParameterValue (const juce::XmlElement* storedModule, const char* id)
{
    if (storedModule == nullptr)
        return std::nullopt;
    const auto* parameters = storedModule->getChildByName ("Parameters");
    if (parameters == nullptr)
        return std::nullopt;
    // The first matching id wins; an entry without a value reads as 0, not as absent.
    for (const auto* child : parameters->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return std::clamp ((float) child->getDoubleAttribute ("value", -1.0), 0.0f, 1.0f);
    return std::nullopt;
}
} // namespace

juce::Result migrateFromOlderSchema (int, std::vector<float>& values, const juce::XmlElement* storedModule)
{
    const auto& specs = parameterLayout();
    // Checked before any indexing, so a failure leaves the vector untouched.
    if (values.size() != specs.size())
        return juce::Result::fail ("sibilex: schema 1 migration needs the full parameter list");
    constexpr auto sensitivity = paramPosition (Param::sensitivity), sibilance = paramPosition (Param::sibilance);

    const auto threshold = storedParameterValue (storedModule, "threshold");
    const auto range = storedParameterValue (storedModule, "range");
    // Without a stored threshold, -24 dB lands on sensitivity 50 below.
    const double thresholdDb = threshold ? *threshold * 60.0 - 60.0 : -24.0;
    const double rangeDb = range ? *range * 24.0 : 6.0;

    // A lower threshold means more sensitivity: stored 0.4 is -36 dB, giving 50 + 12 * 50 / 36 =
    // 66.7; -60 dB reaches 100.
    values[sensitivity] = specs[sensitivity].normalise (std::clamp (50.0 + (-24.0 - thresholdDb) * 50.0 / 36.0, 0.0, 100.0));
    // The range changes sign: stored 0.25 is 6 dB, written as -6.
    values[sibilance] = specs[sibilance].normalise (-rangeDb);
    return juce::Result::ok();
}
} // namespace vantor::deesser
