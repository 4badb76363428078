// A built bundle's component and controller made from its exported factory and connected as a DAW
// does it: what the controller answers for a parameter is what a host shows and stores.

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include "kit/Vst3ComponentPair.h"
#include "kit/BuiltBundles.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
/** The bundle's module loaded as a Linux host loads it: entry, factory, and exit when done. */
struct LoadedModule
{
    explicit LoadedModule (const juce::File& bundle)
    {
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        if (! library.open (binary.getFullPathName()))
            return;
        if (auto* entry = (bool (*) (void*)) library.getFunction ("ModuleEntry"); entry == nullptr || ! entry (library.getNativeHandle()))
            return;
        entered = true;
        if (auto* get = (Steinberg::IPluginFactory* (*)()) library.getFunction ("GetPluginFactory"))
            factory = get();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto* exit = (bool (*)()) library.getFunction ("ModuleExit"))
                exit();
    }

    juce::DynamicLibrary library;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};

/** The id JUCE's VST3 wrapper gives a parameter: a 31-bit hash of its string id. */
Steinberg::Vst::ParamID vst3IdFor (const juce::String& id)
{
    return (Steinberg::Vst::ParamID) ((juce::uint32) id.hashCode() & 0x7fffffffu);
}
juce::String textOf (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}
} // namespace

TEST (BundleController, AValueBetweenStepsReadsBackAsTheStepAtOnceAndAfterARestore)
{
    LoadedModule module (builtBundlePath ("chorwell"));
    ASSERT_NE (module.factory, nullptr) << "the bundle did not load";
    struct Case
    {
        const char* parameter;
        double hostValue, reported;
    };
    const Case cases[] = {
        { "effect.key", 0.452, (double) (5.0f / 11.0f) },      // twelve steps
        { "effect.key", 0.04, 0.0 },
        { "effect.scale", 0.8, 1.0 },                          // three steps
        { "effect.key-link", 0.7, 1.0 },                       // a toggle
        { "vantor.bypass", 0.3, 0.0 },
        { "effect.mix", 0.3, 0.3 },                            // continuous: the host's value as it is
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameter) + " = " + juce::String (c.hostValue));
        std::vector<char> chunk;
        double reported = -1.0;
        {
            Vst3ComponentPair pair (*module.factory);
            ASSERT_TRUE (pair.ok());
            const auto id = vst3IdFor (c.parameter);
            ASSERT_EQ (pair.controller->setParamNormalized (id, c.hostValue), Steinberg::kResultOk);
            reported = pair.controller->getParamNormalized (id);
            EXPECT_EQ (reported, c.reported);
            chunk = pair.saved();
        }
        // What the controller reported is what the processor saved.
        Vst3ComponentPair reopened (*module.factory);
        ASSERT_TRUE (reopened.ok());
        ASSERT_EQ (reopened.restore (chunk.data(), chunk.size()), Steinberg::kResultTrue);
        EXPECT_FLOAT_EQ ((float) reopened.controller->getParamNormalized (vst3IdFor (c.parameter)), (float) reported);
    }
}

TEST (BundleController, AReopenedSessionGivesTheHarmoniserKeyBackHoweverTheHostReappliesItsValues)
{
    // A DAW reopening a session restores the chunk, and may then set every parameter again from the
    // values (or the value texts) it stored when saving.
    using namespace Steinberg;
    LoadedModule module (builtBundlePath ("chorwell"));
    ASSERT_NE (module.factory, nullptr) << "the bundle did not load";
    const auto key = vst3IdFor ("effect.key");
    std::vector<char> chunk;
    std::vector<std::pair<Vst::ParamID, double>> values;
    std::vector<std::pair<Vst::ParamID, juce::String>> texts;
    {
        Vst3ComponentPair pair (*module.factory);
        ASSERT_TRUE (pair.ok());
        pair.controller->setParamNormalized (key, 0.452);
        for (int32 i = 0; i < pair.controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (pair.controller->getParameterInfo (i, info), kResultOk);
            const auto value = pair.controller->getParamNormalized (info.id);
            Vst::String128 text {};
            pair.controller->getParamStringByValue (info.id, value, text);
            values.push_back ({ info.id, value });
            texts.push_back ({ info.id, textOf (text) });
        }
        chunk = pair.saved();
    }
    enum class Reapply { nothing, values, texts };
    for (const auto reapply : { Reapply::nothing, Reapply::values, Reapply::texts })
    {
        SCOPED_TRACE ((int) reapply);
        Vst3ComponentPair reopened (*module.factory);
        ASSERT_TRUE (reopened.ok());
        ASSERT_EQ (reopened.restore (chunk.data(), chunk.size()), kResultTrue);
        for (size_t i = 0; i < values.size() && reapply != Reapply::nothing; ++i)
        {
            auto value = values[i].second;
            if (reapply == Reapply::texts)
            {
                Vst::String128 text {};
                texts[i].second.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (text), sizeof (text));
                ASSERT_EQ (reopened.controller->getParamValueByString (values[i].first, text, value), kResultOk) << texts[i].second;
            }
            reopened.controller->setParamNormalized (values[i].first, value);
        }
        EXPECT_EQ (reopened.controller->getParamNormalized (key), (double) (5.0f / 11.0f));
        const auto saved = reopened.saved();
        EXPECT_TRUE (juce::String::fromUTF8 (saved.data() + 8, (int) saved.size() - 8).contains ("id=\"key\" value=\"0.4545454680919647\""));
    }
}
} // namespace vantor::test
