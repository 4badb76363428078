// Host automation, macros and live update on the processor in-process: binding statuses and names as
// the rack changes, host values reaching the rendered audio and editor edits reaching the host, the
// editor hold, the debug log, the catch-up of latency-changing values, the stored Automation element
// and the host chunk that carries it, macro targets on both racks, and values taken by a playing rack
// without a rebuild.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"
#include "rack/RackScenarios.h"
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"
#include "framework/ParamSpec.h"
#include "kit/EngineTestKit.h"
#include "kit/TestPlatform.h"
#include "realtime/RealtimeProbe.h"
#include "state/PresetXml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vantor::test
{
namespace
{
using automation::ChangeSource;
using automation::Registry;
using automation::Slot;

// Looks the type up in the product table and builds a processor from that entry. An empty type is
// a valid key: it matches the open rack's entry. An unknown type gives nullptr, which callers here
// don't check, so a misspelt name ends in a null dereference rather than a failed expectation.
std::unique_ptr<PluginProcessor> makeProduct (std::string_view type)
{
    for (const auto& product : productIdentities)
        if (product.typeId == type)
            return std::make_unique<PluginProcessor> (juce::String (product.typeId.data(), product.typeId.size()),
                                                      juce::String (product.displayName.data(), product.displayName.size()),
                                                      product.panelAspect, fourCharCode (product.pluginCode));
    return nullptr;
}

std::unique_ptr<PluginProcessor> makeOpenRack()
{
    return makeProduct ("");
}

// Builds the preset through a real RackRuntime, so the modules carry default values and fresh
// uuids. Two calls with the same types therefore describe different modules; a test that wants a
// module to come back must write the old uuid into the XML. A type that can't be added records a
// failure but still returns a state without it.
std::unique_ptr<juce::XmlElement> rackState (std::initializer_list<const char*> types, const char* quality = "1x")
{
    RackRuntime rack;
    for (const auto* type : types)
        EXPECT_TRUE (rack.addModule (type).wasOk()) << type;
    auto xml = rack.toPresetXml();
    xml->setAttribute ("quality", quality);
    return xml;
}

// The pointer belongs to the preset and dies with it. The preset must have a Modules element; an
// index past the last module gives null, which the callers use unchecked.
juce::XmlElement* moduleElement (juce::XmlElement& preset, int index)
{
    return preset.getChildByName ("Modules")->getChildElement (index);
}

// The value is normalised, 0 to 1, not in the parameter's own unit. An id the module doesn't have
// leaves the XML as it was and reports nothing, so a typo shows up only as a later expectation
// failing on the old value.
void setParameter (juce::XmlElement& preset, int module, const juce::String& id, float value)
{
    for (auto* parameter : moduleElement (preset, module)->getChildByName ("Parameters")->getChildIterator())
        if (parameter->getStringAttribute ("id") == id)
            parameter->setAttribute ("value", (double) value);
}

// Puts the JSON text in a UiState child of the preset, which is where a load finds the macro
// definitions and positions. Call it before the preset is loaded; it appends a new element each
// time rather than replacing one.
void addUiState (juce::XmlElement& preset, const juce::String& json)
{
    auto* ui = preset.createNewChildElement ("UiState");
    ui->setAttribute ("encoding", "json");
    ui->addTextElement (json);
}

// Reads the edit rack, not the live one, and returns a copy that stays usable after later loads.
// The index isn't checked against the module count.
juce::String uuidOf (PluginProcessor& p, int module)
{
    return p.editRackForTesting().moduleRefs()[(size_t) module].uuid;
}

// Finds the module by uuid, so the answer holds when modules have moved in the list. The type must
// be that module's own, because it alone decides which index the parameter name stands for.
float editValue (PluginProcessor& p, const juce::String& uuid, const char* type, const char* parameter)
{
    for (const auto& module : p.editRackForTesting().moduleRefs())
        if (module.uuid == uuid)
            return module.values[(size_t) paramIndex (type, parameter)];
    // Lies outside the normalised range, so a module that is gone fails a comparison with any real
    // value.
    return -1.0f;
}

// Writes the slot as the host would. The guard lives until the function returns, so the setValue
// call runs with the change source set to host; that is what lets the catch-up and the editor hold
// tell this value from an editor edit.
void hostSets (Slot& slot, float value)
{
    automation::restoreChangeSource host (ChangeSource::host);
    slot.setValue (value);
}

// Feeds a mono signal to both channels and returns the left output. The input is cut into blocks
// and the last one may be short: 24000 samples at 256 make 93 full blocks and one of 192. The
// block size must not exceed the one the processor was prepared with.
std::vector<float> render (PluginProcessor& processor, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
        // The last argument avoids reallocation: n is never above the size allocated at the start,
        // so a short last block only narrows the buffer.
        block.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            std::copy (input.begin() + (long) start, input.begin() + (long) start + n, block.getWritePointer (c));
        processor.processBlock (block, midi);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, output.begin() + (long) start);
    }
    return output;
}

/** What the host hears of one parameter: values and gestures. */
struct HostListener final : juce::AudioProcessorParameter::Listener
{
    // In order of arrival, so a test can check both how often the host was told and with what. The
    // parameter index is ignored; attach one listener to one parameter.
    std::vector<float> values;
    int gestureStarts = 0, gestureEnds = 0;
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    // One callback serves both ends of a gesture, and the flag picks the counter. Equal counts
    // mean that each gesture that was opened was also closed.
    void parameterGestureChanged (int, bool starting) override { (starting ? gestureStarts : gestureEnds)++; }
};

// Time in milliseconds for the registry's clock. The clock is handed over as a bare function,
// which can't carry state, so the time sits at namespace scope. It keeps its value from one test
// to the next, so a test sets it before each step that depends on it.
std::atomic<juce::uint32> fakeNow { 5000 };
juce::uint32 fakeClock() noexcept
{
    return fakeNow.load();
}

/** A folder standing for the user library's, with or without the debug switch, for one processor. */
struct DebugFolder
{
    // Create this before the processor it is meant for: the environment variable has to be set
    // when the processor looks for the switch. The mere presence of the switch file turns the log
    // on; it stays empty.
    explicit DebugFolder (bool switchOn)
    {
        folder.createDirectory();
        if (switchOn)
            folder.getChildFile ("automation-debug.on").create();
        // The variable names a file, not the folder. The library file is never created here; its
        // location is enough, since the switch and the log are expected beside it.
        test::setEnvironment ("VANTOR_USER_LIBRARY", folder.getChildFile ("User Library.json").getFullPathName().toRawUTF8());
    }
    // The environment belongs to the whole process, so two of these must not overlap. The
    // destructor removes the variable rather than restoring an earlier value.
    ~DebugFolder()
    {
        test::unsetEnvironment ("VANTOR_USER_LIBRARY");
        folder.deleteRecursively();
    }
    // Reads the file afresh at each call. A log that was never written reads as an empty string.
    juce::String log() const { return folder.getChildFile ("automation-debug.log").loadFileAsString(); }

    // createTempFile only picks an unused name and creates nothing, so the constructor makes the
    // directory itself. The member is initialised before the constructor body runs, although it is
    // declared last.
    juce::File folder = juce::File::createTempFile ("vantor-automation");
};

std::uint8_t statusOf (PluginProcessor& p, int slot)
{
    return p.automation().registry().binding (slot).status;
}
} // namespace

