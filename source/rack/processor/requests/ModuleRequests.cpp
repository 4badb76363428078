// Module panels ask the running engine: its analysis (with the key it hears), its waveform capture,
// and engine-specific queries answered with the values host automation holds right now.
#include "rack/processor/requests/HostRequests.h"

#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"

#include <algorithm>
#include <cmath>

namespace vantor::requests
{
namespace
{
// Krumhansl and Kessler's probe-tone ratings, tonic first.
constexpr std::array<double, 12> majorKeyProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
// What separates the modes most plainly is the third: index 3 holds 5.38 here against 2.33 in
// major, and index 4 holds 2.60 against 4.38.
constexpr std::array<double, 12> minorKeyProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// A key counts as available only when this much voiced time, the number of pitch classes below and
// a positive correlation all come together.
constexpr double minVoicedSecondsForKey = 3.0;
constexpr int minHeardPitchClasses = 3;
// Share of the total weight a pitch class needs to count as heard: with a total of 10.0, a class
// needs at least 0.4.
constexpr double minPitchClassShare = 0.04;
constexpr double minDriftPromptCents = 5.0;
// Limit in both directions for the tuning suggestion, not for the reported drift.
constexpr double maxVoiceTuningCents = 50.0;
} // namespace

// Two passes: the first finds both means, the second the covariance and variances around them. The
// tonic must lie in 0 to 11.
double keyProfileCorrelation (const std::array<double, 12>& pitchClasses, const std::array<double, 12>& profile, int tonic)
{
    double meanX = 0.0, meanY = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        meanX += pitchClasses[i];
        // Adding 12 first keeps the unsigned subtraction from wrapping. For tonic 9, pitch class 9
        // reads profile entry 0 (12 % 12) and pitch class 0 reads entry 3.
        meanY += profile[(12 + i - (size_t) tonic) % 12];
    }
    meanX /= 12.0;
    meanY /= 12.0;
    double covariance = 0.0, varianceX = 0.0, varianceY = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        const double x = pitchClasses[i] - meanX, y = profile[(12 + i - (size_t) tonic) % 12] - meanY;
        covariance += x * y;
        varianceX += x * x;
        varianceY += y * y;
    }
    // A flat input has no variance, and the division below would be 0 / 0. This also covers
    // weights that are all zero.
    if (varianceX <= 0.0 || varianceY <= 0.0)
        return 0.0;
    return covariance / std::sqrt (varianceX * varianceY);
}

KeyEstimate estimateKey (const std::array<double, 12>& pitchClasses)
{
    KeyEstimate best;
    // Lies below -1, the lowest possible correlation, so the first candidate is accepted even when
    // it correlates badly. Weights that are all equal give 0 for every key, and tonic 0 major
    // stays the answer.
    double bestCorrelation = -2.0;
    for (int tonic = 0; tonic < 12; ++tonic)
        for (const bool minor : { false, true })
        {
            const double correlation = keyProfileCorrelation (pitchClasses, minor ? minorKeyProfile : majorKeyProfile, tonic);
            if (correlation > bestCorrelation)
            {
                bestCorrelation = correlation;
                best = { tonic, minor, correlation };
            }
        }
    return best;
}

// Turns an engine's status into the page's reply: reads the weights, estimates the key, then
// decides whether the key and the drift are worth showing. Missing numbers read as 0.
juce::var analysisReply (const juce::var& status)
{
    std::array<double, 12> weights {};
    const auto* classes = status.getProperty ("pitchClasses", {}).getArray();
    double heard = 0.0;
    for (size_t i = 0; i < weights.size(); ++i)
    {
        // A missing or short array leaves the remaining weights at 0, and entries past the twelfth
        // are ignored.
        if (classes != nullptr && (int) i < classes->size())
            weights[i] = (double) classes->getReference ((int) i);
        heard += weights[i];
    }

    const auto key = estimateKey (weights);
    const double voicedSeconds = status.getProperty ("voicedSeconds", {});
    int heardClasses = 0;
    // The test against zero is needed for silence: with a total of 0 the share threshold is 0 too,
    // and all twelve empty classes would count as heard.
    for (const double weight : weights)
        if (weight > 0.0 && weight >= minPitchClassShare * heard)
            ++heardClasses;
    const double drift = status.getProperty ("driftCents", {});

    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    if (classes != nullptr)
        setJsonProperty (reply, "pitchClasses", status.getProperty ("pitchClasses", {}));
    // "key" and "scale" are sent even when this is false, so the page has to look here before
    // trusting them.
    setJsonProperty (reply, "keyAvailable",
                     voicedSeconds >= minVoicedSecondsForKey && heardClasses >= minHeardPitchClasses && key.correlation > 0.0);
    setJsonProperty (reply, "heard", heard);
    setJsonProperty (reply, "voicedSeconds", voicedSeconds);
    setJsonProperty (reply, "voiced", (bool) status.getProperty ("voiced", {}));
    setJsonProperty (reply, "inputMidi", (double) status.getProperty ("inputMidi", {}));
    setJsonProperty (reply, "correctedMidi", (double) status.getProperty ("correctedMidi", {}));
    setJsonProperty (reply, "key", key.tonic);
    setJsonProperty (reply, "scale", key.minor ? "Minor" : "Major");
    setJsonProperty (reply, "confidence", heard > 0.0 ? key.correlation : 0.0);
    setJsonProperty (reply, "driftCents", drift);
    // The correction runs against the drift: +12 cents suggests -12, and -70 suggests +50 after
    // limiting. Subtracting from 0.0 keeps a drift of 0 from becoming -0.0.
    setJsonProperty (reply, "suggestVoiceTuning", juce::jlimit (-maxVoiceTuningCents, maxVoiceTuningCents, 0.0 - drift));
    // Either direction counts and the limit itself is included: -5.0 prompts, 4.9 does not.
    // Without a positive "weight" no drift prompts.
    setJsonProperty (reply, "driftPrompt",
                     (double) status.getProperty ("weight", {}) > 0.0 && std::abs (drift) >= minDriftPromptCents);
    return reply;
}

