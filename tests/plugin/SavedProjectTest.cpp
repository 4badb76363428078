// Projects saved by an earlier build of these plug-ins, kept as the exact bytes the host stored: each
// comes back in a fresh processor and is saved again byte for byte, before and after preparation, and
// every product still shows the host the parameter ids it showed then, in the same order.
//
// The chunks under plugin/fixtures/ were written once by the generator below and must not be rewritten
// to make a change pass: a difference is a project a user saved that no longer loads the same. The
// generator runs only when VANTOR_WRITE_FIXTURES=1 is set (a new fixture, never a changed one).

#include "plugin/HostStateKit.h"
#include "rack/RackScenarios.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "state/PresetXml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vantor::test
{
namespace
{
juce::File fixtureFolder() { return juce::File (VANTOR_FIXTURES_DIR); }

constexpr const char* hostParameterList = "host-parameters.txt";
constexpr const char* acceptedUnprepared = "State accepted; host preparation pending.";

bool writingFixtures()
{
    const char* flag = std::getenv ("VANTOR_WRITE_FIXTURES");
    return flag != nullptr && juce::String (flag) == "1";
}

/** A plain value (a choice or step index for stepped parameters) as the normalised value the rack holds. */
float normalisedOf (std::string_view type, const char* parameterId, double plainOrIndex)
{
    const int index = paramIndex (type, parameterId);
    EXPECT_GE (index, 0) << parameterId;
    const auto& spec = paramSpecs (type)[(size_t) index];
    return spec.steps >= 2 ? (float) (plainOrIndex / (spec.steps - 1)) : spec.normalise (plainOrIndex);
}

using Settings = std::vector<std::pair<const char*, double>>;

juce::String addModule (RackRuntime& rack, const char* type, const Settings& settings)
{
    juce::String uuid;
    EXPECT_TRUE (rack.addModule (type, &uuid).wasOk()) << type;
    for (const auto& [id, value] : settings)
        EXPECT_TRUE (rack.setModuleParameter (uuid, id, normalisedOf (type, id, value)).wasOk()) << type << " " << id;
    return uuid;
}

void addUiState (juce::XmlElement& preset, const juce::String& json)
{
    auto* ui = preset.createNewChildElement ("UiState");
    ui->setAttribute ("encoding", "json");
    ui->addTextElement (json);
}

void hostSets (juce::AudioProcessorParameter& parameter, float value)
{
    automation::restoreChangeSource host (automation::ChangeSource::host);
    parameter.setValue (value);
}

/** The open rack with a serial chain at 2x in low-latency mode, a link scope, a keyed module, host
    bindings with moved values, two macros, an editor document and a stored editor size. */
std::unique_ptr<PluginProcessor> openRackSerial()
{
    auto processor = makeProduct ("");
    RackRuntime rack;
    const auto glue = addModule (rack, "gluebox", { { "threshold", -12.0 }, { "ratio", 3 }, { "makeup", 4.5 }, { "mix", 70.0 } });
    const auto harmony = addModule (rack, "chorwell", { { "key", 4 }, { "key-link", 1 }, { "voice", 2 }, { "voice.2.pan", 30.0 } });
    const auto hall = addModule (rack, "plexhall", { { "program", 2 }, { "decay", 3.5 }, { "mix", 40.0 }, { "sync", 1 }, { "sync-division", 7 } });
    auto preset = rack.toPresetXml();
    preset->setAttribute ("schemaVersion", 2); // a key mode is graph content
    preset->setAttribute ("quality", "2x");
    preset->setAttribute ("lowLatency", "1");
    preset->setAttribute ("linkScope", "Fixture Room");
    preset->getChildByName ("Modules")->getChildElement (0)->setAttribute ("key", "external");
    addUiState (*preset, R"({"macros": [ {"name": "Space", "bindings": [ {"moduleUuid": ")" + hall
                             + R"(", "parameter": "mix", "anchorsNormalized": [0, 0.5, 1]} ]},
                             {"name": "Squash", "bindings": [ {"moduleUuid": ")" + glue
                             + R"(", "parameter": "threshold", "anchorsNormalized": [1, 0.6, 0.2]} ]} ],
                             "macroPositions": [30, 65, 50, 50]})");
    EXPECT_TRUE (processor->applyRackState (*preset).wasOk()) << processor->getStatusText();

    EXPECT_TRUE (processor->automation().bindParameter (glue, "makeup").wasOk()) << processor->getStatusText();
    EXPECT_TRUE (processor->automation().bindParameter (hall, "decay").wasOk()) << processor->getStatusText();
    EXPECT_TRUE (processor->automation().bindParameter (harmony, "level").wasOk()) << processor->getStatusText();
    hostSets (*processor->automation().registry().slot (1), 0.375f);
    hostSets (processor->automation().macroParameter (1), 0.8f);

    EXPECT_TRUE (processor->hostState().storeEditorDocument (
                     juce::JSON::parse (R"({"settings": {"uiScale": 125}, "name": "serial fixture", "selected": [1, 2], "ratio": 0.30000000000000004})"))
                     .wasOk());
    const auto geometry = processor->hostState().editorGeometry();
    processor->hostState().setEditorGeometry ({ 125, 1600, 1000, geometry.revision });
    return processor;
}