// Takes slot 0 through its whole life: bound, module missing, type changed, bound again, released.
// Module B on slot 1 stays in each of the loaded racks and shows that what happens to A's binding
// leaves its neighbour alone.
TEST (PluginAutomation, BindReleaseAndRebindInTheOpenRack)
{
    auto processor = makeOpenRack();
    auto& registry = processor->automation().registry();
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox", "gluebox" })).wasOk());
    const auto a = uuidOf (*processor, 0), b = uuidOf (*processor, 1);
    // Two modules of the same type would give identical slot names, so a name carries the last
    // four characters of the module's uuid in upper case.
    const auto tagA = a.getLastCharacters (4).toUpperCase();

    int slot = -1;
    // Free slots are handed out from the lowest number up, so the first control lands on 0 and the
    // next new one on 1.
    ASSERT_TRUE (processor->automation().bindParameter (a, "makeup", &slot).wasOk());
    EXPECT_EQ (slot, 0);
    int again = -1;
    ASSERT_TRUE (processor->automation().bindParameter (a, "makeup", &again).wasOk());
    EXPECT_EQ (again, 0) << "one control, one slot";
    ASSERT_TRUE (processor->automation().bindParameter (b, "mix", &slot).wasOk());
    EXPECT_EQ (slot, 1);
    EXPECT_EQ (registry.boundCount(), 2);
    EXPECT_EQ (processor->automation().findSlotForParameter (a, "makeup"), 0);
    EXPECT_EQ (processor->automation().findSlotForParameter (b, "makeup"), -1);

    auto* makeup = registry.slot (0);
    EXPECT_EQ (makeup->getName (64), "Gluebox " + tagA + " MAKEUP");
    EXPECT_EQ (makeup->getLabel(), "dB");
    // 0.25 is the makeup default of 0.00 dB on the normalised scale, whose bottom, 0, is -5 dB.
    EXPECT_FLOAT_EQ (makeup->getValue(), 0.25f) << "the slot starts at the module's value";
    // A live target packs a flag, a module index and a parameter index into one integer. The flag
    // keeps module 0 with parameter 0 distinct from the value 0, which means the slot drives
    // nothing.
    const auto target = registry.liveTarget (1);
    EXPECT_NE (target & Registry::liveTargetFlag, 0);
    EXPECT_EQ (Registry::targetModule (target), 1);
    EXPECT_EQ (Registry::targetParameter (target), paramIndex ("gluebox", "mix"));

    // A refused bind leaves its message in two places, the returned result and the processor's
    // status text.
    EXPECT_EQ (processor->automation().bindParameter ("4f1b2c3d-0000-4000-8000-000000000000", "makeup").getErrorMessage(), "Module UUID not found.");
    EXPECT_EQ (processor->getStatusText(), "Module UUID not found.");
    EXPECT_EQ (processor->automation().bindParameter (a, "nope").getErrorMessage(), "Unknown parameter ID for gluebox.");

    // Module A leaves: its slot keeps the binding, inactive, and drives nothing.
    auto onlyB = processor->editRackForTesting().toPresetXml();
    // The second argument deletes the removed element. The rest of the XML still carries B under
    // its old uuid, so B counts as the same module after the load.
    onlyB->getChildByName ("Modules")->removeChildElement (moduleElement (*onlyB, 0), true);
    ASSERT_TRUE (processor->loadPreset (*onlyB).wasOk());
    EXPECT_EQ (statusOf (*processor, 0), automation::statusMissingModule);
    EXPECT_EQ (makeup->getName (64), "(inactive) Gluebox " + tagA + " MAKEUP");
    EXPECT_EQ (makeup->getLabel(), "");
    EXPECT_EQ (registry.liveTarget (0), 0);
    // Bindings name a module by uuid, live targets by position. Each load that shifts the list
    // must therefore work the targets out again: with A gone, B's target goes from module 1 to
    // module 0, and a stale one would point past the end of the rack.
    EXPECT_EQ (Registry::targetModule (registry.liveTarget (1)), 0) << "B moved up in the module list";

    // A module of another type under A's uuid.
    auto swapped = rackState ({ "snapcomp", "gluebox" });
    // rackState gave both modules new uuids. Writing the old ones over them makes the bindings
    // look here: A's uuid is found, but on a snapcomp, which is a different status from not being
    // found at all.
    moduleElement (*swapped, 0)->setAttribute ("uuid", a);
    moduleElement (*swapped, 1)->setAttribute ("uuid", b);
    ASSERT_TRUE (processor->loadPreset (*swapped).wasOk());
    EXPECT_EQ (statusOf (*processor, 0), automation::statusTypeChanged);

    // A comes back: bound again, under its old name.
    auto back = rackState ({ "gluebox", "gluebox" });
    moduleElement (*back, 0)->setAttribute ("uuid", a);
    moduleElement (*back, 1)->setAttribute ("uuid", b);
    // Any value other than the 0.25 the slot showed before A left will do: it proves the slot
    // reads the returning module and does not just wake up with its old value.
    setParameter (*back, 0, "makeup", 0.5f);
    ASSERT_TRUE (processor->loadPreset (*back).wasOk());
    EXPECT_EQ (statusOf (*processor, 0), automation::statusBound);
    EXPECT_EQ (makeup->getName (64), "Gluebox " + tagA + " MAKEUP");
    EXPECT_FLOAT_EQ (makeup->getValue(), 0.5f) << "the slot follows the loaded value";

    EXPECT_TRUE (processor->automation().releaseSlot (0));
    // A slot that is already free reports false, so a caller can tell a real release from an empty
    // one.
    EXPECT_FALSE (processor->automation().releaseSlot (0));
    // Free slots are numbered from one in the names the host sees, so slot 0 reads 0001.
    EXPECT_EQ (makeup->getName (64), "Free 0001");
    EXPECT_EQ (registry.liveTarget (0), 0);
    EXPECT_EQ (registry.boundCount(), 1);
}

// Restores six stored bindings, one for each way a binding can match or miss the rack, and checks
// the status each one gets. Slots that end up inactive stay in the registry instead of being
// dropped.
TEST (PluginAutomation, StoredBindingsTakeEveryStatus)
{
    auto processor = makeOpenRack();
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox", "chorwell" })).wasOk());
    const auto glue = uuidOf (*processor, 0), chor = uuidOf (*processor, 1);
    // Exporting the rack that is already loaded keeps the uuids just read, so the stored bindings
    // refer to modules the restore really contains.
    auto state = processor->editRackForTesting().toPresetXml();

    automation::StoredAutomation stored;
    // In order: a full match; the same control stored with another schema number; an id gluebox
    // doesn't have; a real chorwell parameter that can't be automated; a snapcomp binding whose
    // uuid belongs to a gluebox; a uuid no module has. The fourth is reported as unknown, like the
    // third.
    stored.bindings = { { 0, glue, "gluebox", "makeup", 1 },
                        { 1, glue, "gluebox", "makeup", 2 },
                        { 2, glue, "gluebox", "nope", 1 },
                        { 3, chor, "chorwell", "linked-notes", 1 },
                        { 4, glue, "snapcomp", "input", 2 },
                        { 5, "4f1b2c3d-0000-4000-8000-000000000000", "gluebox", "mix", 1 } };
    // One value per slot, all different, so the checks below can tell which slot a value came
    // from. Slot 0's 0.1 gives way to the module's 0.25, while slot 5 has no module to ask and
    // shows its own 0.6.
    stored.values = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    ASSERT_TRUE (processor->applyRackState (*state, { ApplySource::hostRestore, {}, std::make_unique<juce::XmlElement> ("VantorPluginState"), &stored }).wasOk());

    const std::uint8_t expected[] = { automation::statusBound,          automation::statusSchemaChanged,
                                      automation::statusUnknownParameter, automation::statusUnknownParameter,
                                      automation::statusTypeChanged,      automation::statusMissingModule };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (statusOf (*processor, i), expected[i]) << i;
    auto& registry = processor->automation().registry();
    EXPECT_TRUE (registry.slot (1)->getName (64).startsWith ("(inactive) Gluebox"));
    EXPECT_FLOAT_EQ (registry.slot (0)->getValue(), 0.25f) << "a bound slot shows the module's value";
    EXPECT_FLOAT_EQ (registry.slot (5)->getValue(), 0.6f) << "an inactive slot keeps its stored value";
    EXPECT_EQ (processor->automation().bindParameter (chor, "linked-notes").getErrorMessage(), "Unknown parameter ID for chorwell.");
}

