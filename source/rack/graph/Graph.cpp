/*
 * Holds the rules that a rack's routing document must meet, the conversions between its enums and
 * their texts, and the copying of module entries. validate checks the global ranges and list
 * sizes, then the buses, the sends and the ducking, and stops at the first failure. The order
 * matters: checkBuses fills the module-to-bus map that checkSource later uses to place a module
 * source on its bus. checkSends and checkDucking both add edges to one successor list, and
 * visitAcyclic searches that list for loops at the end. isDefault stands apart from validation and
 * decides whether a graph needs more than the serial path.
 */
#include "rack/graph/Graph.h"

#include <cmath>

namespace vantor::graph
{
namespace
{
constexpr int maxBuses = 16;
constexpr int maxSends = 128;
constexpr int maxIdLength = 90;

// NaN and the infinities fail, so a value that has passed is finite. Both bounds belong to the
// range: 6.0f passes for -60 to 6.
bool within (float value, float low, float high)
{
    return std::isfinite (value) && value >= low && value <= high;
}

// Both tables are indexed by the enum's integer value, so their order must follow SourceKind and
// Port. A new enumerator also needs the limits 4 and 6 in the text functions below raised.
const char* const sourceKindTexts[] { "input", "module", "bus", "external" };
const char* const portTexts[] { "main-input", "bus-input", "pre-module", "post-module", "pre-level", "post-level" };

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/** Depth-first visit of the cycle check: true when no cycle is reachable from bus k. */
bool visitAcyclic (int k, const std::vector<std::vector<int>>& successors, std::vector<int>& colour)
{
    // The colours are 0 for not visited, 1 for on the current path and 2 for finished with no
    // cycle found beyond it. Meeting a 1 means the path has come back to itself: with main -> a ->
    // main, the visit of a finds main still at 1.
    colour[(size_t) k] = 1;
    for (const int next : successors[(size_t) k])
    {
        if (colour[(size_t) next] == 1)
            return false;
        // A finished bus is passed over, so paths that merely join, such as main -> a -> c and
        // main -> b -> c, are not taken for a loop. The recursion goes no deeper than the number
        // of buses, which validate limits to maxBuses beforehand.
        if (colour[(size_t) next] == 0 && ! visitAcyclic (next, successors, colour))
            return false;
    }
    colour[(size_t) k] = 2;
    return true;
}
} // namespace

juce::String toText (SourceKind kind)
{
    const auto index = static_cast<int> (kind);
    return index >= 0 && index < 4 ? juce::String (sourceKindTexts[index]) : juce::String();
}

juce::String toText (Port port)
{
    const auto index = static_cast<int> (port);
    // The cast can yield a number outside the six, so this range check keeps the table read in
    // bounds.
    return index >= 0 && index < 6 ? juce::String (portTexts[index]) : juce::String();
}

std::optional<SourceKind> sourceKindFromText (const juce::String& text)
{
    for (int i = 0; i < 4; ++i)
        if (text == sourceKindTexts[i])
            return static_cast<SourceKind> (i);
    return std::nullopt;
}

std::optional<Port> portFromText (const juce::String& text)
{
    for (int i = 0; i < 6; ++i)
        if (text == portTexts[i])
            return static_cast<Port> (i);
    return std::nullopt;
}

int Graph::busIndex (const juce::String& id) const
{
    for (size_t i = 0; i < buses.size(); ++i)
        if (buses[i].id == id) // juce::String == is case-sensitive
            return (int) i;
    return -1;
}

bool Graph::isDefault (std::span<const ModuleBinding> bindings) const
{
    // The comparisons are exact: a gain of 0.001 dB is enough to leave the serial path.
    if (inputGainDb != 0.0f || outputGainDb != 0.0f || outputMix != 1.0f || outputPan != 0.0f)
        return false;
    if (! routes.empty())
        return false;
    for (const auto& binding : bindings)
        if (binding.bus != "main" || binding.externalKey)
            return false;
    // Solo and ducking count on every bus, while level, balance, mute and bypass are looked at on
    // main alone. With no sends and all modules on main, the other buses carry no signal and their
    // levels change nothing, but a solo on one of them would silence main.
    for (const auto& bus : buses)
        if (bus.solo || bus.ducking.enabled)
            return false;
    // A graph without a main entry, such as one with an empty bus list, has no level settings to
    // compare and passes this step.
    if (const auto main = busIndex ("main"); main >= 0)
    {
        const auto& bus = buses[(size_t) main];
        if (bus.gainDb != 0.0f || bus.balance != 0.0f || bus.mute || bus.bypass)
            return false;
    }
    return true;
}

// The unique_ptr payload rules out an implicit copy, so the fields are listed by hand. A field
// added to ModuleRef must be added here too, or copies will carry its default value. The uuid is
// copied as it is, so a copy keeps the identity of its source.
ModuleRef::ModuleRef (const ModuleRef& other)
    : uuid (other.uuid),
      typeId (other.typeId),
      values (other.values),
      bypass (other.bypass),
      bus (other.bus),
      externalKey (other.externalKey),
      payload (other.payload != nullptr ? std::make_unique<juce::XmlElement> (*other.payload) : nullptr)
{
}

ModuleRef& ModuleRef::operator= (const ModuleRef& other)
{
    if (this != &other)
    {
        // The copy is complete before this object changes, so an exception while copying leaves it
        // as it was. The move then hands over the new payload and frees the old one.
        ModuleRef copy (other);
        *this = std::move (copy);
    }
    return *this;
}

std::vector<ModuleBinding> bindingsOf (std::span<const ModuleRef> modules)
{
    std::vector<ModuleBinding> bindings;
    bindings.reserve (modules.size());
    for (const auto& module : modules)
        bindings.push_back (module.binding());
    return bindings;
}

bool isValidId (const juce::String& text)
{
    // containsOnly is true for an empty text, so the emptiness test cannot be left to it.
    if (text.isEmpty() || text.length() > maxIdLength)
        return false;
    return text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
}

bool isUuidText (const juce::String& text)
{
    const auto length = text.length();
    if (length != 32 && length != 36)
        return false;

    bool anyNonZero = false;
    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];
        // Dashes belong only to the 36-character form. In the 32-character form every place must
        // be a hex digit, so a dash there fails.
        const bool dashPlace = length == 36 && (i == 8 || i == 13 || i == 18 || i == 23);
        if (dashPlace)
        {
            if (c != '-')
                return false;
            continue;
        }
        if (! isHexDigit (c))
            return false;
        anyNonZero = anyNonZero || c != '0';
    }
    return anyNonZero;
}

