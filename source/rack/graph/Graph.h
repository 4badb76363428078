#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vantor::graph
{
/** Where a send or a ducking key takes its signal from. Stored as int; values outside the four
    may arrive through the model and are accepted by validation without a source bus. */
enum class SourceKind : int
{
    input = 0,
    module = 1,
    bus = 2,
    external = 3
};

/** The tap point on the source. A bus runs: bus-input -> its modules (each with a pre-module and a
    post-module point) -> ducking -> pre-level -> level and balance -> post-level. */
enum class Port : int
{
    mainInput = 0,
    busInput = 1,
    preModule = 2,
    postModule = 3,
    preLevel = 4,
    postLevel = 5
};

/** "input", "module", "bus", "external"; an empty text for a kind outside the four. */
juce::String toText (SourceKind kind);
/** "main-input", "bus-input", "pre-module", "post-module", "pre-level", "post-level"; empty otherwise. */
juce::String toText (Port port);
/** Exact (case-sensitive) text to value; none for any other text. */
std::optional<SourceKind> sourceKindFromText (const juce::String& text);
std::optional<Port> portFromText (const juce::String& text);

/** Ducking of a bus by a key signal taken from a source point. Its ranges and source are checked
    only when enabled. */
struct Ducking
{
    bool enabled = false;
    SourceKind source = SourceKind::input;
    juce::String sourceId;
    Port port = Port::mainInput;
    float depthDb = 4.0f;        // largest gain reduction, 0..24
    float thresholdDb = -30.0f;  // dBFS, -60..0
    float attackMs = 5.0f;       // 0.1..100
    float releaseMs = 200.0f;    // 10..2000
};

/** One bus. Mute and bypass act alike: the bus's modules still run, its level stage outputs
    silence. Solo on any bus silences the direct output of every bus that is not soloed. */
struct Bus
{
    juce::String id;
    float gainDb = 0.0f;   // level, -60..+6
    float balance = 0.0f;  // -1..+1
    bool mute = false;
    bool solo = false;
    bool bypass = false;
    Ducking ducking;
};

/** One send from a source point to a bus or to the rack output ("output"). A disabled or muted send
    still takes part in every check. */
struct Route
{
    juce::String id;
    SourceKind source = SourceKind::input;
    juce::String sourceId;
    Port port = Port::mainInput;
    juce::String destination;
    float gainDb = 0.0f;   // -60..+6
    float balance = 0.0f;  // -1..+1
    bool enabled = true;
    bool muted = false;
};

/** What validation and compilation see of one module, in rack order. */
struct ModuleBinding
{
    juce::String uuid;
    juce::String bus { "main" };
    bool externalKey = false;
};

/** The routing document of a rack. */
struct Graph
{
    float inputGainDb = 0.0f;   // -24..+24
    float outputGainDb = 0.0f;  // -24..+24
    float outputMix = 1.0f;     // 0..1, 1 = all processed signal
    float outputPan = 0.0f;     // -1..+1
    std::vector<Bus> buses;     // at most 16; when not empty the first is "main"
    std::vector<Route> routes;  // at most 128 sends

    /** Index of the first bus whose id equals the text exactly, or -1. */
    int busIndex (const juce::String& id) const;

    /** True when the graph does nothing beyond running every module in series on "main": the rack
        then renders on the serial path. */
    bool isDefault (std::span<const ModuleBinding> bindings) const;
};

/** One module entry of a rack. Copying deep-copies the payload; moving transfers it. */
struct ModuleRef
{
    juce::String uuid = juce::Uuid().toDashedString();
    juce::String typeId;
    std::vector<float> values;   // normalised, in the type's ParamSpec order
    bool bypass = false;
    juce::String bus { "main" };
    bool externalKey = false;    // key mode "external" (true) or "self" (false)
    std::unique_ptr<juce::XmlElement> payload;

    ModuleRef() = default;
    ModuleRef (const ModuleRef& other);
    ModuleRef& operator= (const ModuleRef& other);
    ModuleRef (ModuleRef&&) noexcept = default;
    ModuleRef& operator= (ModuleRef&&) noexcept = default;
    ~ModuleRef() = default;

    ModuleBinding binding() const { return { uuid, bus, externalKey }; }
};

/** The bindings of a module list, in rack order. */
std::vector<ModuleBinding> bindingsOf (std::span<const ModuleRef> modules);

/** Lower-cased module uuid -> the module's bus id (a uuid listed twice: the later module wins). */
using ModuleBusMap = std::map<juce::String, juce::String>;

/** Not empty, at most 90 characters, each one of A-Z a-z 0-9 '-' '_' '.'. */
bool isValidId (const juce::String& text);

/** Whether the text is a UUID written as 32 hex digits, plain or dashed 8-4-4-4-12, and not the
    null UUID. (juce::Uuid's text constructor takes nearly any text, so the form is checked here.) */
bool isUuidText (const juce::String& text);

/** Checks one source point against the port rules; sourceBus gets the index of the bus the point
    lies on, or -1 (rack input, external key, a module that is not in the rack, a kind outside the
    four). */
juce::Result checkSource (const ModuleBusMap& modules, const Graph& graph, SourceKind kind,
                          const juce::String& sourceId, Port port, int& sourceBus);

/** Every rule of the graph, first failure wins; nothing is changed. */
juce::Result validate (const Graph& graph, std::span<const ModuleBinding> bindings);
} // namespace vantor::graph

namespace vantor
{
/** An absent attribute gives false and success; "0" and "1" give false and true; any other text
    is a failure (the caller words its own refusal). */
bool readBoolAttribute (const juce::XmlElement& element, juce::StringRef attributeName, bool& flag);
} // namespace vantor