// Fills the registry to its limit, then checks that a new control is refused while one that
// already has a slot still succeeds.
TEST (PluginAutomation, AllSlotsInUse)
{
    auto processor = makeOpenRack();
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "lancet", "lancet" })).wasOk());
    const auto specs = paramSpecs ("lancet");
    int bound = 0;
    // The counter rises with the inner index and both conditions test it, so filling stops at
    // exactly 1024, partway through the second module. That module's last parameter must still be
    // unbound for the refusal below, so the two lancets need more than 1024 parameters between
    // them.
    for (int module = 0; module < 2 && bound < 1024; ++module)
        for (size_t i = 0; i < specs.size() && bound < 1024; ++i, ++bound)
            ASSERT_TRUE (processor->automation().bindParameter (uuidOf (*processor, module), specs[i].id).wasOk()) << bound;
    EXPECT_EQ (processor->automation().registry().boundCount(), 1024);
    EXPECT_EQ (processor->automation().bindParameter (uuidOf (*processor, 1), specs.back().id).getErrorMessage(),
               "All 1024 host automation slots are in use. Release unused or inactive slots first.");
    EXPECT_TRUE (processor->automation().bindParameter (uuidOf (*processor, 0), specs.front().id).wasOk()) << "already bound needs no slot";
}

// In a single-module product the slots are fixed: slot i is parameter i of the one module, bound
// from construction. Names are the plain parameter labels, with no module name or uuid tag, as
// there is nothing to tell apart.
TEST (PluginAutomation, SingleModuleProductBindsEverySlotToItsModule)
{
    auto processor = makeProduct ("gluebox");
    auto& registry = processor->automation().registry();
    const auto specs = paramSpecs ("gluebox");
    ASSERT_EQ (registry.slotCount(), (int) specs.size());
    const auto uuid = uuidOf (*processor, 0);
    for (int i = 0; i < registry.slotCount(); ++i)
    {
        EXPECT_EQ (statusOf (*processor, i), automation::statusBound) << i;
        EXPECT_EQ (registry.binding (i).moduleUuid, uuid);
        EXPECT_EQ (registry.slot (i)->getName (64), specs[(size_t) i].label);
        EXPECT_EQ (Registry::targetParameter (registry.liveTarget (i)), i);
    }
    // Slot 1 is makeup at its default, slot 2 is asked for the text of its lowest value. The text
    // comes from the value passed in, so the slot need not stand there.
    EXPECT_EQ (registry.slot (1)->getText (registry.slot (1)->getValue(), 16), "0.00");
    EXPECT_EQ (registry.slot (2)->getText (0.0f, 16), "0.1 ms");
    EXPECT_EQ (processor->getStatusText(), "State accepted; host preparation pending.");

    // A state with a module of its own type under another uuid: the slots follow it.
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    EXPECT_NE (uuidOf (*processor, 0), uuid);
    EXPECT_EQ (registry.binding (0).moduleUuid, uuidOf (*processor, 0));
    EXPECT_EQ (registry.boundCount(), (int) specs.size());

    // The one parameter that cannot be automated stays inactive in its product.
    auto chorwell = makeProduct ("chorwell");
    const int notes = paramIndex ("chorwell", "linked-notes");
    EXPECT_EQ (statusOf (*chorwell, notes), automation::statusUnknownParameter);
    EXPECT_EQ (chorwell->automation().registry().slot (notes)->getName (64), "(inactive) LINKED SCALE NOTES");
    EXPECT_EQ (chorwell->getStatusText(), "State accepted; host preparation pending.");
}

// For each product, sets every automatable slot to a new value, catches up once, and expects the
// same values in the edit rack and in the saved chunk. A slot wired to the wrong parameter shows
// up as a value in the wrong place.
TEST (PluginAutomation, CatchUpCarriesEverySlotOfEverySingleModuleProductIntoTheRackAndItsState)
{
    for (const auto& product : productIdentities)
    {
        if (product.typeId.empty())
            continue;
        const auto type = product.typeId;
        SCOPED_TRACE (std::string (type));
        auto processor = makeProduct (type);
        auto& registry = processor->automation().registry();
        const auto uuid = uuidOf (*processor, 0);
        const auto specs = paramSpecs (type);
        ASSERT_EQ (registry.slotCount(), (int) specs.size());

        // Every slot gets a value of its own, away from where it stands; together they stay a valid set.
        auto expected = processor->editRackForTesting().moduleRefs()[0].values;
        for (size_t i = 0; i < specs.size(); ++i)
        {
            if (statusOf (*processor, (int) i) != automation::statusBound)
                continue; // the one parameter that cannot be automated
            const auto& spec = specs[i];
            std::vector<float> candidates;
            if (spec.steps >= 2)
                for (int step = 1; step < spec.steps; ++step)
                    candidates.push_back ((float) ((spec.stepIndex (expected[i]) + step) % spec.steps) / (float) (spec.steps - 1));
            else
                for (const float v : { 0.37f, 0.71f, 0.13f, 0.9f })
                    if (std::abs (v - expected[i]) > 0.05f)
                        candidates.push_back (v);
            // Gives the first candidate that leaves a valid set and, when asked, the same latency
            // as the set so far. An end iterator means that none fits.
            const auto fits = [&] (bool keepLatency) {
                return std::find_if (candidates.begin(), candidates.end(), [&] (float v) {
                    auto next = expected;
                    next[i] = v;
                    return isValidParameterSet (type, next, 0) && (! keepLatency || sameLatency (type, expected, next));
                });
            };
            // A value that keeps the latency is preferred, since each product takes such a value
            // in a catch-up.
            if (const auto v = fits (true); v != candidates.end())
            {
                expected[i] = *v;
                hostSets (*registry.slot ((int) i), *v);
                continue;
            }
            // Every other value changes the latency. An unprepared processor takes such a value at once,
            // except in the types whose latency-changing values the catch-up never takes.
            const auto v = fits (false);
            ASSERT_NE (v, candidates.end()) << spec.id << ": no value to automate";
            if (type != "tonara" && type != "lancet")
                expected[i] = *v;
            // The host value is written for tonara and lancet too. Their expected entry was left
            // at the old value, so the comparison below proves that the catch-up leaves it out.
            hostSets (*registry.slot ((int) i), *v);
        }

        EXPECT_TRUE (processor->automation().catchUpHostAutomation());
        const auto taken = processor->editRackForTesting().moduleRefs()[0].values;
        // The sizes must agree before the loop compares entry by entry, or it would read past the
        // shorter one.
        ASSERT_EQ (taken.size(), specs.size());
        for (size_t i = 0; i < specs.size(); ++i)
            EXPECT_EQ (taken[i], expected[i]) << "slot " << i << " " << specs[i].id;

        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        // The chunk is JUCE's binary XML; the preset sits in a VantorPreset child of its root.
        // Data in another form gives a null pointer here.
        const auto root = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        ASSERT_NE (root, nullptr);
        const auto* preset = root->getChildByName ("VantorPreset");
        ASSERT_NE (preset, nullptr);
        const auto* parameters = preset->getChildByName ("Modules")->getChildElement (0)->getChildByName ("Parameters");
        ASSERT_NE (parameters, nullptr);
        for (size_t i = 0; i < specs.size(); ++i)
        {
            // Looks parameters up by id, so the check doesn't depend on the order they were saved
            // in.
            const auto* stored = parameters->getChildByAttribute ("id", specs[i].id);
            ASSERT_NE (stored, nullptr) << specs[i].id;
            // The attribute is read as a double and narrowed back to float. The comparison is
            // exact, so a save that rounded the value would fail.
            EXPECT_EQ ((float) stored->getDoubleAttribute ("value"), expected[i]) << "saved " << specs[i].id;
        }
        // Neither the catch-up nor the save may replace the module by a new one: the bindings hang
        // on this uuid.
        EXPECT_EQ (uuidOf (*processor, 0), uuid);
    }
}