juce::Result checkSource (const ModuleBusMap& modules, const Graph& graph, SourceKind kind,
                          const juce::String& sourceId, Port port, int& sourceBus)
{
    // Set ahead of every return, so a failure also leaves -1. Callers test for >= 0 to see whether
    // the point lies on a bus and may need an edge.
    sourceBus = -1;
    switch (kind)
    {
        case SourceKind::input:
        case SourceKind::external:
            if (port != Port::mainInput || sourceId.isNotEmpty())
                return juce::Result::fail ("The rack input and the external sidechain have one port, main-input.");
            return juce::Result::ok();

        case SourceKind::bus:
            if (port != Port::busInput && port != Port::preLevel && port != Port::postLevel)
                return juce::Result::fail ("A bus source uses bus-input, pre-level or post-level.");
            sourceBus = graph.busIndex (sourceId);
            if (sourceBus < 0)
                return juce::Result::fail ("A source bus does not exist.");
            return juce::Result::ok();

        case SourceKind::module:
        {
            if (port != Port::preModule && port != Port::postModule)
                return juce::Result::fail ("A module source uses pre-module or post-module.");
            // checkBuses stores the keys in lower case, so the lookup must lower the text as well
            // or an upper-case spelling would be missed. The map comes before the UUID test, so a
            // module in the rack is found whatever the form of its id.
            if (const auto found = modules.find (sourceId.toLowerCase()); found != modules.end())
            {
                sourceBus = graph.busIndex (found->second);
                return juce::Result::ok();
            }
            // A well-formed UUID of a module that is not in the rack is kept; compilation drops it.
            if (isUuidText (sourceId))
                return juce::Result::ok();
            return juce::Result::fail ("A module source needs the module's UUID.");
        }
    }
    // Reached for a kind outside the four, which passes with sourceBus at -1 and its port
    // unchecked.
    return juce::Result::ok();
}

