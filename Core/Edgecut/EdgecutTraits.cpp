/*
 * Builds a fresh adapter for the edgecut module, ignoring both the traits and the payload.
 */
#include "Core/Edgecut/EdgecutTraits.h"

#include "Core/Edgecut/EdgecutAdapter.h"

namespace vantor
{
std::unique_ptr<ModuleEngine> createEdgecutAdapter (const ModuleTraits&, const juce::XmlElement*)
{
    return std::make_unique<EdgecutEngineAdapter>();
}
} // namespace vantor
