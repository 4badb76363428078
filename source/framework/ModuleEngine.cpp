/*
 * Creates engines by finding the type's traits record and calling the factory it holds. A factory
 * installed by a live ScopedEngineFactory takes over createModuleEngine, and so
 * createDefaultModuleEngine too, while createCoreEngine goes straight to the traits. A type
 * without a record or factory gives a null pointer.
 */
#include "framework/ModuleEngine.h"

#include "framework/CoreEngines.h"
#include "framework/ModuleTraits.h"

namespace vantor
{
namespace
{
ScopedEngineFactory* installedFactory = nullptr;
}

ScopedEngineFactory::ScopedEngineFactory (EngineFactory factoryToUse)
    : factory (std::move (factoryToUse)), previous (installedFactory)
{
    // Scopes form a stack through previous, so they must end in reverse order: with A then B
    // installed, ending B brings A back.
    installedFactory = this;
}

ScopedEngineFactory::~ScopedEngineFactory()
{
    installedFactory = previous;
}

std::unique_ptr<ModuleEngine> createModuleEngine (std::string_view typeId, const juce::XmlElement* payload)
{
    // An installed but empty factory gives no engine; it does not fall back to the registered
    // ones.
    if (installedFactory != nullptr)
        return installedFactory->factory ? installedFactory->factory (typeId, payload) : nullptr;

    const auto* traits = findTraits (typeId);
    if (traits == nullptr || traits->factory == nullptr)
        return nullptr;
    return traits->factory (*traits, payload);
}

std::unique_ptr<juce::XmlElement> defaultModulePayload (std::string_view typeId)
{
    const auto* traits = findTraits (typeId);
    if (traits == nullptr || traits->defaultPayload == nullptr)
        return nullptr;
    return traits->defaultPayload();
}

std::unique_ptr<ModuleEngine> createDefaultModuleEngine (std::string_view typeId)
{
    const auto payload = defaultModulePayload (typeId);
    // payload owns the element, so the engine's factory gets a pointer valid only during this
    // call.
    return createModuleEngine (typeId, payload.get());
}

std::unique_ptr<ModuleEngine> createCoreEngine (std::string_view typeId)
{
    const auto* traits = findTraits (typeId);
    if (traits == nullptr || ! traits->coreEngine || traits->factory == nullptr)
        return nullptr;
    return traits->factory (*traits, nullptr);
}

bool isCoreModule (std::string_view typeId)
{
    const auto* traits = findTraits (typeId);
    return traits != nullptr && traits->coreEngine;
}
} // namespace vantor