juce::var moduleAnalysisRequest (ProcessorFace& face, const juce::var& request)
{
    auto* live = face.liveRack();
    // A request without "restart" reads as false.
    const auto status = live != nullptr ? live->moduleStatus (request.getProperty ("uuid", {}).toString(),
                                                              (bool) request.getProperty ("restart", {}))
                                        : juce::var();
    if (status.getDynamicObject() == nullptr)
        return errorReply (face, nothingToAnalyseText);
    return analysisReply (status);
}

juce::var moduleScopeRequest (ProcessorFace& face, const juce::var& request)
{
    auto* live = face.liveRack();
    const auto capture = live != nullptr ? live->moduleScope (request.getProperty ("uuid", {}).toString(), face.runRate())
                                         : juce::var();
    if (capture.getDynamicObject() == nullptr)
        return errorReply (face, moduleNotRunningText);
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    // Copies just these five members. One the capture lacks still appears in the reply, as null.
    for (const auto* member : { "rate", "pre", "post", "waveIn", "waveOut" })
        setJsonProperty (reply, member, capture.getProperty (member, {}));
    return reply;
}

// Takes values from the edit rack and uses the registry merely to choose which ones to return. An
// unknown uuid gives an empty list.
std::vector<std::pair<int, float>> automatedValues (ProcessorFace& face, const juce::String& uuid)
{
    std::vector<std::pair<int, float>> pairs;
    const auto modules = face.editRack().moduleRefs();
    const auto module = std::find_if (modules.begin(), modules.end(), [&] (const auto& m) { return m.uuid == uuid; });
    if (module == modules.end())
        return pairs;

    // A copy, because the mono rule below is handed these values to change and the edit rack must
    // keep its own.
    auto values = module->values;
    // A mono bus plays the module with what it cannot play switched off; the query sees the same.
    if (const auto* traits = findTraits (toView (module->typeId));
        traits != nullptr && traits->monoBusRule != nullptr && face.mainChannels() == 1)
        traits->monoBusRule (values, {}, false);

    auto& registry = face.registry();
    for (int slot = 0; slot < registry.slotCount(); ++slot)
    {
        const auto& binding = registry.binding (slot);
        // The type must match as well as the uuid, since the parameter index is looked up in the
        // type's own list.
        if (binding.status != automation::statusBound || binding.moduleUuid != uuid || binding.typeId != module->typeId)
            continue;
        const int index = paramIndex (toView (module->typeId), toView (binding.parameterId));
        // A parameter the type does not know, or one past the stored values, is skipped.
        if (index >= 0 && (size_t) index < values.size())
            pairs.emplace_back (index, values[(size_t) index]);
    }
    return pairs;
}

juce::var moduleQueryRequest (ProcessorFace& face, const juce::var& request)
{
    // Has to come before automatedValues, which would otherwise collect values from before the
    // latest host moves.
    face.catchUpHostAutomation();
    const auto uuid = request.getProperty ("uuid", {}).toString();
    const auto pairs = automatedValues (face, uuid);
    auto* live = face.liveRack();
    const auto answer = live != nullptr ? live->moduleRequest (uuid, request.getProperty ("query", {}), pairs) : juce::var();

    auto* object = answer.getDynamicObject();
    if (object == nullptr)
        return errorReply (face, noQueryAnswerText);
    // The engine reports its own failure through an "error" member, whose text becomes the message
    // of a normal error reply.
    if (object->hasProperty ("error"))
        return errorReply (face, object->getProperty ("error").toString());

    // "ok" first, as in every success reply, then the engine's own members in its order.
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    // The engine's own "ok" is skipped so that it cannot overwrite the one set above.
    for (const auto& member : object->getProperties())
        if (member.name != juce::Identifier ("ok"))
            setJsonProperty (reply, member.name, member.value);
    return reply;
}
} // namespace vantor::requests
