// The envelope of the page's requests: what runs before every op, the order in which ops are
// recognised, and the refusal every op shares.
#include "rack/processor/requests/HostRequests.h"

#include "state/InputGuard.h"

namespace vantor::requests
{
// Strict on type: a double such as 3.0, a bool or the text "3" is refused, even though juce::var
// would convert each to an integer.
bool isJsonInteger (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64();
}

// Bools and numeric text do not count as numbers here.
bool isJsonNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Adds readiness, latency and the state revision to each refusal, so the page also learns the
// current state from a failed request.
juce::var errorReply (ProcessorFace& face, const juce::String& message)
{
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", false);
    setJsonProperty (reply, "message", message);
    setJsonProperty (reply, "ready", face.isReady());
    setJsonProperty (reply, "latencySamples", face.latencySamples());
    setJsonProperty (reply, "stateRevision", face.stateRevision());
    return reply;
}

// For callers that hold only the processor; wraps it in a temporary face.
juce::var errorReply (PluginProcessor& processor, const juce::String& message)
{
    ProcessorFace face (processor);
    return errorReply (face, message);
}

// A request without the property passes, so the check is opt-in. Once present, it must be a
// non-negative integer equal to the current revision: at revision 7, 7 passes while 6, 7.0 and "7"
// fail.
bool passesRevisionGuard (const juce::var& request, juce::int64 stateRevision)
{
    const auto* object = request.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("stateRevision"))
        return true;
    const auto& revision = object->getProperty ("stateRevision");
    return isJsonInteger (revision) && (juce::int64) revision >= 0 && (juce::int64) revision == stateRevision;
}

namespace
{
using Handler = juce::var (*) (ProcessorFace&, const juce::var&);

// One row of the tables below. The name is matched exactly, case included.
struct Operation
{
    const char* name;
    Handler handler;
};

// These four adapt functions with other parameter lists to the Handler signature, so that the
// tables can hold plain function pointers.
juce::var automationReply (ProcessorFace& face, const juce::var&) { return face.automationDocument(); }
juce::var stateWithDocument (ProcessorFace& face, const juce::var&) { return stateReply (face, true); }
juce::var meters (ProcessorFace& face, const juce::var&) { return metersReply (face); }
juce::var macros (ProcessorFace& face, const juce::var&) { return macrosReply (face); }

/** Tested in this order; the revision guard runs between "automation-release" and "state". */
constexpr Operation beforeGuard[] {
    { "bus-level", busLevelRequest },
    { "automation", automationReply },
    { "automation-bind", automationBindRequest },
    { "automation-release", automationReleaseRequest },
};
constexpr Operation afterGuard[] {
    { "state", stateWithDocument },
    { "meters", meters },
    { "parameter-gesture", parameterGestureRequest },
    { "apply", applyRequest },
    { "document", documentRequest },
    { "macros", macros },
    { "macro-set", macroSetRequest },
    { "factory-module", factoryModuleRequest },
    { "factory-presets", factoryPresetsReply },
    { "user-library", userLibraryReply },
    { "user-library-save", userLibrarySaveRequest },
    { "module-analysis", moduleAnalysisRequest },
    { "module-scope", moduleScopeRequest },
    { "module-query", moduleQueryRequest },
    { "import-preset", importPresetRequest },
    { "load-factory-preset", loadFactoryPresetRequest },
    { "wraith-ir-library", impulseLibraryReply },
    { "wraith-ir-import", impulseImportRequest },
    { "wraith-ir-locate", impulseLocateRequest },
    { "export", exportRequest },
};

// Returns the first match, or null so that dispatch can go on to its next step. The pointer stays
// valid because both tables have static storage.
const Operation* find (std::span<const Operation> table, const juce::String& op)
{
    for (const auto& operation : table)
        if (op == operation.name)
            return &operation;
    return nullptr;
}
} // namespace

// Runs one request from check to reply under a single hold of the state lock, so handlers that
// lock again do so on the same thread.
juce::var dispatch (PluginProcessor& processor, const juce::var& request)
{
    ProcessorFace face (processor);
    std::lock_guard guard (face.stateLock());
    // A malformed request is refused before the rack and automation housekeeping below, which
    // therefore runs only for requests with a text op.
    if (request.getDynamicObject() == nullptr || ! request.getProperty ("op", {}).isString())
        return errorReply (face, invalidRequestText);

    const auto op = request.getProperty ("op", {}).toString();
    // Both steps come before the lookup, so handlers and the revision check work on state that is
    // already caught up.
    face.retireOutgoingRack();
    face.catchUpHostAutomation();

    if (const auto* operation = find (beforeGuard, op))
        return operation->handler (face, request);
    // Only these two ops are held to the revision, and the check shares the lock with the handler
    // that follows it.
    if ((op == "apply" || op == "document") && ! passesRevisionGuard (request, face.stateRevision()))
        return errorReply (face, staleRevisionText);
    if (const auto* operation = find (afterGuard, op))
        return operation->handler (face, request);
    return errorReply (face, unsupportedOperationText);
}

// Unparsable text is turned into a void value, which dispatch answers with its invalid-request
// refusal, so the caller gets JSON back in that case as well. The reply is turned into text after
// dispatch has released the lock.
juce::String dispatchText (PluginProcessor& processor, const juce::String& requestText)
{
    juce::var request;
    if (parseOutsideJson (requestText, request).failed())
        request = juce::var();
    return toStrictJson (dispatch (processor, request));
}
} // namespace vantor::requests
