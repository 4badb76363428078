/*
 * Converts a module's WraithIR element to an object with named fields and back. Reading is lenient
 * and fills in defaults for absent attributes. Writing is strict: it checks the number, names and
 * types of the fields first and creates the child only when all pass, so a refusal leaves the
 * module as it was. The value ranges are left to parsePayload.
 */
#include "Core/Wraith/WraithResource.h"

#include <array>
#include <cmath>

namespace vantor::irverb
{
namespace
{
constexpr const char* moduleTypeId = "wraith";
constexpr const char* irElement = "WraithIR";

/** The seven fields every resource object names, then the two a newer page may add. */
constexpr std::array<const char*, 7> requiredFields { "assetId", "sha256", "riseSync", "riseSeconds",
                                                      "space", "riseBeats", "tempoBpm" };
// The numeric fields, which reading, checking and writing all loop over. Each must also stand in
// requiredFields, or isKnownField would refuse it.
constexpr std::array<const char*, 4> timingFields { "riseSeconds", "space", "riseBeats", "tempoBpm" };

bool isKnownField (const juce::Identifier& name)
{
    for (const auto* field : requiredFields)
        if (name == juce::Identifier (field))
            return true;
    return name == juce::Identifier ("transform") || name == juce::Identifier ("anticipate");
}

bool isFiniteNumber (const juce::var& value)
{
    // Integers count too, because a whole number such as 1 in JSON arrives as an int. Booleans and
    // numeric strings do not.
    return value.isInt() || value.isInt64() || (value.isDouble() && std::isfinite ((double) value));
}

bool isTransformText (const juce::var& value)
{
    return value.isString() && (value.toString() == "stretch" || value.toString() == "varispeed");
}
} // namespace

juce::var resourceFieldsFromState (const juce::XmlElement* moduleState)
{
    if (moduleState == nullptr || moduleState->getStringAttribute ("typeId") != moduleTypeId)
        return {};
    const auto* ir = moduleState->getChildByName (irElement);
    if (ir == nullptr)
        return {};

    auto* fields = new juce::DynamicObject();
    // The var takes shared ownership at once; the raw pointer stays valid as long as result lives.
    juce::var result (fields);
    fields->setProperty ("assetId", ir->getStringAttribute ("assetId"));
    fields->setProperty ("sha256", ir->getStringAttribute ("sha256"));
    fields->setProperty ("riseSync", ir->getBoolAttribute ("riseSync", false));
    for (const auto* field : timingFields)
        fields->setProperty (field, ir->getDoubleAttribute (field, 0.0));
    // An absent transform reads as varispeed and an absent anticipate as off, the same defaults
    // parsePayload applies.
    fields->setProperty ("transform", ir->getStringAttribute ("transform", "varispeed"));
    fields->setProperty ("anticipate", ir->getBoolAttribute ("anticipate", false));
    return result;
}

juce::Result writeResourceFields (juce::XmlElement& module, const juce::var& resource)
{
    // For another module type, a void resource is a success with nothing to write.
    if (module.getStringAttribute ("typeId") != moduleTypeId)
        return resource.isVoid() ? juce::Result::ok()
                                 : juce::Result::fail ("This engine does not accept a prepared resource field");

    auto* fields = resource.getDynamicObject();
    // Anything that isn't an object counts as 0 fields and is refused below, so fields can't be
    // null after that check.
    const int count = fields != nullptr ? fields->getProperties().size() : 0;
    const bool hasOptional = fields != nullptr && (fields->hasProperty ("transform") || fields->hasProperty ("anticipate"));
    // The count alone doesn't prove that the required fields are there: six of them plus transform
    // also make seven. The missing one is caught later, since its void value fails the type
    // checks.
    if (count < 7 || count > 9 || (count > 7 && ! hasOptional))
        return juce::Result::fail ("Wraith requires seven explicit resource fields");

    if (fields->hasProperty ("transform") && ! isTransformText (fields->getProperty ("transform")))
        return juce::Result::fail ("Wraith transform must be stretch or varispeed");
    if (fields->hasProperty ("anticipate") && ! fields->getProperty ("anticipate").isBool())
        return juce::Result::fail ("Wraith anticipate (PRE-VERB) must be boolean");

    for (const auto& property : fields->getProperties())
        if (! isKnownField (property.name))
            return juce::Result::fail ("Unknown Wraith resource field");

    if (! fields->getProperty ("assetId").isString() || ! fields->getProperty ("sha256").isString()
        || ! fields->getProperty ("riseSync").isBool())
        return juce::Result::fail ("Wraith identity/hash must be strings and riseSync boolean");

    for (const auto* field : timingFields)
        if (! isFiniteNumber (fields->getProperty (field)))
            return juce::Result::fail ("Wraith timing fields must be finite numbers");

    // This appends rather than replaces, so the module must not hold a WraithIR yet; parsePayload
    // refuses any number but one.
    auto* ir = module.createNewChildElement (irElement);
    ir->setAttribute ("schemaVersion", 1);
    ir->setAttribute ("reverseMode", "reversed-ir");
    ir->setAttribute ("assetId", fields->getProperty ("assetId").toString());
    ir->setAttribute ("sha256", fields->getProperty ("sha256").toString());
    // Booleans are stored as 0 or 1, the only texts parsePayload accepts.
    ir->setAttribute ("riseSync", (bool) fields->getProperty ("riseSync") ? 1 : 0);
    for (const auto* field : timingFields)
        ir->setAttribute (field, (double) fields->getProperty (field));
    // The optional fields are written only when given, so their absence survives into the XML.
    if (fields->hasProperty ("transform"))
        ir->setAttribute ("transform", fields->getProperty ("transform").toString());
    if (fields->hasProperty ("anticipate"))
        ir->setAttribute ("anticipate", (bool) fields->getProperty ("anticipate") ? 1 : 0);
    return juce::Result::ok();
}
} // namespace vantor::irverb
