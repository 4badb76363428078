#pragma once

// A plug-in's VST3 component and edit controller made from its factory and connected the way a DAW
// does it, with nothing of JUCE's hosting in between: what the host sees is exactly what the wrapper
// answers. Used where a test or fuzz target must reach the wrapper's own state and parameter paths.
// The includer compiles the VST3 SDK's definitions once (JUCE's VST3 hosting or its plug-in wrapper)
// and includes juce_VST3Headers.h headers-only before this file.

#include <cstring>
#include <vector>

namespace vantor::test
{
class Vst3ComponentPair
{
public:
    using Factory = Steinberg::IPluginFactory;

    /** The factory's first audio effect and its controller; `ok()` says whether both were made. */
    explicit Vst3ComponentPair (Factory& factory)
    {
        using namespace Steinberg;
        Steinberg::TUID componentId {};
        bool found = false;
        for (int32 i = 0; i < factory.countClasses() && ! found; ++i)
        {
            PClassInfo info;
            if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentId, info.cid, sizeof (TUID));
                found = true;
            }
        }
        if (! found || factory.createInstance (componentId, Vst::IComponent::iid, (void**) &component) != kResultOk
            || component == nullptr)
            return;
        component->initialize (nullptr);

        Steinberg::TUID controllerId {};
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory.createInstance (controllerId, Vst::IEditController::iid, (void**) &controller) != kResultOk
            || controller == nullptr)
            return;
        controller->initialize (nullptr);

        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~Vst3ComponentPair()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Vst3ComponentPair (const Vst3ComponentPair&) = delete;
    Vst3ComponentPair& operator= (const Vst3ComponentPair&) = delete;

    bool ok() const noexcept { return component != nullptr && controller != nullptr && controllerPoint != nullptr; }

    /** The component's chunk, as a host stores it in a project. */
    std::vector<char> saved() const
    {
        Steinberg::MemoryStream stream;
        component->getState (&stream);
        const auto* bytes = stream.getData();
        return { bytes, bytes + stream.getSize() };
    }

    /** A project's chunk handed back: the component restores it and the controller follows. */
    Steinberg::tresult restore (const void* data, std::size_t size)
    {
        // The stream only reads; it never owns or writes the bytes it is given.
        Steinberg::MemoryStream forComponent (const_cast<void*> (data), (Steinberg::TSize) size);
        const auto result = component->setState (&forComponent);
        Steinberg::MemoryStream forController (const_cast<void*> (data), (Steinberg::TSize) size);
        controller->setComponentState (&forController);
        return result;
    }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;

private:
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace vantor::test