// Follows makeup in both directions with a real engine. A host value is heard at once and enters
// the edit rack at the next catch-up; an editor edit goes into the edit rack, the audio and the
// slot together, and is announced to the host.
TEST (PluginAutomation, HostAutomationIsHeardAndEditorEditsReachTheHost)
{
    auto processor = makeOpenRack(); // the real gluebox engine: makeup is a clean gain below threshold
    processor->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    const auto uuid = uuidOf (*processor, 0);
    int index = -1;
    ASSERT_TRUE (processor->automation().bindParameter (uuid, "makeup", &index).wasOk());
    auto* slot = processor->automation().registry().slot (index);
    const auto& spec = paramSpecs ("gluebox")[1];

    // The same tone goes through before and after each change, so the level difference is the gain
    // change alone. Makeup starts at 0 dB, so the host's 10 dB must raise the output by 10.
    const auto tone = signals::sine (1000.0, 48000.0, 24000, 0.1f);
    const double before = measure::rmsDb (render (*processor, tone, 256), 12000);
    hostSets (*slot, spec.normalise (10.0));
    const double after = measure::rmsDb (render (*processor, tone, 256), 12000);
    EXPECT_NEAR (after - before, 10.0, 0.3);
    EXPECT_FLOAT_EQ (editValue (*processor, uuid, "gluebox", "makeup"), 0.25f) << "the edit rack waits for the catch-up";
    // The revision counts passes that took something. Two catch-ups follow and only the first
    // finds a value, so it ends one higher, not two.
    const auto revision = processor->automation().automationRevisionNumber();
    EXPECT_TRUE (processor->automation().catchUpHostAutomation());
    EXPECT_FLOAT_EQ (editValue (*processor, uuid, "gluebox", "makeup"), spec.normalise (10.0));
    EXPECT_FALSE (processor->automation().catchUpHostAutomation()) << "each host value is taken once";
    EXPECT_EQ (processor->automation().automationRevisionNumber(), revision + 1);

    // Under VST3 the host's value arrives on the audio thread, right before the block.
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    block.clear();
    EXPECT_REALTIME_SAFE ({
        hostSets (*slot, spec.normalise (10.0));
        processor->processBlock (block, midi);
    });

    HostListener listener;
    slot->addListener (&listener);
    // The host has to see one complete gesture with a single value inside it. -5 dB is the bottom
    // of the range, so the value it receives is exactly 0.
    ASSERT_TRUE (processor->automation().applyEditorParameter (uuid, "makeup", spec.normalise (-5.0)).wasOk());
    slot->removeListener (&listener);
    ASSERT_EQ (listener.values.size(), 1u);
    EXPECT_FLOAT_EQ (listener.values[0], 0.0f);
    EXPECT_EQ (listener.gestureStarts, 1);
    EXPECT_EQ (listener.gestureEnds, 1);
    EXPECT_EQ (slot->getValue(), 0.0f);
    const double edited = measure::rmsDb (render (*processor, tone, 256), 12000);
    // Measured against the first render at 0 dB, hence -5; against the host's +10 dB it would be
    // -15.
    EXPECT_NEAR (edited - before, -5.0, 0.3);
    EXPECT_FALSE (processor->automation().catchUpHostAutomation()) << "the editor's own value is not taken again";

    EXPECT_EQ (processor->automation().applyEditorParameter (uuid, "nope", 0.5f).getErrorMessage(), "Unknown, out-of-range or unsnapped parameter");
    EXPECT_EQ (processor->getStatusText(), "Unknown, out-of-range or unsnapped parameter");
}

// For a while after an editor edit, host values for the same slot are ignored, so automation
// already under way can't pull the control back. The test writes the same host value once inside
// the hold and once after it.
TEST (PluginAutomation, EditorHoldKeepsTheEditAgainstOldHostAutomation)
{
    // Declared before the processor and so destroyed after it. The processor's engines come from
    // this factory, and it records the values they receive.
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    auto& registry = processor->automation().registry();
    registry.setClock (&fakeClock);
    registry.setEditorHoldMs (250);
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    const auto uuid = uuidOf (*processor, 0);
    int index = -1;
    ASSERT_TRUE (processor->automation().bindParameter (uuid, "mix", &index).wasOk());
    const int mix = paramIndex ("gluebox", "mix");

    fakeNow = 5000;
    ASSERT_TRUE (processor->automation().applyEditorParameter (uuid, "mix", 0.5f).wasOk());
    // 100 ms after the edit, inside the 250 ms hold: the slot and the engine both stay at 0.5.
    fakeNow = 5100;
    hostSets (*registry.slot (index), 0.9f);
    // An engine gets its values when a block is processed, so lastValues says nothing about a
    // change until a block has been rendered.
    render (*processor, std::vector<float> (64), 64);
    EXPECT_EQ (registry.slot (index)->getValue(), 0.5f);
    EXPECT_EQ (factory.last().lastValues[(size_t) mix], 0.5f);

    // 300 ms after the edit the hold has run out. The host has to write again, since the first 0.9
    // was discarded and not kept for later.
    fakeNow = 5300;
    hostSets (*registry.slot (index), 0.9f);
    render (*processor, std::vector<float> (64), 64);
    EXPECT_EQ (factory.last().lastValues[(size_t) mix], 0.9f);
    registry.setClock (nullptr);
}

TEST (PluginAutomation, DebugLogLines)
{
    {
        // The temporary processor is gone at the end of this statement and the folder at the end
        // of the block, so the variable is free for the second folder.
        DebugFolder off (false);
        EXPECT_EQ (makeOpenRack()->automation().automationDebugLogFile(), juce::File()) << "no switch, no log";
    }
    DebugFolder debug (true);
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    ASSERT_EQ (processor->automation().automationDebugLogFile(), debug.folder.getChildFile ("automation-debug.log"));
    auto& registry = processor->automation().registry();
    registry.setClock (&fakeClock);
    registry.setEditorHoldMs (250);
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    const auto uuid = uuidOf (*processor, 0);
    ASSERT_TRUE (processor->automation().bindParameter (uuid, "mix").wasOk());

    // 0x100000 is bit 20 alone, so masking to 20 bits removes it and leaves 17, the number the log
    // lines start with.
    fakeNow = 0x100000u + 17u; // only the low 20 bits are written
    hostSets (*registry.slot (0), 0.75f);
    processor->automation().catchUpHostAutomation();
    // This edit writes no line of its own, but it starts a hold that lasts until 290 on the same
    // scale.
    fakeNow = 0x100000u + 40u;
    ASSERT_TRUE (processor->automation().applyEditorParameter (uuid, "mix", 0.5f).wasOk());
    // 50 ms into the hold, so the host value is logged as left out. The catch-up after it finds
    // nothing to take and adds no taken line.
    fakeNow = 0x100000u + 90u;
    hostSets (*registry.slot (0), 0.25f);
    processor->automation().catchUpHostAutomation();

    // The exported state has mix at 0.5 from the edit. Changing it to 0.125 makes the load move
    // the slot, and the log counts that as an editor change.
    auto state = processor->editRackForTesting().toPresetXml();
    setParameter (*state, 0, "mix", 0.125f);
    fakeNow = 0x100000u + 1234u;
    ASSERT_TRUE (processor->loadPreset (*state).wasOk());

    // Compared whole, so an extra line, another order or a missing carriage return fails as well.
    // Values are written with six decimals.
    EXPECT_EQ (debug.log(), "17 host lane 0 = 0.750000\r\n"
                            "17 taken lane 0 gluebox mix = 0.750000\r\n"
                            "90 host lane 0 = 0.250000  LEFT OUT (editor hold)\r\n"
                            "1234 editor lane 0 mix = 0.125000\r\n");
    registry.setClock (nullptr);
}

