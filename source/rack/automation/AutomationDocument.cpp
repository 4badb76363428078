/*
 * Carries host automation between the live registry and two outside forms: the XML element of the
 * saved state and the document the page reads. Writing walks the slots and skips free ones;
 * reading goes the other way but fills only a StoredAutomation, so nothing live changes until a
 * caller applies it. Reading is strict: the first bad entry ends it with a refusal. The page
 * document joins the registry's bindings and the macro tables with the rack document, matching by
 * module uuid and bus id.
 */
#include "rack/automation/AutomationDocument.h"

#include <cmath>

namespace vantor::automation
{
namespace
{
const juce::String schemaRefusal ("Unsupported host automation schema; previous state preserved.");
const juce::String macroRefusal ("Invalid macro position; previous state preserved.");
const juce::String entryRefusal ("Unknown host automation entry.");
const juce::String bindingRefusal ("Invalid or duplicate host automation binding; previous state preserved.");
const juce::String sharedRefusal ("Two host automation slots share one control; previous state preserved.");

/** The attribute as a number when the whole text is one; the fallback when it is missing or is not. */
double readDouble (const juce::XmlElement& element, const char* name, double fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    const auto text = element.getStringAttribute (name).trim();
    if (text.isEmpty())
        return fallback;
    auto cursor = text.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (cursor);
    // Only a fully consumed text counts: "0.5" gives 0.5, while "0.5x" leaves the cursor on the x
    // and gives the fallback.
    return cursor.isEmpty() ? value : fallback;
}

int readInt (const juce::XmlElement& element, const char* name, int fallback)
{
    const auto text = element.getStringAttribute (name).trim();
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
    // At most nine digits, so the largest, 999999999, still fits an int. A lone minus, a plus sign
    // or a decimal point gives the fallback.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return fallback;
    return text.getIntValue();
}

bool withinUnit (double value)
{
    return std::isfinite (value) && value >= 0.0 && value <= 1.0;
}

bool validText (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 64;
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    // The var takes a reference to the counted object, which is deleted with its last holder.
    return juce::var (object);
}
} // namespace

std::unique_ptr<juce::XmlElement> writeAutomationElement (const Registry& registry,
                                                          const std::array<float, macros::macroCount>& macroValues)
{
    auto element = std::make_unique<juce::XmlElement> ("Automation");
    element->setAttribute ("schemaVersion", 1);
    // Written for information: readAutomationElement does not look at it and goes by the slot
    // count it is given.
    element->setAttribute ("capacity", registry.slotCount());
    for (int m = 0; m < macros::macroCount; ++m)
        element->setAttribute ("macro" + juce::String (m + 1), (double) macroValues[(size_t) m]);

    for (int i = 0; i < registry.slotCount(); ++i)
    {
        const auto& b = registry.binding (i);
        if (b.status == statusFree)
            continue;
        auto* child = element->createNewChildElement ("Binding");
        // Slots count from 1 in the XML and from 0 in memory: index 0 is written as 1, and
        // readAutomationElement subtracts 1 again.
        child->setAttribute ("slot", i + 1);
        child->setAttribute ("uuid", b.moduleUuid);
        child->setAttribute ("typeId", b.typeId);
        child->setAttribute ("parameter", b.parameterId);
        child->setAttribute ("parameterSchema", b.parameterSchema);
        // A binding without a parameter object still gets a value, 0, because reading refuses a
        // Binding that has none.
        child->setAttribute ("value", (double) (registry.slot (i) != nullptr ? registry.slot (i)->getValue() : 0.0f));
    }
    return element;
}

juce::Result readAutomationElement (const juce::XmlElement* element, int slotCount, StoredAutomation& parsed)
{
    // Old contents go first, so a null element answers ok with no bindings and macro positions of
    // 0.5. After a refusal, parsed may still hold the entries read before the bad one, so use it
    // only on success.
    parsed = {};
    if (element == nullptr)
        return juce::Result::ok();

    // Compared as text, so a missing attribute or "1.0" is refused as well.
    if (element->getStringAttribute ("schemaVersion") != "1")
        return juce::Result::fail (schemaRefusal);

    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto name = "macro" + juce::String (m + 1);
        if (! element->hasAttribute (name))
            continue;
        // The fallback -1 lies outside 0 to 1, so text that is no number is refused instead of
        // passing as a default. A macro that is missing altogether keeps 0.5.
        const double position = readDouble (*element, name.toRawUTF8(), -1.0);
        if (! withinUnit (position))
            return juce::Result::fail (macroRefusal);
        parsed.macroPositions[(size_t) m] = (float) position;
        parsed.macroPositionsGiven = true;
    }

