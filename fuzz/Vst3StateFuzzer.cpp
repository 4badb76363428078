// libFuzzer entry for the host chunk through JUCE's VST3 wrapper (the patched copy the bundles
// compile, linked here with the open rack's product code): outside bytes reach IComponent::setState
// over a memory stream of a component the exported factory made, its controller connected and told
// of the state as a DAW does. Whatever the bytes, what the component then saves must restore in a
// fresh component to the same bytes.
#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include "kit/Vst3ComponentPair.h"

#include <cstdint>
#include <cstdlib>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
/** A broken promise of the wrapper's state path: a crash libFuzzer records with its input. */
void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** The factory lives for the whole run, as it does in a host that keeps the module loaded. */
Steinberg::IPluginFactory& factory()
{
    static auto* made = GetPluginFactory();
    require (made != nullptr);
    return *made;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The wrapper itself takes at most 100 MiB from a stream; the plug-in's bound is far below.
    if (size > 8388609 + 64)
        return 0;

    std::vector<char> once;
    {
        vantor::test::Vst3ComponentPair first (factory());
        require (first.ok());
        first.restore (data, size);
        once = first.saved();
    }
    require (! once.empty());

    vantor::test::Vst3ComponentPair second (factory());
    require (second.ok());
    require (second.restore (once.data(), once.size()) == Steinberg::kResultTrue);
    require (second.saved() == once);
    return 0;
}