// Two modules get latency-changing values in one pass. Taking the first rebuilds the rack, and
// that must not lose the second or put either value in the other de-esser; the gluebox value
// between them needs no rebuild and must survive too.
TEST (PluginAutomation, CatchUpKeepsEveryLatencyChangingValueInItsModule)
{
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 128);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "sibilex", "gluebox", "sibilex" })).wasOk());
    const auto a = uuidOf (*processor, 0), b = uuidOf (*processor, 2);
    int slotA = -1, slotB = -1, slotGlue = -1;
    ASSERT_TRUE (processor->automation().bindParameter (a, "smoothing", &slotA).wasOk());
    ASSERT_TRUE (processor->automation().bindParameter (b, "smoothing", &slotB).wasOk());
    ASSERT_TRUE (processor->automation().bindParameter (uuidOf (*processor, 1), "mix", &slotGlue).wasOk());
    // Kept only to compare addresses: another live rack means a rebuild took place.
    auto* liveBefore = processor->audioPath().liveRack();

    // Both smoothing times change the de-essers' latency; they arrive in the same pass.
    auto& registry = processor->automation().registry();
    hostSets (*registry.slot (slotA), 0.2f);
    hostSets (*registry.slot (slotB), 0.8f);
    hostSets (*registry.slot (slotGlue), 0.3f);
    EXPECT_TRUE (processor->automation().catchUpHostAutomation());

    EXPECT_FLOAT_EQ (editValue (*processor, a, "sibilex", "smoothing"), 0.2f);
    EXPECT_FLOAT_EQ (editValue (*processor, b, "sibilex", "smoothing"), 0.8f);
    EXPECT_FLOAT_EQ (editValue (*processor, uuidOf (*processor, 1), "gluebox", "mix"), 0.3f);
    EXPECT_NE (processor->audioPath().liveRack(), liveBefore) << "a latency change rebuilds the rack";
    const int smoothing = paramIndex ("sibilex", "smoothing");
    // last (n) counts back from the newest engine, and engines are made in module order. With
    // three modules, last (2) is the first de-esser and last (0) the second. The prepared values
    // show that the new engines started with the host's values instead of getting them later.
    EXPECT_FLOAT_EQ (factory.last (2).preparedValues[(size_t) smoothing], 0.2f);
    EXPECT_FLOAT_EQ (factory.last (0).preparedValues[(size_t) smoothing], 0.8f);
    for (const int slot : { slotA, slotB, slotGlue })
        EXPECT_EQ (statusOf (*processor, slot), automation::statusBound);
    EXPECT_FLOAT_EQ (registry.slot (slotB)->getValue(), 0.8f);
}

// Saves bindings and a macro position from one processor and restores them into another, which
// must then write the very same element. Bindings, slot values, slot names and macro positions all
// have to survive for that.
TEST (PluginAutomation, AutomationElementRoundTripKeepsBindingsAndMacros)
{
    auto saver = makeOpenRack();
    ASSERT_TRUE (saver->loadPreset (*rackState ({ "gluebox", "snapcomp" })).wasOk());
    // Slot 0 goes to the second module and slot 1 to the first, so a restore that merely bound
    // controls in module order would swap them and fail.
    ASSERT_TRUE (saver->automation().bindParameter (uuidOf (*saver, 1), "input").wasOk());
    ASSERT_TRUE (saver->automation().bindParameter (uuidOf (*saver, 0), "makeup").wasOk());
    hostSets (*saver->automation().registry().slot (1), 0.6f);
    // No binding hangs on this macro, so its position can reach the other processor only through
    // the Automation element.
    saver->automation().macroParameter (2).setValue (0.8f);
    // Needed before the export: the preset is written from the edit rack, which doesn't have the
    // host's 0.6 yet. On restore a bound slot shows its module's value, so without this step slot
    // 1 would come back with the old one.
    saver->automation().catchUpHostAutomation();
    const auto element = saver->automation().writeAutomationXml();
    const auto preset = saver->editRackForTesting().toPresetXml();

    auto restorer = makeOpenRack();
    automation::StoredAutomation parsed;
    // Only parses: the registry stays as it is until applyRackState receives the result. That
    // split lets a faulty element be refused before anything has changed.
    ASSERT_TRUE (restorer->automation().readAutomationXml (element.get(), parsed).wasOk());
    HostListener macroListener;
    restorer->automation().macroParameter (2).addListener (&macroListener);
    ASSERT_TRUE (restorer->applyRackState (*preset, { ApplySource::hostRestore, {}, std::make_unique<juce::XmlElement> ("VantorPluginState"), &parsed }).wasOk());
    restorer->automation().macroParameter (2).removeListener (&macroListener);

    auto& registry = restorer->automation().registry();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (registry.binding (i).status, automation::statusBound);
        EXPECT_TRUE (registry.binding (i).sameControl (saver->automation().registry().binding (i)));
        EXPECT_EQ (registry.slot (i)->getName (64), saver->automation().registry().slot (i)->getName (64));
        EXPECT_EQ (registry.slot (i)->getValue(), saver->automation().registry().slot (i)->getValue());
    }
    EXPECT_FLOAT_EQ (registry.slot (1)->getValue(), 0.6f);
    EXPECT_EQ (restorer->automation().macroParameter (2).getValue(), 0.8f);
    EXPECT_TRUE (macroListener.values.empty()) << "a host restore does not notify the host";
    // The false makes attribute order count, so the two elements must match in layout as well as
    // in content.
    EXPECT_TRUE (restorer->automation().writeAutomationXml()->isEquivalentTo (element.get(), false));

    // A refused element changes nothing.
    automation::StoredAutomation refused;
    // A copy, so the element used for the comparison above keeps its version.
    auto broken = juce::XmlElement (*element);
    broken.setAttribute ("schemaVersion", "2");
    EXPECT_FALSE (restorer->automation().readAutomationXml (&broken, refused).wasOk());
    // Two bindings are still there: the failed read returned before touching the registry.
    EXPECT_EQ (registry.boundCount(), 2);
}

// Macros work on the live rack in the audio block and on the edit rack in the catch-up. The test
// also pins down when a load may move them: a changed macro takes the stored position, an
// unchanged one stays where it is.
TEST (PluginAutomation, MacrosDriveBothRacksAndKeepTheirPositions)
{
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 64);
    auto state = rackState ({ "gluebox" });
    // Taken from the XML before the load, because the macro JSON has to name the module it drives.
    const auto uuid = moduleElement (*state, 0)->getStringAttribute ("uuid");
    // The anchors 0, 0.5, 1 map a macro position straight onto the parameter, so expected values
    // can be read off the position. The binding on busId none has no target and is the one counted
    // as dropped below.
    addUiState (*state, R"({"macros": [ {"name": "Width", "bindings": [ {"moduleUuid": ")" + uuid
                             + R"(", "parameter": "mix", "anchorsNormalized": [0, 0.5, 1]} ]},
                                        {"name": "", "bindings": [ {"moduleUuid": ")" + uuid
                             + R"(", "parameter": "attack", "anchorsNormalized": [0, 0.5, 1]}, {"parameter": "gainDb", "busId": "none", "anchorsNormalized": [0, 0.5, 1]} ]} ],
                             "macroPositions": [20, 50, 50, 50]})");
    ASSERT_TRUE (processor->loadPreset (*state).wasOk());
    EXPECT_EQ (processor->automation().macroBindings().dropped, 1);
    EXPECT_EQ (processor->automation().macroParameter (0).getName (64), "MACRO 1 Width");
    // Stored positions are percentages: 20 becomes 0.2.
    EXPECT_FLOAT_EQ (processor->automation().macroParameter (0).getValue(), 0.2f) << "a changed macro takes the state's position";
    const int mix = paramIndex ("gluebox", "mix"), attack = paramIndex ("gluebox", "attack");
    // Macro 0 stands at 0.2 while its target keeps the 1.0 from the state. A macro drives its
    // targets when it is moved, not because a load placed it somewhere; otherwise each load would
    // overwrite stored values.
    render (*processor, std::vector<float> (64), 64);
    EXPECT_FLOAT_EQ (factory.last().lastValues[(size_t) mix], 1.0f) << "the state's own value is not overwritten";

    processor->automation().macroParameter (0).setValue (0.25f);
    // Attack has 7 positions, so the steps lie at 0/6 to 6/6. 0.4 * 6 = 2.4, which rounds to 2 and
    // gives 2/6.
    processor->automation().macroParameter (1).setValue (0.4f);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    // Working out the macro targets happens inside this block, so it has to be free of allocation
    // and locks as well.
    EXPECT_REALTIME_SAFE (processor->processBlock (block, midi));
    EXPECT_FLOAT_EQ (factory.last().lastValues[(size_t) mix], 0.25f);
    EXPECT_FLOAT_EQ (factory.last().lastValues[(size_t) attack], 2.0f / 6.0f) << "snapped to the 7 positions";
    // Copies the values the macros set in the audio into the edit rack. The second call returns
    // false because the macros haven't moved since.
    EXPECT_TRUE (processor->automation().catchUpHostAutomation());
    EXPECT_FLOAT_EQ (editValue (*processor, uuid, "gluebox", "mix"), 0.25f);
    EXPECT_FALSE (processor->automation().catchUpHostAutomation());

    // An editor load that rebuilds the rack with the same macros keeps where the macro stands.
    auto reload = processor->editRackForTesting().toPresetXml();
    RackRuntime extra;
    ASSERT_TRUE (extra.addModule ("snapcomp").wasOk());
    // The exported preset is a temporary that owns its elements, and addChildElement takes
    // ownership of what it gets. Hence the copy: passing the element itself would leave it owned
    // twice.
    reload->getChildByName ("Modules")->addChildElement (new juce::XmlElement (*extra.toPresetXml()->getChildByName ("Modules")->getChildElement (0)));
    auto* live = processor->audioPath().liveRack();
    ASSERT_TRUE (processor->loadPreset (*reload).wasOk());
    EXPECT_NE (processor->audioPath().liveRack(), live);
    // 0.25 is where the macro was moved to, not the 0.2 of the first load.
    EXPECT_FLOAT_EQ (processor->automation().macroParameter (0).getValue(), 0.25f);
    EXPECT_EQ (processor->automation().macroBindings().tables[0].count, 1);
}