    std::vector<bool> slotTaken ((size_t) juce::jmax (0, slotCount), false);
    for (const auto* child : element->getChildIterator())
    {
        if (! child->hasTagName ("Binding"))
            return juce::Result::fail (entryRefusal);

        StoredBinding binding;
        // The fallbacks here and below are chosen to fail the checks: 0 is neither a slot nor a
        // schema, and -1 is no value, so a missing or malformed number refuses the element.
        const int slot = readInt (*child, "slot", 0);
        binding.uuid = child->getStringAttribute ("uuid");
        binding.typeId = child->getStringAttribute ("typeId");
        binding.parameter = child->getStringAttribute ("parameter");
        binding.parameterSchema = readInt (*child, "parameterSchema", 0);
        const double value = readDouble (*child, "value", -1.0);

        // The range tests stand before slotTaken because slot - 1 is a valid index only for slots
        // 1 to slotCount, and || stops at the first true test.
        if (slot < 1 || slot > slotCount || slotTaken[(size_t) (slot - 1)] || ! validText (binding.uuid)
            || ! validText (binding.typeId) || ! validText (binding.parameter) || binding.parameterSchema <= 0
            || ! withinUnit (value))
            return juce::Result::fail (bindingRefusal);

        // All four fields must match to count as the same control, so two parameters of one module
        // may have a slot each.
        for (const auto& earlier : parsed.bindings)
            if (earlier.uuid == binding.uuid && earlier.typeId == binding.typeId && earlier.parameter == binding.parameter
                && earlier.parameterSchema == binding.parameterSchema)
                return juce::Result::fail (sharedRefusal);

        slotTaken[(size_t) (slot - 1)] = true;
        binding.slot = slot - 1;
        // Both lists grow together, so values[n] belongs to bindings[n].
        parsed.bindings.push_back (binding);
        parsed.values.push_back ((float) value);
    }
    return juce::Result::ok();
}

juce::var automationDocument (const Registry& registry, const std::array<macros::MacroTable, macros::macroCount>& macroTables,
                              const DocumentContext& context)
{
    // The rack document's modules by uuid; the first module of a uuid wins.
    std::map<juce::String, juce::var> modulesByUuid;
    // A void rack document yields no array; the map stays empty, binding values then come from the
    // slots, and module targets of macros drop out.
    if (const auto* list = context.rackDocument.getProperty ("modules", {}).getArray())
        for (const auto& module : *list)
            modulesByUuid.emplace (module.getProperty ("uuid", {}).toString(), module);

    juce::Array<juce::var> bindings;
    for (int i = 0; i < registry.slotCount(); ++i)
    {
        const auto& b = registry.binding (i);
        if (b.status == statusFree)
            continue;
        const auto* slot = registry.slot (i);
        juce::var value = slot != nullptr ? slot->getValue() : 0.0f;
        // The slot's value is only the starting point. For a bound slot, a number under the
        // module's parameters replaces it; a bool, a string or a missing entry does not.
        if (b.status == statusBound)
            if (const auto found = modulesByUuid.find (b.moduleUuid); found != modulesByUuid.end())
                if (const auto entry = found->second.getProperty ("parameters", {}).getProperty (b.parameterId, {});
                    entry.isInt() || entry.isInt64() || entry.isDouble())
                    value = entry;

        // parameterId is the id the host knows the slot by, while parameter is the module's own.
        // The text is formed from the value chosen above, so the two agree.
        bindings.add (makeObject ({ { "slot", i + 1 },
                                    { "parameterId", slot != nullptr ? slot->getParameterID() : juce::String() },
                                    { "uuid", b.moduleUuid },
                                    { "typeId", b.typeId },
                                    { "parameter", b.parameterId },
                                    { "parameterSchema", b.parameterSchema },
                                    { "status", juce::String (statusName (b.status)) },
                                    { "name", registry.displayName (i).substring (0, 128) },
                                    { "value", value },
                                    { "text", valueText (registry.slotSpec (i), (float) (double) value).substring (0, 64) } }));
    }

    juce::Array<juce::var> macroBindings;
    const auto* buses = context.rackDocument.getProperty ("buses", {}).getArray();
    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto& table = macroTables[(size_t) m];
        // The array size bounds the loop too, so a larger count cannot read past the targets.
        for (int t = 0; t < table.count && (size_t) t < table.targets.size(); ++t)
        {
            const auto& target = table.targets[(size_t) t];
            if (table.bindings[(size_t) t].isBusTarget())
            {
                // An id that no bus has adds nothing, and the continue below keeps it from being
                // looked up as a module uuid.
                if (buses != nullptr)
                    for (const auto& bus : *buses)
                        if (bus.getProperty ("id", {}).toString() == target.id)
                            macroBindings.add (makeObject ({ { "busId", target.id },
                                                             { "value", bus.getProperty ("gainDb", {}) },
                                                             { "status", "bound" } }));
                continue;
            }
            const auto found = modulesByUuid.find (target.id);
            // Targets whose module is not in the rack document are left out, which is why the
            // status below can be a fixed word.
            if (found == modulesByUuid.end())
                continue;
            macroBindings.add (makeObject ({ { "uuid", target.id },
                                             { "parameter", target.parameter },
                                             { "status", "bound" },
                                             { "value", found->second.getProperty ("parameters", {}).getProperty (target.parameter, {}) },
                                             { "macro", m } }));
        }
    }

    // "used" includes inactive bindings, since boundCount counts each slot that is not free.
    return makeObject ({ { "ok", true },
                         { "schemaVersion", 1 },
                         { "capacity", registry.slotCount() },
                         { "used", registry.boundCount() },
                         { "stateRevision", context.stateRevision },
                         { "timing", "block" },
                         { "automationRevision", context.automationRevision },
                         { "bindings", bindings },
                         { "activeRequest", context.rackDocument },
                         { "macroBindings", macroBindings } });
}
} // namespace vantor::automation
