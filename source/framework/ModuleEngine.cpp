#include "framework/ModuleEngine.h"

#include "framework/CoreEngines.h"

namespace vantor
{
namespace
{
ScopedEngineFactory* installedFactory = nullptr;
}

ScopedEngineFactory::ScopedEngineFactory (EngineFactory factoryToUse)
    : factory (std::move (factoryToUse)), previous (installedFactory)
{
    installedFactory = this;
}

ScopedEngineFactory::~ScopedEngineFactory()
{
    installedFactory = previous;
}

std::unique_ptr<ModuleEngine> createModuleEngine (std::string_view typeId, const juce::XmlElement* payload)
{
    if (installedFactory != nullptr)
        return installedFactory->factory ? installedFactory->factory (typeId, payload) : nullptr;

    // The four modules with adapters of their own ("wraith", "duosum", "lancet", "edgecut") answer none
    // until their adapters are built.
    if (isCoreModule (typeId))
        return createCoreEngine (typeId);
    return nullptr;
}
} // namespace vantor