/** The open rack with a signal graph: buses, sends of every kind, ducking, externally keyed modules. */
std::unique_ptr<PluginProcessor> openRackGraph()
{
    auto processor = makeProduct ("");
    std::vector<graph::ModuleRef> modules;
    for (const char* type : { "snapcomp", "glimmer", "azurelev", "clawcomp", "gluebox" })
    {
        graph::ModuleRef module;
        module.typeId = type;
        module.values = defaultParameters (type);
        modules.push_back (std::move (module));
    }
    modules[0].values[(size_t) paramIndex ("snapcomp", "ratio")] = normalisedOf ("snapcomp", "ratio", 2);
    modules[1].values[(size_t) paramIndex ("glimmer", "size")] = normalisedOf ("glimmer", "size", 80.0);
    modules[3].bypass = true;
    auto scenario = fullGraphScenario (std::move (modules));
    auto preset = writePresetXml (scenario.modules, scenario.graph, false, nullptr);
    preset->setAttribute ("quality", "4x");
    EXPECT_TRUE (processor->applyRackState (*preset).wasOk()) << processor->getStatusText();
    EXPECT_TRUE (processor->automation().bindParameter (scenario.modules[2].uuid, "threshold").wasOk()) << processor->getStatusText();
    hostSets (*processor->automation().registry().slot (0), 0.625f);
    return processor;
}

/** A single-module product moved by the host: bypass, external key (when it has one) and values. */
std::unique_ptr<PluginProcessor> singleModule (const char* type, const Settings& settings, bool bypass, bool externalKey)
{
    auto processor = makeProduct (type);
    auto& parameters = processor->getParameters();
    hostSets (*parameters[0], bypass ? 1.0f : 0.0f);
    int firstSlot = 1;
    if (typeAcceptsSidechain (type))
    {
        hostSets (*parameters[1], externalKey ? 1.0f : 0.0f);
        firstSlot = 2;
    }
    for (const auto& [id, value] : settings)
        hostSets (*parameters[firstSlot + paramIndex (type, id)], normalisedOf (type, id, value));
    return processor;
}

struct Fixture
{
    const char* file;
    const char* product; // type id; empty for the open rack
    std::function<std::unique_ptr<PluginProcessor>()> build;
};

const std::vector<Fixture>& fixtures()
{
    static const std::vector<Fixture> list {
        { "open-rack-serial.chunk", "", openRackSerial },
        { "open-rack-graph.chunk", "", openRackGraph },
        { "gluebox-keyed.chunk", "gluebox",
          [] { return singleModule ("gluebox", { { "threshold", -8.0 }, { "attack", 2 }, { "sidechain-hp", 120.0 }, { "mix", 55.0 } }, false, true); } },
        // A tape echo with tempo sync: its state is kept as it came.
        { "bandecho-synced.chunk", "bandecho",
          [] { return singleModule ("bandecho", { { "sync", 1 }, { "sync-division", 12 }, { "spring-predelay-sync", 1 }, { "reverb-volume", 60.0 } }, false, false); } },
        { "chorwell-bypassed.chunk", "chorwell",
          [] { return singleModule ("chorwell", { { "key", 9 }, { "scale", 2 }, { "voice.1.formant", -3.0 }, { "mix", 80.0 } }, true, false); } },
    };
    return list;
}

/** The open-rack fixtures hold only modules with engines; a product plays when its module has one. */
bool hasEngines (const Fixture& fixture)
{
    return *fixture.product == 0 || createModuleEngine (fixture.product) != nullptr;
}

juce::MemoryBlock readFixture (const char* name)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (fixtureFolder().getChildFile (name).loadFileAsData (data)) << name;
    return data;
}

juce::String productName (const ProductIdentity& product)
{
    return product.typeId.empty() ? juce::String (openRackName.data(), openRackName.size())
                                  : juce::String (product.displayName.data(), product.displayName.size());
}

/** Every product's host parameters, one line each: product, position, id and version hint. */
juce::String hostParameterListing()
{
    juce::String text;
    for (const auto& product : productIdentities)
    {
        auto processor = makeProduct (product.typeId);
        const auto& parameters = processor->getParameters();
        for (int i = 0; i < parameters.size(); ++i)
        {
            const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameters[i]);
            text << productName (product) << ' ' << i << ' ' << (withId != nullptr ? withId->paramID : juce::String ("-"))
                 << ' ' << parameters[i]->getVersionHint() << '\n';
        }
    }
    return text;
}