// A load that differs only in values or bypass is applied to the playing rack; one that changes
// the module list builds a new rack and crossfades. The difference is checked by rack address,
// engine count, latency and outgoing rack.
TEST (PluginAutomation, LiveUpdateTakesValuesInPlaceAndRebuildsForStructure)
{
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    // A live update needs a rack that is playing. Before the first preparation there is none, so
    // it is refused with a message and not silently skipped.
    EXPECT_EQ (processor->automation().applyLiveUpdate (processor->editRackForTesting(), *rackState ({})).getErrorMessage(),
               "No prepared graph is playing");
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox", "snapcomp" })).wasOk());
    const auto glue = uuidOf (*processor, 0);
    int index = -1;
    ASSERT_TRUE (processor->automation().bindParameter (glue, "mix", &index).wasOk());
    auto* slot = processor->automation().registry().slot (index);
    // 64 blocks of 64 samples. The first rack must be faded out and retired before the baseline is
    // taken, or hasOutgoingRack below would report the old crossfade.
    render (*processor, std::vector<float> (4096), 64); // through the crossfade of the first load
    processor->retireOutgoingRack();
    auto* live = processor->audioPath().liveRack();
    // A rebuild would make new engines, so an unchanged count is firmer proof than the rack's
    // address alone.
    const auto engines = factory.created().size();
    const auto latency = processor->getLatencySamples();

    auto values = processor->editRackForTesting().toPresetXml();
    setParameter (*values, 0, "mix", 0.5f);
    // Bypass is set on the other module, so one load carries both kinds of change that need no
    // rebuild.
    moduleElement (*values, 1)->setAttribute ("bypass", 1);
    HostListener listener;
    slot->addListener (&listener);
    ASSERT_TRUE (processor->loadPreset (*values).wasOk());
    slot->removeListener (&listener);
    EXPECT_EQ (processor->audioPath().liveRack(), live) << "no rebuild";
    EXPECT_EQ (factory.created().size(), engines);
    EXPECT_FALSE (processor->audioPath().hasOutgoingRack());
    EXPECT_EQ (processor->getLatencySamples(), latency);
    EXPECT_EQ (slot->getValue(), 0.5f);
    // The host hears the loaded value once. A second, identical notification would already fail
    // this.
    EXPECT_EQ (listener.values, std::vector<float> { 0.5f });
    render (*processor, std::vector<float> (64), 64);
    // The two engines of the playing rack are the last two created, in module order: gluebox at
    // engines - 2, snapcomp at engines - 1.
    EXPECT_EQ (factory.engine (engines - 2).lastValues[(size_t) paramIndex ("gluebox", "mix")], 0.5f);
    EXPECT_TRUE (factory.engine (engines - 1).lastBypass);
    EXPECT_FLOAT_EQ (editValue (*processor, glue, "gluebox", "mix"), 0.5f);

    // Another module is structure: the rack is rebuilt.
    auto grown = processor->editRackForTesting().toPresetXml();
    // One module against the two that are playing. Called directly, the live update reports the
    // mismatch; loadPreset takes the same kind of difference by rebuilding.
    EXPECT_EQ (processor->automation().applyLiveUpdate (processor->editRackForTesting(), *rackState ({ "gluebox" })).getErrorMessage(),
               "The structure changed");
    RackRuntime extra;
    ASSERT_TRUE (extra.addModule ("gluebox").wasOk());
    grown->getChildByName ("Modules")->addChildElement (new juce::XmlElement (*extra.toPresetXml()->getChildByName ("Modules")->getChildElement (0)));
    ASSERT_TRUE (processor->loadPreset (*grown).wasOk());
    EXPECT_NE (processor->audioPath().liveRack(), live);
    EXPECT_TRUE (processor->audioPath().hasOutgoingRack()) << "same latency: crossfaded";
    EXPECT_EQ (statusOf (*processor, index), automation::statusBound);
}

// Does for the graph what the test before does for parameters: a bus level is a value, so changing
// it must leave the live rack in place even when the graph has sends.
TEST (PluginAutomation, LiveUpdateMovesBusLevelsOfAGraphWithSends)
{
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 64);
    // Built by hand because the scenario helper takes module references, not preset XML. It has no
    // uuid of its own here.
    graph::ModuleRef module;
    module.typeId = "gluebox";
    module.values = defaultParameters ("gluebox");
    auto scenario = fullGraphScenario ({ module });
    auto state = writePresetXml (scenario.modules, scenario.graph, false, nullptr);
    state->setAttribute ("quality", "1x");
    ASSERT_TRUE (processor->loadPreset (*state).wasOk()) << processor->getStatusText();
    auto* live = processor->audioPath().liveRack();

    auto louder = processor->editRackForTesting().toPresetXml();
    // getChildByName finds the first bus; the step to the next one picks the second, so the change
    // isn't made on whichever bus comes first.
    auto* bus = louder->getChildByName ("Graph")->getChildByName ("Bus")->getNextElementWithTagName ("Bus");
    const auto busId = bus->getStringAttribute ("id");
    bus->setAttribute ("gainDb", -7.5);
    ASSERT_TRUE (processor->loadPreset (*louder).wasOk());
    EXPECT_EQ (processor->audioPath().liveRack(), live);
    const auto edited = processor->editRackForTesting().graphCopy();
    // Looks the bus up by its id, so the check holds even if the load stored the buses in another
    // order.
    EXPECT_FLOAT_EQ (edited.buses[(size_t) edited.busIndex (busId)].gainDb, -7.5f);
}

// A host may set values before it prepares the plug-in. The first preparation must take them into
// the rack and not reset the slots to the module's values; the second case checks that a restore
// beforehand makes no difference.
TEST (PluginAutomation, PreparationTakesHostValuesSetBeforeIt)
{
    // A host value set after construction or after a restore, before the first preparation.
    struct Case
    {
        const char* name;
        bool restoreFirst;
    };
    for (const auto& c : { Case { "after construction", false }, Case { "after a restore", true } })
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProduct ("gluebox");
        if (c.restoreFirst)
        {
            // Another instance supplies the chunk, so the processor under test gets a state it
            // didn't write itself.
            auto source = makeProduct ("gluebox");
            juce::MemoryBlock chunk;
            source->getStateInformation (chunk);
            processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
        }
        const int mix = paramIndex ("gluebox", "mix");
        // The parameter index serves as the slot index, which holds only in a single-module
        // product.
        auto* slot = processor->automation().registry().slot (mix);
        const auto uuid = uuidOf (*processor, 0);
        hostSets (*slot, 0.3f);

        processor->prepareToPlay (48000.0, 256);
        EXPECT_FLOAT_EQ (slot->getValue(), 0.3f) << "the preparation kept the host value";
        EXPECT_FLOAT_EQ (editValue (*processor, uuid, "gluebox", "mix"), 0.3f);

        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        // Never prepared, so the value it shows can come only from the saved chunk.
        auto reopened = makeProduct ("gluebox");
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (reopened->automation().registry().slot (mix)->getValue(), 0.3f);
    }
}

