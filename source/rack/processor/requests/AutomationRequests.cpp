// The page binds module parameters to host-automation slots, releases slots, reads the macros and
// moves one. Binding and releasing keep what was done before a failing entry.
#include "rack/processor/requests/HostRequests.h"

#include "framework/ModuleQueries.h"
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"

#include <cmath>

namespace vantor::requests
{
namespace
{
/** The most ids one bind takes. The refusal names 512 all the same: pages match that text. */
constexpr int maxBindIds = 640;
constexpr const char* bindRefusal = "automation-bind needs a module UUID and 1 to 512 parameter IDs.";
constexpr const char* moduleRefusal = "Module UUID not found or its engine is unavailable.";
/** The refusal names 1024 whatever the product's slot count. */
constexpr const char* releaseRefusal = "automation-release needs 1 to 1024 slot numbers.";
constexpr const char* slotRefusal = "Unknown or free automation slot.";
constexpr const char* macroRefusal = "Invalid macro index or value outside 0 to 1.";
} // namespace

// Checks the module, all IDs and the number of free slots before the first bind, so a refusal on
// those grounds changes nothing. Only a failing bindParameter call can stop the work halfway.
juce::var automationBindRequest (ProcessorFace& face, const juce::var& request)
{
    const auto uuidValue = request.getProperty ("uuid", {});
    const auto* ids = request.getProperty ("parameters", {}).getArray();
    if (! uuidValue.isString() || ids == nullptr || ids->isEmpty() || ids->size() > maxBindIds)
        return errorReply (face, bindRefusal);

    const auto uuid = uuidValue.toString();
    juce::String typeId;
    bool found = false;
    for (const auto& module : face.editRack().moduleRefs())
        if (module.uuid == uuid)
        {
            typeId = module.typeId;
            found = true;
            break;
        }
    // The type found here also decides which parameter IDs are valid below, so the module has to
    // be resolved first.
    if (! found || ! hasIntegratedEngine (toView (typeId)))
        return errorReply (face, moduleRefusal);

    int needed = 0;
    for (const auto& id : *ids)
    {
        if (! id.isString() || automation::parameterIndex (toView (typeId), toView (id.toString())) < 0)
            return errorReply (face, "Unknown parameter ID for " + typeId + ".");
        // Parameters that already have a slot need no new one, so repeating an earlier bind can
        // succeed even with no slot free.
        if (face.findSlotForParameter (uuid, id.toString()) < 0)
            ++needed;
    }
    auto& registry = face.registry();
    // With 3 slots free and 4 unbound parameters the request is refused as a whole, rather than
    // binding the first three.
    const int free = registry.slotCount() - registry.boundCount();
    if (free < needed)
        return errorReply (face, "Not enough free host automation slots (" + juce::String (free) + " free, "
                                     + juce::String (needed) + " needed). Release unused or inactive slots first.");

    for (const auto& id : *ids)
        if (auto bound = face.bindParameter (uuid, id.toString()); bound.failed())
            return errorReply (face, bound.getErrorMessage());
    return face.automationDocument();
}

// Works in two passes: the first refuses the whole list if an entry is not a bound slot, the
// second releases the entries one by one. Slot numbers in the request start at 1, registry indices
// at 0.
juce::var automationReleaseRequest (ProcessorFace& face, const juce::var& request)
{
    auto& registry = face.registry();
    const auto* slots = request.getProperty ("slots", {}).getArray();
    if (slots == nullptr || slots->isEmpty() || slots->size() > registry.slotCount())
        return errorReply (face, releaseRefusal);

    for (const auto& entry : *slots)
    {
        // Anything but an integer becomes 0, which the range test refuses.
        const auto number = isJsonInteger (entry) ? (juce::int64) entry : 0;
        // The range is tested on the 64-bit value before it is narrowed: 4294967297 would
        // otherwise turn into 1. Testing it first also keeps the registry lookup from seeing an
        // index out of range.
        if (number <= 0 || number > registry.slotCount()
            || registry.binding ((int) number - 1).status == automation::statusFree)
            return errorReply (face, slotRefusal);
    }

    for (const auto& entry : *slots)
    {
        // Taken afresh for each entry. dispatch already holds this lock while a handler runs, so
        // the mutex must allow the same thread to lock it again.
        std::lock_guard guard (face.stateLock());
        const int index = (int) (juce::int64) entry - 1;
        // The first pass cannot settle this: a list such as 3, 3 passes it, yet slot 3 may be free
        // by the time the second entry is reached.
        if (registry.binding (index).status == automation::statusFree)
            return errorReply (face, face.reportResult (juce::Result::fail (slotRefusal)).getErrorMessage());
        registry.clearLiveTarget (index);
        // A gesture still open on this slot is ended while the slot is bound; after the release it
        // would belong to a slot with no parameter.
        if (face.activeGesture() == index)
            face.endActiveGesture();
        face.releaseSlot (index);
        face.parameterInfoChanged();
        face.noteAutomationChanged();
    }
    return face.automationDocument();
}

// Lists each macro with its value and targets. Host automation is caught up first, under the lock,
// so that the reply is built after pending host changes have been taken in. macroSetRequest
// answers with this list too.
juce::var macrosReply (ProcessorFace& face)
{
    std::lock_guard guard (face.stateLock());
    face.catchUpHostAutomation();
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    juce::Array<juce::var> list;
    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto& table = face.macroState().tables[(size_t) m];
        auto macro = newJsonObject();
        setJsonProperty (macro, "index", m);
        setJsonProperty (macro, "name", face.macro (m).macroName());
        setJsonProperty (macro, "value", face.macro (m).getValue());
        setJsonProperty (macro, "bindings", table.count);
        juce::Array<juce::var> targets;
        for (const auto& target : table.targets)
        {
            auto object = newJsonObject();
            setJsonProperty (object, "uuid", target.id);
            setJsonProperty (object, "parameter", target.parameter);
            targets.add (object);
        }
        setJsonProperty (macro, "targets", targets);
        list.add (macro);
    }
    setJsonProperty (reply, "macros", list);
    // Reported once for the whole macro state, not per macro.
    setJsonProperty (reply, "skipped", face.macroState().dropped);
    return reply;
}

juce::var macroSetRequest (ProcessorFace& face, const juce::var& request)
{
    const auto index = request.getProperty ("index", {});
    const double value = request.getProperty ("value", {});
    // The index must be a plain int, so a missing one is refused too. NaN compares false against
    // both bounds, which is why finiteness is tested separately.
    if (! index.isInt() || (int) index < 0 || (int) index >= macros::macroCount || ! std::isfinite (value) || value < 0.0
        || value > 1.0)
        return errorReply (face, macroRefusal);

    auto& macro = face.macro ((int) index);
    // A single-module product keeps its macros away from the host: nobody to tell.
    if (macro.getParameterIndex() >= 0)
    {
        // The begin and end calls bracket the change so that the host sees one complete gesture
        // and can record it as a single touch.
        macro.beginChangeGesture();
        macro.setValueNotifyingHost ((float) value);
        macro.endChangeGesture();
    }
    else
        macro.setValue ((float) value);
    // The reply carries all macros, so the page can refresh its whole view from one answer.
    return macrosReply (face);
}
} // namespace vantor::requests
