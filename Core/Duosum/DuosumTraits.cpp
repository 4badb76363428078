/*
 * Builds a fresh adapter for the duosum module, ignoring both the traits and the payload.
 */
#include "Core/Duosum/DuosumTraits.h"

#include "Core/Duosum/DuosumAdapter.h"

namespace vantor
{
std::unique_ptr<ModuleEngine> createDuosumAdapter (const ModuleTraits&, const juce::XmlElement*)
{
    return std::make_unique<DuosumEngineAdapter>();
}
} // namespace vantor
