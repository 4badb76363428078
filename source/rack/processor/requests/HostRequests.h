#pragma once

#include "rack/processor/requests/ProcessorFace.h"
#include "rack/processor/requests/StrictJson.h"

#include <juce_core/juce_core.h>

#include <array>
#include <utility>
#include <vector>

namespace vantor
{
class PluginProcessor;

namespace requests
{
/** The texts of the envelope. */
inline constexpr const char* invalidRequestText = "Invalid host request.";
inline constexpr const char* unsupportedOperationText = "Unsupported host operation.";
inline constexpr const char* staleRevisionText = "Host state changed. Reload the current document before applying this older edit.";

/** The texts of the library, module and IR ops. */
inline constexpr const char* factoryPresetUnavailableText = "Factory preset unavailable.";
inline constexpr const char* unknownFactoryModuleText = "Unknown module in factory preset.";
inline constexpr const char* nothingToAnalyseText = "This module has nothing to analyse, or it is not playing.";
inline constexpr const char* moduleNotRunningText = "This module is not running.";
inline constexpr const char* noQueryAnswerText = "This module does not answer that request, or it is not playing.";
inline constexpr const char* locateNeedsDigestText = "LOCATE MISSING IR needs the missing IR's SHA-256.";

/** One request from the page: under the state lock, a finished outgoing rack retired and host
    automation caught up, exactly one op runs and answers. Message thread only. */
juce::var dispatch (PluginProcessor& processor, const juce::var& request);

/** The same for raw request text: the text is screened for nesting before JUCE's parser sees it, and
    the reply comes back as strict one-line JSON. Text that is not JSON answers "Invalid host request.". */
juce::String dispatchText (PluginProcessor& processor, const juce::String& requestText);

/** {"ok": false, "message", "ready", "latencySamples", "stateRevision"}, in that order. */
juce::var errorReply (ProcessorFace& face, const juce::String& message);
juce::var errorReply (PluginProcessor& processor, const juce::String& message);

/** A 32- or 64-bit JSON integer (not a fractional number, not a numeric string). */
bool isJsonInteger (const juce::var& value) noexcept;
/** A JSON number: integer or fractional (not a boolean, not a string). */
bool isJsonNumber (const juce::var& value) noexcept;

/** The guard before "apply" and "document": without "stateRevision" a request passes; with it the
    member must be a non-negative integer equal to the processor's revision. */
bool passesRevisionGuard (const juce::var& request, juce::int64 stateRevision);

// The ops; each answers its success reply or an error reply.
juce::var stateReply (ProcessorFace& face, bool withDocument);
juce::var documentRequest (ProcessorFace& face, const juce::var& request);
juce::var applyRequest (ProcessorFace& face, const juce::var& request);
juce::var busLevelRequest (ProcessorFace& face, const juce::var& request);
juce::var parameterGestureRequest (ProcessorFace& face, const juce::var& request);
juce::var metersReply (ProcessorFace& face);

juce::var automationBindRequest (ProcessorFace& face, const juce::var& request);
juce::var automationReleaseRequest (ProcessorFace& face, const juce::var& request);
juce::var macrosReply (ProcessorFace& face);
juce::var macroSetRequest (ProcessorFace& face, const juce::var& request);

juce::var factoryModuleRequest (ProcessorFace& face, const juce::var& request);
juce::var factoryPresetsReply (ProcessorFace& face, const juce::var& request);
juce::var userLibraryReply (ProcessorFace& face, const juce::var& request);
juce::var userLibrarySaveRequest (ProcessorFace& face, const juce::var& request);
juce::var moduleAnalysisRequest (ProcessorFace& face, const juce::var& request);
juce::var moduleScopeRequest (ProcessorFace& face, const juce::var& request);
juce::var moduleQueryRequest (ProcessorFace& face, const juce::var& request);
juce::var importPresetRequest (ProcessorFace& face, const juce::var& request);
juce::var loadFactoryPresetRequest (ProcessorFace& face, const juce::var& request);
juce::var impulseLibraryReply (ProcessorFace& face, const juce::var& request);
juce::var impulseImportRequest (ProcessorFace& face, const juce::var& request);
juce::var impulseLocateRequest (ProcessorFace& face, const juce::var& request);
juce::var exportRequest (ProcessorFace& face, const juce::var& request);

/** {"ok": true, "chooser": true}: the editor opens a file dialog and answers the page itself. */
juce::var chooserReply();

/** The file name an export proposes: the request's UiState name (its first 90 characters) or
    "Vantor", with ".vantorpreset", made legal as a file name. */
juce::String exportFileName (const juce::var& rackDocument);

/** The best-matching key of 12 pitch-class weights (tonic first in the weights' order). */
struct KeyEstimate
{
    int tonic = 0;
    bool minor = false;
    double correlation = 0.0;
};
/** Pearson correlation of the weights with a key profile turned to the tonic; 0 when either is flat. */
double keyProfileCorrelation (const std::array<double, 12>& pitchClasses, const std::array<double, 12>& profile, int tonic);
/** Every tonic, major before minor; a later key wins only with a strictly greater correlation. */
KeyEstimate estimateKey (const std::array<double, 12>& pitchClasses);
/** The "module-analysis" reply for an engine's status object. */
juce::var analysisReply (const juce::var& status);

/** (parameter index, value) for each host-automation slot bound to this module, in slot order: what a
    module query must see in place of values the running engine may not have taken yet. */
std::vector<std::pair<int, float>> automatedValues (ProcessorFace& face, const juce::String& uuid);

/** The edit rack's UiState object when it holds a "modules" array, else void (null in JSON). */
juce::var currentPresetChain (ProcessorFace& face);

/** The page's copy of the request keeps, wherever it still holds the value the page last saw, the
    value that moved in the running processor since: through linked instances ("linkBase") and
    through host automation lanes and macros ("laneBase"). Modules or values that do not fit are
    left as the page sent them. */
void mergeLinkedValues (ProcessorFace& face, juce::var& workingRequest, const juce::var& linkBase);
void mergeLaneValues (ProcessorFace& face, juce::var& workingRequest, const juce::var& laneBase);
} // namespace requests
} // namespace vantor
