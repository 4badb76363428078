// The page reads the processor's state, stores its own document, applies an edited rack, moves bus
// faders and wraps parameter drags in host gestures.
#include "rack/processor/requests/HostRequests.h"

#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"
#include "rack/graph/Graph.h"
#include "state/InputGuard.h"

#include <cmath>

namespace vantor::requests
{
namespace
{
constexpr const char* busFaderRefusal = "Invalid bus fader edit.";
constexpr const char* gestureSessionRefusal = "The session changed during the gesture.";
constexpr const char* gesturePhaseRefusal = "Unknown parameter gesture phase.";

juce::var okReply()
{
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    return reply;
}

/** What "read as a 64-bit integer" gives for a member: a missing one reads 0. */
juce::int64 int64Member (const juce::var& request, const char* name)
{
    return (juce::int64) request.getProperty (name, {});
}

// Both sides are narrowed to float first, because the rack's values are floats while the page
// sends doubles: 0.1 as a double and 0.1f widened to a double differ, yet match here. If either
// side is not a number the answer is false, so a parameter absent from both objects does not count
// as unchanged.
bool sameAsFloats (const juce::var& a, const juce::var& b)
{
    return isJsonNumber (a) && isJsonNumber (b) && (float) (double) a == (float) (double) b;
}

/** The page still sends what it saw last (its base), so the running value takes its place. */
void adoptCurrentValue (juce::DynamicObject& parameters, const juce::var& base, const juce::String& name, int index,
                        const std::vector<float>& current)
{
    // Callers may pass an index that was not found: a negative one, one past the end of the values
    // or an empty name leaves the page's value as it is.
    if (index < 0 || (size_t) index >= current.size() || name.isEmpty())
        return;
    // With base 0.5, sent 0.5 and a running value of 0.8, the page did not touch the parameter and
    // 0.8 is written. With base 0.5 and sent 0.6 the page edited it, so 0.6 stays.
    if (sameAsFloats (parameters.getProperty (name), base.getProperty (name, {})))
        parameters.setProperty (name, (double) current[(size_t) index]);
}

// The result points into the given vector, so the vector must outlive it and stay unchanged. Case
// is ignored, the first match wins, and null means no module has this uuid.
const graph::ModuleRef* firstModuleWithUuid (const std::vector<graph::ModuleRef>& modules, const juce::String& uuid)
{
    for (const auto& module : modules)
        if (module.uuid.equalsIgnoreCase (uuid))
            return &module;
    return nullptr;
}

// A switch counts as on at exactly 1; an absent member or a value such as 0.99 is off.
bool isTrueNumber (const juce::var& value)
{
    return isJsonNumber (value) && (double) value == 1.0;
}
} // namespace

// The chain comes from the UI state text of the edit rack. Empty text, text that does not parse, a
// value that is not an object or one without a "modules" array all give a void value, which
// toStrictJson writes as null.
juce::var currentPresetChain (ProcessorFace& face)
{
    const auto text = face.editRack().uiStateJson();
    juce::var parsed;
    if (text.isEmpty() || parseOutsideJson (text, parsed).failed() || parsed.getDynamicObject() == nullptr
        || ! parsed.getProperty ("modules", {}).isArray())
        return {};
    return parsed;
}

// Common answer of the state, document and apply requests. The last two pass withDocument as
// false, since the page has just sent the document itself and needs no copy back.
juce::var stateReply (ProcessorFace& face, bool withDocument)
{
    const auto document = face.storedEditorDocument();
    auto reply = okReply();
    if (withDocument)
        setJsonProperty (reply, "document", document);
    setJsonProperty (reply, "editorZoom", face.editorZoom());
    // The stored document is fetched even when it is not sent, because it decides this member: the
    // chain is added just when no document has been stored.
    if (document.isVoid() || document.isUndefined())
        setJsonProperty (reply, "presetChain", currentPresetChain (face));
    setJsonProperty (reply, "latencySamples", face.latencySamples());
    setJsonProperty (reply, "sampleRate", face.sampleRate());
    setJsonProperty (reply, "ready", face.isReady());
    setJsonProperty (reply, "globalBypass", face.globalBypass());
    setJsonProperty (reply, "forcedBypass", face.forcedBypass());
    setJsonProperty (reply, "message", face.statusText());
    setJsonProperty (reply, "activeRequest", face.nativeRequest());
    setJsonProperty (reply, "stateRevision", face.stateRevision());
    setJsonProperty (reply, "automationRevision", face.automationRevision());
    return reply;
}

// An absent "document" member is handed on as a void value, so storeEditorDocument decides what
// that means. A refusal becomes an error reply with its message; success answers with the state,
// without echoing the document.
juce::var documentRequest (ProcessorFace& face, const juce::var& request)
{
    if (auto stored = face.storeEditorDocument (request.getProperty ("document", {})); stored.failed())
        return errorReply (face, stored.getErrorMessage());
    return stateReply (face, false);
}

// Linked modules can change in the running rack after the page took its snapshot. For each module
// in a link, parameters the page left at their base value take the running value, so applying the
// request does not undo those changes. The edits go straight into the objects that working holds.
void mergeLinkedValues (ProcessorFace& face, juce::var& working, const juce::var& linkBase)
{
    const auto scope = face.linkScope();
    const auto baseModules = linkBase.getProperty ("modules", {});
    // Copies of a var share the same array, so this pointer stays valid after the temporary is
    // gone, as long as working keeps its "modules" member.
    const auto* modules = working.getProperty ("modules", {}).getArray();
    // The base and the request must both carry the link scope the processor has now. A snapshot
    // from another scope says nothing about the present links, so then nothing is merged.
    if (linkBase.getDynamicObject() == nullptr || linkBase.getProperty ("scope", {}).toString() != scope
        || working.getProperty ("linkScope", {}).toString() != scope || baseModules.getDynamicObject() == nullptr
        || modules == nullptr)
        return;

    const auto editModules = face.editRack().moduleRefs();
    for (const auto& module : *modules)
    {
        // The base is keyed by lower-case uuid, so the text is lowered before the lookup. The uuid
        // check comes before the Identifier is built, as JUCE does not allow an empty one.
        const auto uuid = module.getProperty ("uuid", {}).toString().toLowerCase();
        if (! graph::isUuidText (uuid))
            continue;
        const auto base = baseModules.getProperty (juce::Identifier (uuid), {});
        const auto parameters = module.getProperty ("parameters", {});
        auto* values = parameters.getDynamicObject();
        const auto typeId = module.getProperty ("typeId", {});
        // A module whose type differs from the one in the base is left out, since equal parameter
        // names could mean different things in another type.
        if (values == nullptr || base.getProperty ("parameters", {}).getDynamicObject() == nullptr
            || base.getProperty ("typeId", {}) != typeId)
            continue;
        const auto baseParameters = base.getProperty ("parameters", {});

        for (int m = 0; m < face.linkMembershipCount(); ++m)
        {
            const auto& membership = face.linkMembership (m);
            // The membership stores a position in the rack. It is checked against the list's size,
            // then uuid and type are compared, so values are never taken from another module that
            // now stands at that position.
            if (! membership.moduleUuid.equalsIgnoreCase (uuid) || membership.moduleIndex < 0
                || (size_t) membership.moduleIndex >= editModules.size())
                continue;
            const auto& current = editModules[(size_t) membership.moduleIndex];
            if (! current.uuid.equalsIgnoreCase (uuid) || current.typeId != typeId.toString())
                continue;

            // A "key" membership needs just key-link at 1 in the request. Any other needs
            // group-enable at 1 and one group number in request, base and running rack. With base
            // 2 and sent 3 the page is moving the module to another group, so the old group's
            // values must not overwrite its own.
            bool qualifies = false;
            if (membership.parameterIds[0] == "key")
                qualifies = isTrueNumber (values->getProperty ("key-link"));
            else
            {
                const auto group = values->getProperty ("group");
                const int groupIndex = paramIndex (toView (current.typeId), "group");
                qualifies = isTrueNumber (values->getProperty ("group-enable")) && isJsonNumber (group)
                         && sameAsFloats (group, base.getProperty ("group", {})) && groupIndex >= 0
                         && (size_t) groupIndex < current.values.size()
                         && current.values[(size_t) groupIndex] == (float) (double) group;
            }
            if (! qualifies)
                continue;

            // parameterIds and parameterIndexes run in parallel: entry k of one names the
            // parameter whose position is entry k of the other. key-set has an index of its own
            // and is handled after them. The first membership that qualifies ends the search for
            // this module.
            for (size_t k = 0; k < membership.parameterIds.size(); ++k)
                adoptCurrentValue (*values, baseParameters, membership.parameterIds[k], membership.parameterIndexes[k],
                                   current.values);
            adoptCurrentValue (*values, baseParameters, "key-set", membership.keySetIndex, current.values);
            break;
        }
    }
}

// Same rule as mergeLinkedValues, for parameters moved by host automation slots or macros. Here
// the base maps a uuid directly to its parameter values, with no "parameters" or "typeId" level
// between, so the type is compared with the edit rack instead.
void mergeLaneValues (ProcessorFace& face, juce::var& working, const juce::var& laneBase)
{
    const auto* modules = working.getProperty ("modules", {}).getArray();
    if (laneBase.getDynamicObject() == nullptr || modules == nullptr)
        return;

    // Must run before moduleRefs() is read: whatever the catch-up changes in the rack would be
    // absent from a list taken earlier, and the merge would then write old values.
    face.catchUpHostAutomation();
    const auto editModules = face.editRack().moduleRefs();
    auto& registry = face.registry();
    const auto& macroState = face.macroState();

    for (const auto& module : *modules)
    {
        const auto uuid = module.getProperty ("uuid", {}).toString().toLowerCase();
        // JUCE does not allow an empty Identifier and the uuid is checked just below, so an empty
        // uuid is looked up as "-".
        const auto base = laneBase.getProperty (juce::Identifier (uuid.isNotEmpty() ? uuid : juce::String ("-")), {});
        auto* values = module.getProperty ("parameters", {}).getDynamicObject();
        if (! graph::isUuidText (uuid) || base.getDynamicObject() == nullptr || values == nullptr)
            continue;
        const auto* current = firstModuleWithUuid (editModules, uuid);
        if (current == nullptr || current->typeId != module.getProperty ("typeId", {}).toString())
            continue;

        // The index is resolved from the module's type on each call; adoptCurrentValue ignores one
        // below zero.
        const auto adopt = [&] (const juce::String& parameterId) {
            adoptCurrentValue (*values, base, parameterId, paramIndex (toView (current->typeId), toView (parameterId)),
                               current->values);
        };
        // Only bound slots count, and the binding must name this uuid with the type the module has
        // now.
        for (int slot = 0; slot < registry.slotCount(); ++slot)
        {
            const auto& binding = registry.binding (slot);
            if (binding.status == automation::statusBound && binding.moduleUuid.equalsIgnoreCase (uuid)
                && binding.typeId == current->typeId)
                adopt (binding.parameterId);
        }
        // Targets whose parameter is "gainDb" are passed over. A parameter reached by both a slot
        // and a macro does no harm: after the first adoption it either differs from the base and
        // is left alone, or gets the same number again.
        for (const auto& table : macroState.tables)
            for (const auto& target : table.targets)
                if (target.id.equalsIgnoreCase (uuid) && target.parameter != "gainDb")
                    adopt (target.parameter);
    }
}

juce::var applyRequest (ProcessorFace& face, const juce::var& request)
{
    // A deep copy is needed because a plain var copy shares its objects, and the merges would then
    // write into the incoming request. Both merges come before applyNativeRequest, which has to
    // receive the final values.
    auto working = request.getProperty ("request", {}).clone();
    mergeLinkedValues (face, working, request.getProperty ("linkBase", {}));
    mergeLaneValues (face, working, request.getProperty ("laneBase", {}));
    if (auto applied = face.applyNativeRequest (working, request.getProperty ("document", {})); applied.failed())
        return errorReply (face, applied.getErrorMessage());
    return stateReply (face, false);
}

// Moves a bus fader without applying the whole rack. A fader move for an unknown bus, or while the
// processor is not ready or has no live rack, is not an error: the reply is ok with "active"
// false.
juce::var busLevelRequest (ProcessorFace& face, const juce::var& request)
{
    const auto gain = request.getProperty ("gainDb", {});
    const bool gainTyped = gain.isDouble() || gain.isInt();
    const double db = gainTyped ? (double) gain : 0.0;
    // The revision must match, so a fader move meant for an earlier state is refused. Both ends of
    // the range are accepted: -60 and 6 pass, 6.5 does not. isfinite is needed because NaN
    // compares false with both limits and would slip through.
    if (int64Member (request, "stateRevision") != face.stateRevision() || ! gainTyped || ! std::isfinite (db)
        || db < -60.0 || db > 6.0)
        return errorReply (face, busFaderRefusal);

    const auto busId = request.getProperty ("id", {}).toString();
    const int index = face.editRack().graphCopy().busIndex (busId);
    bool active = false;
    if (face.isReady() && index >= 0 && face.liveRack() != nullptr)
    {
        // The live rack takes the bus by index, the edit rack by id. Setting just the first would
        // leave the level stored in the edit rack behind.
        face.liveRack()->setBusGain (index, (float) db);
        face.editRack().setBusLevelDb (busId, (float) db);
        active = true;
    }
    auto reply = okReply();
    setJsonProperty (reply, "active", active);
    return reply;
}

// A drag arrives as "begin" and later "end". A parameter without a host slot still gets an ok
// reply, with no gesture opened. A request from another state revision is refused, as its
// parameter may no longer be the one the page meant.
juce::var parameterGestureRequest (ProcessorFace& face, const juce::var& request)
{
    if (int64Member (request, "stateRevision") != face.stateRevision())
        return errorReply (face, gestureSessionRefusal);

    const auto uuid = request.getProperty ("uuid", {}).toString();
    const auto parameterId = request.getProperty ("parameter", {}).toString();
    const int slot = face.findSlotForParameter (uuid, parameterId);
    const auto phase = request.getProperty ("phase", {});

    if (phase.isString() && phase.toString() == "begin")
    {
        // Any gesture still open is closed first, even if this parameter has no slot, so a lost
        // "end" cannot leave two open together.
        face.endActiveGesture();
        if (slot >= 0 && face.registry().binding (slot).status == automation::statusBound)
            face.beginSlotGesture (slot);
    }
    else if (phase.isString() && phase.toString() == "end")
    {
        // An "end" for a slot that is not the active one is answered with ok and changes nothing,
        // so a late one cannot close a newer gesture.
        if (slot >= 0 && slot == face.activeGesture())
        {
            // The final value is optional and is applied before the gesture closes, so that the
            // change still falls inside it.
            if (const auto value = request.getProperty ("value", {}); isJsonNumber (value))
                face.applyEditorParameter (uuid, parameterId, (float) (double) value);
            face.endActiveGesture();
        }
    }
    else
        return errorReply (face, gesturePhaseRefusal);
    return okReply();
}
} // namespace vantor::requests