// Hosts send any value between 0 and 1, also to parameters with few positions. The slot must
// answer with the step in use at once, or the host would show one value while the rack plays
// another.
TEST (PluginAutomation, SteppedAndToggleSlotsReportTheStepTheRackUses)
{
    // A host value between steps reads back as the step at once, and the same after a save and restore.
    struct Case
    {
        const char* product; // empty: the open rack with the module bound by hand
        const char* parameter;
        float hostValue, step;
    };
    // Key has 12 positions, so steps of 1/11: 0.452 * 11 = 4.97 rounds to 5, and the slot reads
    // 5/11, about 0.4545. The toggle goes to the nearer end, 0.7 to 1 and 0.3 to 0.
    const Case cases[] = {
        { "", "key", 0.452f, 5.0f / 11.0f },
        { "", "key-link", 0.7f, 1.0f },
        { "", "scale", 0.2f, 0.0f },
        { "chorwell", "key", 0.452f, 5.0f / 11.0f },
        { "chorwell", "key-link", 0.3f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (*c.product == 0 ? "open rack " : "product ") + c.parameter);
        auto processor = makeProduct (c.product);
        if (*c.product == 0)
        {
            ASSERT_TRUE (processor->loadPreset (*rackState ({ "chorwell" })).wasOk());
        }
        processor->prepareToPlay (48000.0, 256);
        const auto uuid = uuidOf (*processor, 0);
        int index = -1;
        // In the chorwell product the control already has a slot and the call just returns its
        // number; in the open rack it makes the binding. The rest of the loop can thus be the same
        // for both.
        ASSERT_TRUE (processor->automation().bindParameter (uuid, c.parameter, &index).wasOk());
        auto* slot = processor->automation().registry().slot (index);

        hostSets (*slot, c.hostValue);
        // Checked before any block is rendered: the snapping is done by the slot itself, not by
        // the audio path.
        EXPECT_FLOAT_EQ (slot->getValue(), c.step);
        render (*processor, std::vector<float> (256), 256);

        juce::MemoryBlock chunk;
        // The save catches up with the host first, which is why the edit rack holds the step on
        // the next line without an explicit catch-up.
        processor->getStateInformation (chunk);
        EXPECT_FLOAT_EQ (editValue (*processor, uuid, "chorwell", c.parameter), c.step);
        auto restored = makeProduct (c.product);
        restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
        // The same slot number works in the new instance because the binding travels in the chunk.
        EXPECT_FLOAT_EQ (restored->automation().registry().slot (index)->getValue(), c.step);
    }
}

// A load that rebuilds takes time, and the host may write a slot meanwhile. The later host value
// has to win over the loaded one in the slot, in the new rack and in the edit rack.
TEST (PluginAutomation, HostValueArrivingDuringARebuildWins)
{
    // Both variables are captured by reference and so must outlive the factory, which is why they
    // come first. The callback writes only when the slot is set and the value isn't negative; -1
    // keeps it quiet during the first load.
    Slot* slot = nullptr;
    float hostValue = -1.0f;
    // The host writes while the new rack is being prepared, after the bindings were taken.
    ScriptedFactory factory ([&] (EngineScript&, const std::string&, int) {
        if (slot != nullptr && hostValue >= 0.0f)
            hostSets (*slot, hostValue);
    });
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    const auto glue = uuidOf (*processor, 0);
    int index = -1;
    ASSERT_TRUE (processor->automation().bindParameter (glue, "mix", &index).wasOk());
    slot = processor->automation().registry().slot (index);

    auto grown = processor->editRackForTesting().toPresetXml();
    // The load asks for 0.6 and the host writes 0.9 during the rebuild, so the value left in the
    // slot tells which one won.
    setParameter (*grown, 0, "mix", 0.6f);
    RackRuntime extra;
    ASSERT_TRUE (extra.addModule ("snapcomp").wasOk());
    // The extra module is what forces the rebuild. With only a value changed, the load would go in
    // place, no engine would be created and the callback wouldn't run.
    grown->getChildByName ("Modules")->addChildElement (new juce::XmlElement (*extra.toPresetXml()->getChildByName ("Modules")->getChildElement (0)));
    hostValue = 0.9f;
    ASSERT_TRUE (processor->loadPreset (*grown).wasOk());
    hostValue = -1.0f;

    EXPECT_EQ (slot->getValue(), 0.9f) << "the load did not overwrite the host value";
    render (*processor, std::vector<float> (64), 64);
    // The snapcomp was added at the end, so its engine is the newest and the gluebox's is the one
    // before it.
    EXPECT_FLOAT_EQ (factory.last (1).lastValues[(size_t) paramIndex ("gluebox", "mix")], 0.9f) << "the new live rack hears it";
    processor->automation().catchUpHostAutomation();
    EXPECT_FLOAT_EQ (editValue (*processor, glue, "gluebox", "mix"), 0.9f);
}

// Sends the bindings through a full host chunk, then damages the same chunk and loads it again.
// The restore must be all or nothing: a single bad binding leaves rack, slots and bindings as they
// were.
TEST (PluginAutomation, HostChunkCarriesTheBindingsAndARefusedOneChangesNothing)
{
    auto processor = makeOpenRack();
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    const auto uuid = uuidOf (*processor, 0);
    ASSERT_TRUE (processor->automation().bindParameter (uuid, "mix").wasOk());
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);

    auto root = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (root, nullptr);
    auto* stored = root->getChildByName ("Automation");
    ASSERT_NE (stored, nullptr);
    // Only the bound slot is written; the free ones leave no element.
    EXPECT_EQ (stored->getNumChildElements(), 1);

    auto restored = makeOpenRack();
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (restored->automation().registry().binding (0).moduleUuid, uuid);
    EXPECT_EQ (statusOf (*restored, 0), automation::statusBound);

    // A stored binding outside the slots refuses the whole chunk.
    stored->getChildElement (0)->setAttribute ("slot", 1025);
    stored->getChildElement (0)->setAttribute ("parameter", "makeup");
    juce::MemoryBlock broken;
    juce::AudioProcessor::copyXmlToBinary (*root, broken);
    restored->setStateInformation (broken.getData(), (int) broken.getSize());
    EXPECT_EQ (restored->getStatusText(), "Invalid or duplicate host automation binding; previous state preserved.");
    EXPECT_EQ (restored->automation().registry().binding (0).parameterId, "mix");
    EXPECT_EQ (restored->automation().registry().boundCount(), 1);
}
} // namespace vantor::test