void expectSavesTheFixture (PluginProcessor& processor, const juce::MemoryBlock& fixture, const juce::String& name)
{
    const auto saved = saveState (processor);
    EXPECT_EQ (saved.getSize(), fixture.getSize()) << name;
    EXPECT_TRUE (saved == fixture) << name << ": saved again, the project is no longer the same bytes";
}
} // namespace

TEST (SavedProjects, WriteFixtures)
{
    if (! writingFixtures())
        GTEST_SKIP() << "set VANTOR_WRITE_FIXTURES=1 to write new fixtures";
    ASSERT_TRUE (fixtureFolder().createDirectory());
    for (const auto& fixture : fixtures())
    {
        const auto built = fixture.build();
        // What a host stores is what it got back after its first reload: the chunk the project
        // holds from then on.
        auto reloaded = makeProduct (fixture.product);
        restoreState (*reloaded, saveState (*built));
        ASSERT_EQ (reloaded->getStatusText(), acceptedUnprepared) << fixture.file;
        const auto chunk = saveState (*reloaded);
        ASSERT_TRUE (fixtureFolder().getChildFile (fixture.file).replaceWithData (chunk.getData(), chunk.getSize()));
    }
    ASSERT_TRUE (fixtureFolder().getChildFile (hostParameterList).replaceWithText (hostParameterListing()));
}

TEST (SavedProjects, EachRestoresAndSavesTheSameBytes)
{
    for (const auto& fixture : fixtures())
    {
        const auto chunk = readFixture (fixture.file);
        ASSERT_GT (chunk.getSize(), 0u) << fixture.file;

        // Restored before the host prepares, as a project opens.
        auto opened = makeProduct (fixture.product);
        restoreState (*opened, chunk);
        EXPECT_EQ (opened->getStatusText(), acceptedUnprepared) << fixture.file;
        expectSavesTheFixture (*opened, chunk, juce::String (fixture.file) + " unprepared");
        opened->prepareToPlay (48000.0, 256);
        EXPECT_EQ (opened->audioPath().isAudioReady(), hasEngines (fixture)) << fixture.file << ": " << opened->getStatusText();
        const auto out = renderThrough (*opened, noiseSignal (2, 8192, 5), 256);
        for (int c = 0; c < out.getNumChannels(); ++c)
            EXPECT_TRUE (std::isfinite (out.getMagnitude (c, 0, out.getNumSamples()))) << fixture.file;
        expectSavesTheFixture (*opened, chunk, juce::String (fixture.file) + " after playing");

        // Restored into a processor that is already playing, as a host reverts a project.
        auto playing = makeProduct (fixture.product);
        playing->prepareToPlay (48000.0, 256);
        renderThrough (*playing, noiseSignal (2, 1024, 6), 256);
        restoreState (*playing, chunk);
        EXPECT_EQ (playing->audioPath().isAudioReady(), hasEngines (fixture)) << fixture.file << ": " << playing->getStatusText();
        expectSavesTheFixture (*playing, chunk, juce::String (fixture.file) + " restored while playing");
    }
}

TEST (SavedProjects, HostParameterIdsAndOrderAreThoseOfTheSavedList)
{
    const auto stored = fixtureFolder().getChildFile (hostParameterList).loadFileAsString();
    ASSERT_TRUE (stored.isNotEmpty());
    juce::StringArray expected, actual;
    expected.addLines (stored);
    actual.addLines (hostParameterListing());
    ASSERT_EQ (actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        ASSERT_EQ (actual[i], expected[i]) << "line " << i + 1;
}
// What the host sees follows from the other tables: a single-module product shows its bypass, its
// external key when its type takes one, and one slot per parameter of its layout, named after it; the
// open rack shows its bypass, every automation slot and the macros.
TEST (SavedProjects, HostParametersFollowTheLayoutsAndTheKeyInput)
{
    for (const auto& product : productIdentities)
    {
        auto processor = makeProduct (product.typeId);
        const auto& parameters = processor->getParameters();
        const auto name = productName (product);
        if (product.typeId.empty())
        {
            EXPECT_EQ (parameters.size(), 1 + processor->automation().registry().slotCount() + macros::macroCount) << name;
            continue;
        }
        const auto specs = paramSpecs (product.typeId);
        const bool keyed = typeAcceptsSidechain (product.typeId);
        ASSERT_EQ (parameters.size(), 1 + (keyed ? 1 : 0) + (int) specs.size()) << name;
        EXPECT_EQ (processor->automation().registry().slotCount(), (int) specs.size()) << name;
        EXPECT_EQ (parameters[1]->getName (64) == "External Sidechain", keyed) << name;
        const int firstSlot = keyed ? 2 : 1;
        for (size_t i = 0; i < specs.size(); ++i)
            EXPECT_TRUE (parameters[firstSlot + (int) i]->getName (256).containsIgnoreCase (specs[i].name))
                << name << " slot " << i << " is " << parameters[firstSlot + (int) i]->getName (256) << ", not " << specs[i].name;
    }
}
} // namespace vantor::test
