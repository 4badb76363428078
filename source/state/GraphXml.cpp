// The routing document of a rack in its XML form, and the strict attribute readers the rack state uses.
#include "state/GraphXml.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vantor
{
namespace
{
/** A number that must be present (ducking has no defaults in XML). */
bool readRequiredFloat (const juce::XmlElement& element, juce::StringRef name, double minimum, double maximum,
                        float& value)
{
    // readFloatAttribute accepts an absent attribute as 0, so presence has to be tested first.
    return element.hasAttribute (name) && readFloatAttribute (element, name, minimum, maximum, value);
}

// Both texts are parsed before an output is written, so a failure leaves all three as they were.
// sourceId is taken as it stands and is empty when the attribute is absent.
bool readSourcePoint (const juce::XmlElement& element, graph::SourceKind& kind, juce::String& sourceId,
                      graph::Port& port)
{
    int kindValue = 0, portValue = 0;
    if (! parseSourceKind (element.getStringAttribute ("source"), kindValue)
        || ! parsePort (element.getStringAttribute ("port"), portValue))
        return false;
    kind = static_cast<graph::SourceKind> (kindValue);
    port = static_cast<graph::Port> (portValue);
    sourceId = element.getStringAttribute ("sourceId");
    return true;
}

// An absent gain or balance reads as 0. At most one Ducking child is allowed, and a child of
// another name fails the bus. After a failure the bus may be half filled; readGraphXml returns
// before adding it.
juce::Result readBus (const juce::XmlElement& element, graph::Bus& bus)
{
    bus.id = element.getStringAttribute ("id");
    if (! readFloatAttribute (element, "gainDb", -60.0, 6.0, bus.gainDb)
        || ! readFloatAttribute (element, "balance", -1.0, 1.0, bus.balance)
        || ! readBoolAttribute (element, "mute", bus.mute)
        || ! readBoolAttribute (element, "solo", bus.solo)
        || ! readBoolAttribute (element, "bypass", bus.bypass))
        return juce::Result::fail ("Invalid bus attributes.");

    const juce::XmlElement* duckingElement = nullptr;
    for (const auto* child : element.getChildIterator())
    {
        if (! child->hasTagName ("Ducking") || duckingElement != nullptr)
            return juce::Result::fail ("Unknown or duplicate bus entry.");
        duckingElement = child;
    }
    // Without the element the bus keeps the ducking settings it was constructed with.
    if (duckingElement == nullptr)
        return juce::Result::ok();

    auto& ducking = bus.ducking;
    if (! readSourcePoint (*duckingElement, ducking.source, ducking.sourceId, ducking.port)
        || ! readRequiredFloat (*duckingElement, "depthDb", 0.0, 24.0, ducking.depthDb)
        || ! readRequiredFloat (*duckingElement, "thresholdDb", -60.0, 0.0, ducking.thresholdDb)
        || ! readRequiredFloat (*duckingElement, "attackMs", 0.1, 100.0, ducking.attackMs)
        || ! readRequiredFloat (*duckingElement, "releaseMs", 10.0, 2000.0, ducking.releaseMs))
        return juce::Result::fail ("Invalid ducking attributes.");
    // The element's presence is the switch itself: no attribute says "enabled", and writeGraphXml
    // writes the element just for an enabled ducking. Settings of a disabled one are therefore not
    // carried through the XML.
    ducking.enabled = true;
    return juce::Result::ok();
}

juce::Result readRoute (const juce::XmlElement& element, graph::Route& route)
{
    route.id = element.getStringAttribute ("id");
    route.destination = element.getStringAttribute ("destination");
    // "enabled" is merely checked for form here and read afterwards, because its default when
    // absent is on.
    if (! readSourcePoint (element, route.source, route.sourceId, route.port)
        || ! readFloatAttribute (element, "gainDb", -60.0, 6.0, route.gainDb)
        || ! readFloatAttribute (element, "balance", -1.0, 1.0, route.balance)
        || ! isBinaryAttribute (element, "enabled")
        || ! readBoolAttribute (element, "muted", route.muted))
        return juce::Result::fail ("Invalid send attributes.");
    route.enabled = element.getStringAttribute ("enabled", "1") == "1"; // absent: enabled
    return juce::Result::ok();
}

} // namespace

// The default branch covers external and any value without a case, so a text always comes back.
juce::String sourceKindText (graph::SourceKind kind)
{
    switch (kind)
    {
        case graph::SourceKind::input: return "input";
        case graph::SourceKind::module: return "module";
        case graph::SourceKind::bus: return "bus";
        default: return "external";
    }
}

// Ports numbered 1 to 5 use their own text; any other number, 0 included, is written as
// "main-input".
juce::String portText (graph::Port port)
{
    const auto index = static_cast<int> (port);
    return index >= 1 && index <= 5 ? graph::toText (port) : juce::String ("main-input");
}

namespace
{
// An empty sourceId is not written; readSourcePoint gets an empty text for the absent attribute,
// so both directions agree.
void writeSourcePoint (juce::XmlElement& element, graph::SourceKind kind, const juce::String& sourceId,
                       graph::Port port)
{
    element.setAttribute ("source", sourceKindText (kind));
    if (sourceId.isNotEmpty())
        element.setAttribute ("sourceId", sourceId);
    element.setAttribute ("port", portText (port));
}
} // namespace

// The whole text must be a number: "1.5" and "-2e1" (-20) pass, while " 1.5", "+1" and "1.5dB"
// fail. from_chars ignores the locale, so the point stays the decimal sign on any system. On
// failure value is untouched.
bool parseDecimalNumber (const juce::String& text, double& value)
{
    const auto bytes = text.toStdString();
    if (bytes.empty())
        return false;
    double parsed = 0.0;
    const auto* end = bytes.data() + bytes.size();
    const auto [next, error] = std::from_chars (bytes.data(), end, parsed, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which is why the result must be finite as well.
    if (error != std::errc() || next != end || ! std::isfinite (parsed))
        return false;
    value = parsed;
    return true;
}

// An absent attribute gives 0 and success without the range being looked at, even where 0 lies
// outside it, as with a minimum of 0.1. Callers with another default or none must test for the
// attribute themselves. A bad number leaves value unchanged.
bool readFloatAttribute (const juce::XmlElement& element, juce::StringRef name, double minimum, double maximum,
                         float& value)
{
    if (! element.hasAttribute (name))
    {
        value = 0.0f;
        return true;
    }
    double parsed = 0.0;
    // The limits are inclusive and compared as doubles, before narrowing to float could round a
    // number just outside onto the limit.
    if (! parseDecimalNumber (element.getStringAttribute (name), parsed) || parsed < minimum || parsed > maximum)
        return false;
    value = (float) parsed;
    return true;
}

// Just the exact texts "0" and "1" pass; "true", "01" and an empty attribute fail. An absent
// attribute passes, so the caller supplies the default.
bool isBinaryAttribute (const juce::XmlElement& element, juce::StringRef name)
{
    if (! element.hasAttribute (name))
        return true;
    const auto text = element.getStringAttribute (name);
    return text == "0" || text == "1";
}

// Hands the port back as a plain int, and leaves it alone when the text is unknown.
bool parsePort (const juce::String& text, int& port)
{
    const auto parsed = graph::portFromText (text);
    if (! parsed)
        return false;
    port = static_cast<int> (*parsed);
    return true;
}

bool parseSourceKind (const juce::String& text, int& kind)
{
    const auto parsed = graph::sourceKindFromText (text);
    if (! parsed)
        return false;
    kind = static_cast<int> (*parsed);
    return true;
}

// Checks form and ranges; ids and destinations are taken as text, without looking whether they
// name an existing bus or module. On failure the graph may hold part of the document, so use it
// only when the result is ok.
juce::Result readGraphXml (const juce::XmlElement& preset, graph::Graph& graph)
{
    // Reset first, so buses and routes from an earlier read cannot mix with the new ones.
    graph = graph::Graph {};

    if (! readFloatAttribute (preset, "inputGainDb", -24.0, 24.0, graph.inputGainDb)
        || ! readFloatAttribute (preset, "outputGainDb", -24.0, 24.0, graph.outputGainDb))
        return juce::Result::fail ("Invalid input or output gain.");

    // The mix defaults to 1, but readFloatAttribute would set an absent one to 0. The attribute
    // test keeps the 1.
    graph.outputMix = 1.0f;
    if ((preset.hasAttribute ("outputMix") && ! readFloatAttribute (preset, "outputMix", 0.0, 1.0, graph.outputMix))
        || ! readFloatAttribute (preset, "outputPan", -1.0, 1.0, graph.outputPan))
        return juce::Result::fail ("Invalid rack output mix or pan.");

    const juce::XmlElement* graphElement = nullptr;
    for (const auto* child : preset.getChildWithTagNameIterator ("Graph"))
    {
        if (graphElement != nullptr)
            return juce::Result::fail ("Duplicate Graph container.");
        graphElement = child;
    }
    // No Graph element is valid: it stands for a rack without buses and routes, which is how
    // writeGraphXml stores one.
    if (graphElement == nullptr)
        return juce::Result::ok();

    // Buses and routes may be interleaved; each list keeps the order of its own entries. The first
    // bad entry ends the read with its message.
    for (const auto* entry : graphElement->getChildIterator())
    {
        if (entry->hasTagName ("Bus"))
        {
            graph::Bus bus;
            if (auto result = readBus (*entry, bus); result.failed())
                return result;
            graph.buses.push_back (std::move (bus));
        }
        else if (entry->hasTagName ("Route"))
        {
            graph::Route route;
            if (auto result = readRoute (*entry, route); result.failed())
                return result;
            graph.routes.push_back (std::move (route));
        }
        else
        {
            return juce::Result::fail ("Unknown Graph entry.");
        }
    }
    return juce::Result::ok();
}

// Can be run again on the same element: what an earlier write left is removed before the new form
// is added.
void writeGraphXml (const graph::Graph& graph, juce::XmlElement& preset)
{
    // A second Graph beside the old one would make readGraphXml refuse the preset as a duplicate.
    preset.deleteAllChildElementsWithTagName ("Graph");
    // Defaults are not written below, so an old value has to be removed here. Otherwise an
    // outputMix of 0.5 from an earlier write would survive after the mix went back to 1.
    for (const char* name : { "inputGainDb", "outputGainDb", "outputMix", "outputPan" })
        preset.removeAttribute (name);

    // These comparisons must use the same defaults as readGraphXml, 1 for the mix and 0 for the
    // other three, or a skipped attribute would read back as a different value.
    if (graph.outputMix != 1.0f)
        preset.setAttribute ("outputMix", (double) graph.outputMix);
    if (graph.outputPan != 0.0f)
        preset.setAttribute ("outputPan", (double) graph.outputPan);
    if (graph.inputGainDb != 0.0f)
        preset.setAttribute ("inputGainDb", (double) graph.inputGainDb);
    if (graph.outputGainDb != 0.0f)
        preset.setAttribute ("outputGainDb", (double) graph.outputGainDb);

    if (graph.buses.empty() && graph.routes.empty())
        return;

    auto element = std::make_unique<juce::XmlElement> ("Graph");
    for (const auto& bus : graph.buses)
    {
        auto* busElement = element->createNewChildElement ("Bus");
        busElement->setAttribute ("id", bus.id);
        busElement->setAttribute ("gainDb", (double) bus.gainDb);
        busElement->setAttribute ("balance", (double) bus.balance);
        busElement->setAttribute ("mute", bus.mute ? 1 : 0);
        busElement->setAttribute ("solo", bus.solo ? 1 : 0);
        busElement->setAttribute ("bypass", bus.bypass ? 1 : 0);
        // The ducking attributes are all written, since the reader has no defaults for them.
        if (bus.ducking.enabled)
        {
            const auto& ducking = bus.ducking;
            auto* duckingElement = busElement->createNewChildElement ("Ducking");
            writeSourcePoint (*duckingElement, ducking.source, ducking.sourceId, ducking.port);
            duckingElement->setAttribute ("depthDb", (double) ducking.depthDb);
            duckingElement->setAttribute ("thresholdDb", (double) ducking.thresholdDb);
            duckingElement->setAttribute ("attackMs", (double) ducking.attackMs);
            duckingElement->setAttribute ("releaseMs", (double) ducking.releaseMs);
        }
    }
    for (const auto& route : graph.routes)
    {
        auto* routeElement = element->createNewChildElement ("Route");
        routeElement->setAttribute ("id", route.id);
        writeSourcePoint (*routeElement, route.source, route.sourceId, route.port);
        routeElement->setAttribute ("destination", route.destination);
        routeElement->setAttribute ("gainDb", (double) route.gainDb);
        routeElement->setAttribute ("balance", (double) route.balance);
        // Written as 1 or 0, the two texts isBinaryAttribute accepts.
        routeElement->setAttribute ("enabled", route.enabled ? 1 : 0);
        routeElement->setAttribute ("muted", route.muted ? 1 : 0);
    }

    // Finds the position of Modules so that Graph goes directly before it. With children UiState,
    // Modules the index is 1 and Graph lands between them.
    int modulesIndex = -1, index = 0; // -1 appends
    for (const auto* child : preset.getChildIterator())
    {
        if (child->hasTagName ("Modules"))
        {
            modulesIndex = index;
            break;
        }
        ++index;
    }
    // The preset owns the element from here on, hence the release.
    preset.insertChildElement (element.release(), modulesIndex);
}
} // namespace vantor