namespace vantor::test
{
// The values reach the edit rack through the timer too, with no explicit catch-up, save or
// preparation.
TEST (PluginAutomation, TheLinkTimerPassCarriesHostAutomationIntoTheEditRack)
{
    auto processor = makeOpenRack();
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
    const auto a = uuidOf (*processor, 0);
    int slot = -1;
    ASSERT_TRUE (processor->automation().bindParameter (a, "mix", &slot).wasOk());
    hostSets (*processor->automation().registry().slot (slot), 0.375f);
    processor->links().runTimerPass();
    EXPECT_FLOAT_EQ (editValue (*processor, a, "gluebox", "mix"), 0.375f);
}

// A binding kept over an editor-side load follows the module's new value, unless the host wrote the
// slot between the keep and the rebind: then the host value stays and is carried on by the next passes.
TEST (PluginAutomation, RebindAfterAnEditorLoadLetsAHostValueWrittenMeanwhileWin)
{
    for (const bool hostWrites : { false, true })
    {
        SCOPED_TRACE (hostWrites ? "the host wrote meanwhile" : "no host value");
        auto processor = makeOpenRack();
        processor->prepareToPlay (48000.0, 64);
        ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" })).wasOk());
        const auto uuid = uuidOf (*processor, 0);
        int index = -1;
        ASSERT_TRUE (processor->automation().bindParameter (uuid, "mix", &index).wasOk());
        auto* slot = processor->automation().registry().slot (index);

        // Records the slot's state before the module changes. rebindSlots compares against this
        // record, so it must be taken first: a host write made before it couldn't be told apart
        // from one made after.
        const auto kept = processor->automation().keepBindingsForRebind (true, false, false);
        ASSERT_EQ (kept.size(), 1u);
        if (hostWrites)
            hostSets (*slot, 0.3f);
        // Writes straight to the edit rack, past the slot, as a load does. Slot and module now
        // disagree, and the rebind has to decide which one is right.
        ASSERT_TRUE (processor->editRackForTesting().setModuleParameter (uuid, "mix", 0.6f).wasOk());

        HostListener listener;
        slot->addListener (&listener);
        processor->automation().rebindSlots (true, kept);
        slot->removeListener (&listener);
        EXPECT_EQ (statusOf (*processor, index), automation::statusBound);
        if (! hostWrites)
        {
            EXPECT_EQ (slot->getValue(), 0.6f) << "the slot follows the module";
            // The slot moved because of the module, so the host is told, once.
            EXPECT_EQ (listener.values, std::vector<float> { 0.6f });
            EXPECT_FALSE (processor->automation().catchUpHostAutomation()) << "the module's own value is not taken back";
            continue;
        }
        EXPECT_EQ (slot->getValue(), 0.3f) << "the host value stays";
        // The value came from the host, so sending it back would be an echo.
        EXPECT_TRUE (listener.values.empty());
        EXPECT_TRUE (processor->automation().catchUpHostAutomation()) << "the host value is still unseen";
        EXPECT_FLOAT_EQ (editValue (*processor, uuid, "gluebox", "mix"), 0.3f);
    }
}


// A host value that changes a module's latency is taken by a rebuild of the rack from inside the
// catch-up, which runs with the state lock held by whoever called it. Each way in returns (the
// watchdog ends the suite instead of letting it hang), rebuilds and keeps the value; an editor load
// that sets the value itself has the last word.
TEST (PluginAutomation, ALatencyChangingHostValueIsTakenOnEveryPathThatCatchesUp)
{
    // One way into the catch-up. loadWins marks an entry whose own state holds the parameter and
    // is applied after the host value was taken.
    struct Case
    {
        const char* name;
        std::function<void (PluginProcessor&)> run;
        bool loadWins = false;
    };
    const Case cases[] {
        { "the catch-up itself", [] (PluginProcessor& p) { p.automation().catchUpHostAutomation(); } },
        { "the link catch-up", [] (PluginProcessor& p) { p.links().catchUp(); } },
        { "the link timer pass", [] (PluginProcessor& p) { p.links().runTimerPass(); } },
        { "a page request", [] (PluginProcessor& p) { p.handleHostRequest (juce::JSON::parse (R"({"op": "meters"})")); } },
        { "a save", [] (PluginProcessor& p) { juce::MemoryBlock chunk; p.getStateInformation (chunk); } },
        { "a preparation", [] (PluginProcessor& p) { p.prepareToPlay (48000.0, 128); } },
        { "an editor load of other values", [] (PluginProcessor& p) {
              // Exported before the load catches up, so this state still has the old smoothing
              // value. Loading it sets smoothing back after the catch-up took 0.8, which is why
              // the old value is expected for this case.
              auto values = p.editRackForTesting().toPresetXml();
              setParameter (*values, 1, "mix", 0.5f);
              EXPECT_TRUE (p.loadPreset (*values).wasOk()) << p.getStatusText();
          }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedFactory factory;
        auto processor = makeOpenRack();
        processor->prepareToPlay (48000.0, 128);
        ASSERT_TRUE (processor->loadPreset (*rackState ({ "sibilex", "gluebox" })).wasOk());
        const auto deesser = uuidOf (*processor, 0);
        const auto smoothing = paramIndex ("sibilex", "smoothing");
        const float before = processor->editRackForTesting().moduleRefs()[0].values[(size_t) smoothing];
        int slot = -1;
        ASSERT_TRUE (processor->automation().bindParameter (deesser, "smoothing", &slot).wasOk());
        // Checks the premise: if 0.8 gave the same latency as the default, no path would need a
        // rebuild and the test would pass without testing anything.
        auto values = processor->editRackForTesting().moduleRefs()[0].values;
        values[(size_t) smoothing] = 0.8f;
        ASSERT_FALSE (sameLatency ("sibilex", processor->editRackForTesting().moduleRefs()[0].values, values));
        auto* live = processor->audioPath().liveRack();

        hostSets (*processor->automation().registry().slot (slot), 0.8f);
        {
            // The scope ends right after the call, so the 20 seconds cover only the path under
            // test and not the checks that follow.
            test::Watchdog watchdog (std::chrono::seconds (20), c.name);
            c.run (*processor);
        }
        // A load rebuilds twice (the catch-up, then the load), so its rack may come back at the first
        // one's freed address: there the live rack's value is the proof.
        if (! c.loadWins)
        {
            EXPECT_NE (processor->audioPath().liveRack(), live) << "rebuilt";
        }
        EXPECT_FLOAT_EQ (processor->audioPath().liveRack()->moduleRefs()[0].values[(size_t) smoothing], c.loadWins ? before : 0.8f)
            << "the live rack plays it";
        EXPECT_FLOAT_EQ (editValue (*processor, deesser, "sibilex", "smoothing"), c.loadWins ? before : 0.8f);
        EXPECT_EQ (statusOf (*processor, slot), automation::statusBound);
        // The value must be marked as taken on each path. If it weren't, the next pass would
        // rebuild the rack again for nothing.
        EXPECT_FALSE (processor->automation().catchUpHostAutomation()) << "taken once";

        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        const auto root = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        ASSERT_NE (root, nullptr);
        const auto* stored = root->getChildByName ("VantorPreset")->getChildByName ("Modules")->getChildElement (0)
                                 ->getChildByName ("Parameters")->getChildByAttribute ("id", "smoothing");
        ASSERT_NE (stored, nullptr);
        EXPECT_FLOAT_EQ ((float) stored->getDoubleAttribute ("value"), c.loadWins ? before : 0.8f) << "saved";
    }
}


// A macro move caught up in the same pass as a host value that changes a latency reaches the rebuilt
// racks too: the rebuild starts from the edit rack with the macro's targets already in it.
TEST (PluginAutomation, AMacroMoveSurvivesTheRebuildForALatencyChangingHostValue)
{
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 64);
    auto state = rackState ({ "sibilex", "gluebox" });
    const auto glue = moduleElement (*state, 1)->getStringAttribute ("uuid");
    addUiState (*state, R"({"macros": [ {"name": "Mix", "bindings": [ {"moduleUuid": ")" + glue
                             + R"(", "parameter": "mix", "anchorsNormalized": [0, 0.5, 1]} ]} ]})");
    ASSERT_TRUE (processor->loadPreset (*state).wasOk()) << processor->getStatusText();
    const auto deesser = uuidOf (*processor, 0);
    int slot = -1;
    ASSERT_TRUE (processor->automation().bindParameter (deesser, "smoothing", &slot).wasOk());
    auto* live = processor->audioPath().liveRack();

    // Both changes are waiting when the single catch-up starts. If the rebuild began from an edit
    // rack without the macro's target, the new rack would play the old mix until the macro moved
    // again.
    processor->automation().macroParameter (0).setValue (0.25f);
    hostSets (*processor->automation().registry().slot (slot), 0.8f);
    EXPECT_TRUE (processor->automation().catchUpHostAutomation());
    ASSERT_NE (processor->audioPath().liveRack(), live) << "rebuilt for the latency";
    EXPECT_FLOAT_EQ (editValue (*processor, deesser, "sibilex", "smoothing"), 0.8f);
    EXPECT_FLOAT_EQ (editValue (*processor, glue, "gluebox", "mix"), 0.25f) << "the macro's target in the edit rack";

    // 64 blocks of 64 samples, enough for the new rack to be the one heard. The gluebox is the
    // last module, so the newest engine is its own.
    render (*processor, std::vector<float> (4096), 64); // through the crossfade
    EXPECT_FLOAT_EQ (factory.last().lastValues[(size_t) paramIndex ("gluebox", "mix")], 0.25f) << "and in the rebuilt live rack";
}

} // namespace vantor::test