namespace
{
/** The buses: MAIN first, valid unique ids, levels in range; and every module on one of them. */
juce::Result checkBuses (const Graph& graph, std::span<const ModuleBinding> bindings, ModuleBusMap& moduleBuses)
{
    // front() needs at least one bus; validate returns before this call when the list is empty.
    if (graph.buses.front().id != "main")
        return juce::Result::fail ("The first bus must be MAIN.");

    for (size_t i = 0; i < graph.buses.size(); ++i)
    {
        const auto& bus = graph.buses[i];
        // busIndex gives the first match, so a repeated id shows as an index other than its own:
        // with main, fx, fx the third entry gets 1 instead of 2.
        if (! isValidId (bus.id) || graph.busIndex (bus.id) != (int) i)
            return juce::Result::fail ("Missing, invalid or duplicate bus ID.");
        if (! within (bus.gainDb, -60.0f, 6.0f) || ! within (bus.balance, -1.0f, 1.0f))
            return juce::Result::fail ("Bus level must be -60 to +6 dB and balance -1 to 1.");
    }

    for (const auto& binding : bindings)
    {
        if (graph.busIndex (binding.bus) < 0)
            return juce::Result::fail ("A module refers to a bus that does not exist.");
        moduleBuses[binding.uuid.toLowerCase()] = binding.bus;
    }
    return juce::Result::ok();
}

/** The sends: valid unique ids, levels in range, existing ends, none into its own bus; each bus-to-bus
    send an edge of the bus graph. */
juce::Result checkSends (const Graph& graph, const ModuleBusMap& moduleBuses, std::vector<std::vector<int>>& successors)
{
    for (size_t i = 0; i < graph.routes.size(); ++i)
    {
        const auto& send = graph.routes[i];
        bool duplicate = false;
        // Each send is compared with the earlier ones only, so the later of two twins is refused.
        // At the limit of 128 sends this is at most 128 x 127 / 2 = 8128 comparisons.
        for (size_t j = 0; j < i && ! duplicate; ++j)
            duplicate = graph.routes[j].id == send.id;
        if (! isValidId (send.id) || duplicate)
            return juce::Result::fail ("Missing, invalid or duplicate send ID.");
        if (! within (send.gainDb, -60.0f, 6.0f) || ! within (send.balance, -1.0f, 1.0f))
            return juce::Result::fail ("Send level must be -60 to +6 dB and balance -1 to 1.");

        // Stays -1 for the rack output, which feeds no bus and so needs no edge.
        int destination = -1;
        if (send.destination != "output")
        {
            destination = graph.busIndex (send.destination);
            if (destination < 0)
                return juce::Result::fail ("A send goes to a bus that does not exist.");
        }

        int source = -1;
        if (auto checked = checkSource (moduleBuses, graph, send.source, send.sourceId, send.port, source); checked.failed())
            return checked;

        // A module source counts with the bus it sits on: a send from a module on fx to main is
        // the edge fx -> main. The enabled and muted flags are not consulted, so switching a send
        // on later cannot close a loop that went unchecked.
        if (source >= 0 && destination >= 0)
        {
            if (source == destination)
                return juce::Result::fail ("A send back into its own bus would be feedback.");
            successors[(size_t) source].push_back (destination);
        }
    }
    return juce::Result::ok();
}

/** The buses' ducking: values in range and a source that is not the bus's own level; a ducking source
    on another bus is an edge of the bus graph too. */
juce::Result checkDucking (const Graph& graph, const ModuleBusMap& moduleBuses, std::vector<std::vector<int>>& successors)
{
    for (size_t j = 0; j < graph.buses.size(); ++j)
    {
        const auto& ducking = graph.buses[j].ducking;
        if (! ducking.enabled)
            continue;
        if (! within (ducking.depthDb, 0.0f, 24.0f) || ! within (ducking.thresholdDb, -60.0f, 0.0f)
            || ! within (ducking.attackMs, 0.1f, 100.0f) || ! within (ducking.releaseMs, 10.0f, 2000.0f))
            return juce::Result::fail ("Ducking: depth 0-24 dB, threshold -60-0 dBFS, attack 0.1-100 ms, release 10-2000 ms.");

        int source = -1;
        if (auto checked = checkSource (moduleBuses, graph, ducking.source, ducking.sourceId, ducking.port, source); checked.failed())
            return checked;

        // Ducking acts ahead of pre-level, so both level points already contain its result. The
        // bus's own input and module points lie before it and are allowed as keys.
        if (source == (int) j && (ducking.port == Port::preLevel || ducking.port == Port::postLevel))
            return juce::Result::fail ("A bus cannot duck from its own level points.");
        // The edge runs from the key's bus to the ducked bus. A key on the same bus must add none,
        // because visitAcyclic would take an edge to itself for a loop.
        if (source >= 0 && source != (int) j)
            successors[(size_t) source].push_back ((int) j);
    }
    return juce::Result::ok();
}
} // namespace

