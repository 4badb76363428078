/*
 * Connects the impulse-response engine to the rack: it loads the impulse named by the saved
 * payload, turns normalised values into runtime units and reports peaks and display curves. create
 * keeps the payload's parse result, and prepare returns it if parsing failed. prepare must succeed
 * before process, since it records the channel count and the values last handed over. process
 * rebuilds the runtime values only when a parameter, the bypass or the tempo has changed; setTempo
 * merely flags the change.
 */
#include "Core/Wraith/WraithAdapter.h"

#include "Shared/DisplayReply.h"
#include "framework/ImpulseFolders.h"
#include "framework/ParamIndex.h"

#include <cmath>

namespace vantor::irverb
{
namespace
{
constexpr size_t parameterCount = (size_t) Param::count;

// Picks the nearest choice with both ends included: 0.6 over 5 steps is round (2.4), so index 2.
int roundedIndex (float value, int steps) noexcept
{
    return juce::jlimit (0, steps - 1, (int) std::round ((double) value * (steps - 1)));
}

/** The synced predelay as the tempo asks for it, or a negative value when sync is off. */
double wantedSyncedPredelay (std::span<const float> p, double bpm) noexcept
{
    if (p[(size_t) Param::predelaySync] <= 0.5f)
        return -1.0;
    return tempoSyncedMs (roundedIndex (p[(size_t) Param::predelayDivision], numTempoDivisions), sanitiseBpm (bpm));
}
} // namespace

// One wrong count, NaN or value outside 0..1 refuses the whole list. toRuntime indexes by Param
// without checks of its own, so callers have to pass this test first.
bool isValidParameterList (std::span<const float> values) noexcept
{
    if (values.size() != parameterCount)
        return false;
    for (const float v : values)
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            return false;
    return true;
}

RuntimeParameters toRuntime (std::span<const float> p, bool bypassed, double bpm) noexcept
{
    constexpr int pitches[] = { -12, -7, 0, 7, 12 };
    auto at = [&] (Param id) { return p[(size_t) id]; };
    RuntimeParameters r;
    r.mix = at (Param::mix);
    r.reverseBalance = at (Param::reverseBalance);
    const double synced = wantedSyncedPredelay (p, bpm);
    // Sync overrides the manual control, and both end at 500 ms: a synced 750 ms is cut to 500,
    // while a manual 0.25 gives 125 ms. The negative value tells sync off from a real time.
    r.predelayMs = synced >= 0.0 ? (float) std::min (500.0, synced) : 500.0f * at (Param::predelayMs);
    // Equal steps of the control are equal frequency ratios, from 200 Hz to 20 kHz, with 0.5 at 2
    // kHz. The wraith tone below works alike from 1 to 16 kHz, with 0.5 at 4 kHz.
    r.toneHz = (float) (200.0 * std::pow (100.0, (double) at (Param::toneHz)));
    r.width = 2.0f * at (Param::width);
    r.wraith = at (Param::wraith);
    r.wraithPitch = pitches[roundedIndex (at (Param::wraithPitch), 5)];
    r.wraithTime = 200.0f * at (Param::wraithTime);
    r.wraithDrift = 50.0f * at (Param::wraithDrift);
    r.wraithTone = (float) (1000.0 * std::pow (16.0, (double) at (Param::wraithTone)));
    r.wraithVerb = at (Param::wraithVerb);
    r.duck = at (Param::duck);
    r.wraithWidth = at (Param::wraithWidth);
    r.bypassed = bypassed;
    return r;
}

// Reports a synced predelay that toRuntime has to cut: 750 ms wanted yields a notice holding 750
// and 500. A list of the wrong size yields none.
std::vector<TempoTiming> parameterNotices (std::span<const float> values, double bpm)
{
    std::vector<TempoTiming> notices;
    if (values.size() != parameterCount)
        return notices;
    const double wanted = wantedSyncedPredelay (values, bpm);
    if (wanted > 500.0)
        notices.push_back ({ "predelayDivision", wanted, 500.0 });
    return notices;
}
} // namespace vantor::irverb

