/*
 * Builds the module's engine by pairing Engine with settingsFromParameters in a core adapter,
 * ignoring the XML payload.
 */
#include "Core/Chorwell/ChorwellTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Chorwell/ChorwellEngine.h"

namespace vantor::harmony
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::harmony