juce::Result validate (const Graph& graph, std::span<const ModuleBinding> bindings)
{
    if (! within (graph.inputGainDb, -24.0f, 24.0f) || ! within (graph.outputGainDb, -24.0f, 24.0f))
        return juce::Result::fail ("Input and output gain must be -24 to +24 dB.");
    if (! within (graph.outputMix, 0.0f, 1.0f) || ! within (graph.outputPan, -1.0f, 1.0f))
        return juce::Result::fail ("Invalid rack output mix or pan.");
    if (graph.buses.size() > (size_t) maxBuses || graph.routes.size() > (size_t) maxSends)
        return juce::Result::fail ("At most 16 buses and 128 sends.");

    // An empty list stands for main alone, so modules may name only main, and no send can exist.
    if (graph.buses.empty())
    {
        for (const auto& binding : bindings)
            if (binding.bus != "main")
                return juce::Result::fail ("A module refers to a bus that does not exist.");
        if (! graph.routes.empty())
            return juce::Result::fail ("Sends need a bus list.");
        return juce::Result::ok();
    }

    ModuleBusMap moduleBuses;
    std::vector<std::vector<int>> successors (graph.buses.size());
    if (auto checked = checkBuses (graph, bindings, moduleBuses); checked.failed())
        return checked;
    if (auto checked = checkSends (graph, moduleBuses, successors); checked.failed())
        return checked;
    if (auto checked = checkDucking (graph, moduleBuses, successors); checked.failed())
        return checked;

    // Every bus still at 0 starts a search, since a loop need not be reachable from main. The
    // colours are kept between starts, so finished buses are not searched again.
    std::vector<int> colour (graph.buses.size(), 0);
    for (size_t k = 0; k < graph.buses.size(); ++k)
        if (colour[k] == 0 && ! visitAcyclic ((int) k, successors, colour))
            return juce::Result::fail ("The sends would make a feedback loop.");

    return juce::Result::ok();
}
} // namespace vantor::graph

namespace vantor
{
bool readBoolAttribute (const juce::XmlElement& element, juce::StringRef attributeName, bool& flag)
{
    // Cleared first, so flag is false after a failure too. The text must match exactly: "true" is
    // refused.
    flag = false;
    if (! element.hasAttribute (attributeName))
        return true;
    const auto text = element.getStringAttribute (attributeName);
    if (text == "0")
        return true;
    if (text == "1")
    {
        flag = true;
        return true;
    }
    return false;
}
} // namespace vantor
