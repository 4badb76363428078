#include "framework/ModuleEngine.h"

#include "framework/CoreEngines.h"

namespace vantor
{
std::unique_ptr<ModuleEngine> createModuleEngine (std::string_view typeId, const juce::XmlElement* payload)
{
    // The four modules with adapters of their own ("wraith", "duosum", "lancet", "edgecut") answer none
    // until their adapters are built.
    if (isCoreModule (typeId))
        return createCoreEngine (typeId);
    return nullptr;
}
} // namespace vantor