namespace vantor
{
// A refused payload still gives an adapter; the failure is stored and comes out when prepare is
// called.
std::unique_ptr<ModuleEngine> WraithEngineAdapter::create (const juce::XmlElement* moduleState, const juce::File& impulseFolderOverride)
{
    std::unique_ptr<WraithEngineAdapter> adapter (new WraithEngineAdapter());
    adapter->payloadResult = irverb::parsePayload (moduleState, adapter->payload);
    adapter->irFolder = irverb::impulseFolder (impulseFolderOverride);
    return adapter;
}

juce::Result WraithEngineAdapter::prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed)
{
    if (payloadResult.failed())
        return payloadResult;
    if (! irverb::isValidParameterList (values))
        return juce::Result::fail ("Invalid Wraith configuration");

    // A user hash takes precedence over the factory impulse. The file is found by its full hash,
    // the eight characters being for messages only, and a missing file fails rather than falling
    // back to another impulse.
    if (payload.userSha256.isNotEmpty())
    {
        const auto shortId = payload.userSha256.substring (0, 8);
        const auto file = impulseFolders().libraryFolder().getChildFile (payload.userSha256 + ".wav");
        if (! file.existsAsFile())
            return juce::Result::fail ("Wraith user IR " + shortId
                                       + " is missing from the IR library: use LOCATE MISSING IR (no substitute was loaded).");
        const auto loaded = engine.loadImpulse (file, irverb::userAssetId, payload.userSha256);
        if (loaded.failed())
            return juce::Result::fail ("Wraith user IR " + shortId + ": " + loaded.getErrorMessage());
    }
    else
    {
        const auto* row = payload.factoryImpulse;
        if (row == nullptr) // the parser accepted no identity: only a refused payload leaves none
            return juce::Result::fail ("Wraith saved IR identity/hash is missing, unknown or mismatched; no substitute was loaded.");
        const auto loaded = engine.loadImpulse (irFolder.getChildFile (row->fileName), row->assetId, row->sha256);
        if (loaded.failed())
            return juce::Result::fail (juce::String (row->assetId) + ": " + loaded.getErrorMessage());
    }

    irverb::TransformSettings transform;
    transform.riseSeconds = payload.riseSeconds;
    transform.space = payload.space;
    transform.riseSync = payload.riseSync;
    transform.riseBeats = payload.riseBeats;
    // A synced rise follows the host tempo as it stands now, otherwise the one saved in the
    // payload. process does not set the transform, so a later tempo change reaches the predelay
    // there but not the rise.
    transform.tempoBpm = payload.riseSync ? hostBpm() : payload.tempoBpm;
    transform.stretch = payload.stretch;
    transform.anticipate = payload.anticipate;
    const auto transformed = engine.setTransform (transform);
    if (transformed.failed())
        return transformed;

    engine.setRuntime (irverb::toRuntime (values, bypassed, hostBpm()));
    const auto prepared = engine.prepare (sampleRate, maxBlockSize, numChannels);
    if (prepared.failed())
        return prepared;

    // Recorded only once the engine has accepted everything, as the baseline that process compares
    // with. The validity check above has already fixed how many values are copied.
    std::copy (values.begin(), values.end(), handedValues.begin());
    handedBypass = bypassed;
    preparedChannels = numChannels;
    meterBlock = {};
    return juce::Result::ok();
}

bool WraithEngineAdapter::process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed)
{
    if (numChannels != preparedChannels || numSamples < 0 || channels == nullptr || ! irverb::isValidParameterList (values))
        return false;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return false;

    // Tempo counts as a change of its own because the synced predelay depends on it even when no
    // parameter moves.
    if (bypassed != handedBypass || tempoChanged || ! std::equal (values.begin(), values.end(), handedValues.begin()))
    {
        tempoChanged = false;
        engine.setRuntime (irverb::toRuntime (values, bypassed, hostBpm()));
        std::copy (values.begin(), values.end(), handedValues.begin());
        handedBypass = bypassed;
    }

    // Measures the buffer as it stands. The engine works in place, so the call before it gives the
    // input peak and the call after it the output peak. Non-finite samples are skipped, or a
    // single infinity would become the peak.
    auto peakOf = [&] {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                if (std::isfinite (channels[c][i]))
                    peak = std::max (peak, std::abs (channels[c][i]));
        return peak;
    };
    meterBlock = {};
    meterBlock.inputPeak = peakOf();
    if (! engine.process (channels, numChannels, numSamples))
        return false;
    meterBlock.outputPeak = peakOf();
    return true;
}

void WraithEngineAdapter::setTempo (double bpm, bool)
{
    const double tempo = sanitiseBpm (bpm);
    // Comparing the sanitised tempo means that repeating the same value on every block causes no
    // rebuild.
    if (tempo != hostTempo)
    {
        hostTempo = tempo;
        tempoChanged = true;
    }
}

juce::var WraithEngineAdapter::handleRequest (const juce::var& query, std::span<const float>)
{
    if (! dsp::isDisplayRequest (query))
        return {};
    const auto& view = engine.overview();
    auto pointsOf = [] (const irverb::OverviewPoints& points) {
        juce::Array<juce::var> list;
        for (const float p : points)
            list.add ((double) p);
        return list;
    };
    auto* reply = new juce::DynamicObject();
    // The var takes a counted reference at once, so it owns the object while the properties are
    // added and no manual delete is needed.
    juce::var result (reply);
    reply->setProperty ("forward", pointsOf (view.forward));
    reply->setProperty ("reverse", pointsOf (view.reverse));
    reply->setProperty ("forwardFrames", view.forwardFrames);
    reply->setProperty ("reverseFrames", view.reverseFrames);
    reply->setProperty ("latency", view.latency);
    return result;
}
} // namespace vantor
