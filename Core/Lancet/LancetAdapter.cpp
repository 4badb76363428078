// The equaliser's rack module: change decisions between its two engines, meters and the analyser taps.
#include "Core/Lancet/LancetAdapter.h"

#include "Core/Lancet/LancetTraits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantor
{
namespace
{
const juce::String refusal { "Invalid Lancet EQ configuration" };

/** Bit for bit: a value that differs only in its sign of zero counts as a change and is then taken as the
    same configuration; a NaN never matches a stored set, as only valid sets are stored. */
bool sameValues (std::span<const float> a, const std::vector<float>& b) noexcept
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

bool normalisedRange (std::span<const float> values) noexcept
{
    // The negated test also turns down NaN, for which both comparisons are false; v < 0 || v > 1
    // would let it through.
    for (const float v : values)
        if (! (v >= 0.0f && v <= 1.0f))
            return false;
    return true;
}

float blockPeak (float* const* channels, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    // The argument order of std::max keeps the running peak when a sample is NaN, so such a sample
    // is skipped. With no samples the result is 0.
    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numSamples; ++n)
            peak = std::max (peak, std::fabs (channels[c][n]));
    return peak;
}

bool needsSecondEngine (const eq::LatencyPlan& plan) noexcept
{
    // A character delay calls for the second engine only when there is no FIR: with stftSize 0, a
    // delay of 64 gives true at firLength 0 and false at firLength 512.
    return plan.stftSize > 0 || (plan.characterDelay > 0 && plan.firLength == 0);
}
} // namespace

LancetEngineAdapter::LancetEngineAdapter() : requests (analyser)
{
    // Both vectors get their full size here, so the copies made later from process neither
    // allocate nor write past the end; prepare and process check the incoming size first.
    appliedValues.assign (eq::parameterCount, 0.0f);
    pendingValues.assign (eq::parameterCount, 0.0f);
}

juce::Result LancetEngineAdapter::prepare (double rate, int, int numChannels, std::span<const float> values, bool bypassed)
{
    // Everything is checked before an engine is touched, so a refusal keeps the running preparation.
    if (values.size() != eq::parameterCount || ! std::isfinite (rate) || rate < 44100.0 || rate > 192000.0
        || (numChannels != 1 && numChannels != 2) || ! normalisedRange (values))
        return juce::Result::fail (refusal);
    const auto config = eq::configFromParameters (values, bypassed);
    if (! config.isValid (numChannels))
        return juce::Result::fail (refusal);

    // Until this preparation has succeeded, the engines' configuration is not known to be the applied one.
    changedSinceApplied = eq::allBands;
    pair.resetSecond (nullptr);
    if (! pair.engineA.prepare (rate, numChannels, config))
        return juce::Result::fail (refusal);
    // The latency plan is read from engine A after its prepare, so this decision cannot move ahead
    // of it. The second engine joins the pair only once its own prepare has succeeded.
    if (needsSecondEngine (pair.engineA.latencyPlan()))
    {
        auto second = std::make_unique<eq::Engine>();
        if (! second->prepare (rate, numChannels, config))
            return juce::Result::fail (refusal);
        pair.resetSecond (std::move (second));
    }
    pair.reset (rate);

    // The converter, the applied values and the changed bands must describe the same set from here
    // on, as process compares against the one and converts only differences for the other.
    converted.reset (values, bypassed, numChannels);
    changedSinceApplied = 0;
    std::copy (values.begin(), values.end(), appliedValues.begin());
    appliedBypass = bypassed;
    hasPending = false;
    preparedChannels = numChannels;
    sampleRate = rate;
    analyser.prepare (rate);
    requests.prepare (rate);
    lastMeters = {};
    return juce::Result::ok();
}

// Call only once an engine has accepted the values: clearing the changed bands declares the
// running configuration equal to them.
void LancetEngineAdapter::recordApplied (std::span<const float> values, bool bypassed) noexcept
{
    std::copy (values.begin(), values.end(), appliedValues.begin());
    appliedBypass = bypassed;
    hasPending = false;
    changedSinceApplied = 0;
}

// Remembers a set the engine turned down. The changed bands are left standing, so the next attempt
// still covers them.
void LancetEngineAdapter::recordPending (std::span<const float> values, bool bypassed) noexcept
{
    std::copy (values.begin(), values.end(), pendingValues.begin());
    pendingBypass = bypassed;
    hasPending = true;
}

// Moves the engines to a new configuration, by a crossfade to the idle engine where one is needed
// and in place otherwise. process calls it only while no crossfade or transition is under way, so
// the idle engine is free to be primed.
void LancetEngineAdapter::takeChange (std::span<const float> values, bool bypassed, const eq::Config& config) noexcept
{
    auto& running = pair.active();
    if (pair.hasSecond() && eq::Engine::needsCrossfade (pair, running.configuration(), config))
    {
        const auto& latent = running.latent();
        const int hop = latent.spectralHop();
        // Half a hop past the running engine's counter, wrapped: hop 256 and counter 200 give (128
        // + 200) % 256 = 72. A hop of 0 is caught first, as the remainder would be undefined.
        const int offset = hop > 0 ? (hop / 2 + latent.spectralHopCounter()) % hop : 0;
        // The crossfade starts only after priming succeeds; otherwise the running engine plays on
        // with its old configuration.
        if (pair.idle()->primeForCrossfade (config, pair.listenRequest, offset))
        {
            pair.startCrossfade();
            recordApplied (values, bypassed);
        }
        else
        {
            recordPending (values, bypassed);
        }
        return;
    }
    // The running engine's configuration is the applied values' one: only the bands changed since may differ.
    if (running.applyInPlace (config, false, changedSinceApplied))
        recordApplied (values, bypassed);
    else
        recordPending (values, bypassed);
}

bool LancetEngineAdapter::process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed)
{
    if (values.size() != eq::parameterCount || ! pair.engineA.isPrepared() || numChannels != preparedChannels
        || numSamples < 0 || channels == nullptr || channels[0] == nullptr
        || (numChannels == 2 && (channels[1] == nullptr || channels[1] == channels[0])))
        return false;

    const int listen = requests.listenBand();
    pair.listenRequest = listen;
    if (listen >= -1 && listen < eq::kBandCount)
    {
        // Band indices and -1 are passed on. During a crossfade both engines contribute to the
        // output, so the idle one has to follow as well.
        pair.active().requestListenBand (listen);
        if (pair.isCrossfading())
            pair.idle()->requestListenBand (listen);
    }

    if (bypassed != appliedBypass || ! sameValues (values, appliedValues))
    {
        // A vector the module cannot run is refused whole, audio untouched. Only what changed since the
        // last values seen is converted and checked again.
        if (! converted.take (values, bypassed, changedSinceApplied))
            return false;
        // A set the engine has already turned down is not offered again block after block; a
        // different value or bypass state makes it a new attempt.
        const bool refusedBefore = hasPending && bypassed == pendingBypass && sameValues (values, pendingValues);
        if (! refusedBefore)
        {
            if (! converted.isValid())
                return false;
            // A change that arrives during a crossfade or transition is neither applied nor
            // recorded. It still differs from appliedValues, so the next block comes back here,
            // and only the latest values are taken when the engines are free.
            if (! pair.isCrossfading() && ! pair.active().isTransitionPending())
                takeChange (values, bypassed, converted.configuration());
        }
    }

    ModuleMeters m {};
    // The input peak and the pre tap must be taken before pair.process, which writes its output
    // over the same channels.
    m.inputPeak = blockPeak (channels, numChannels, numSamples);
    if (numSamples > 0)
    {
        analyser.push (eq::Tap::pre, channels, numChannels, numSamples);
        analyser.push (eq::Tap::external, keyToAnalyser ? keyPointers.data() : nullptr, keyToAnalyser ? keyChannels : 0, numSamples);
    }
    // The key goes to the engines whenever one is present, even if setSidechain was told it is
    // inactive; that flag only decides what the analyser gets.
    if (! pair.process (channels, numChannels, numSamples, keyChannels > 0 ? keyPointers.data() : nullptr, keyChannels))
        return false;
    if (numSamples > 0)
        analyser.push (eq::Tap::post, channels, numChannels, numSamples);

    m.outputPeak = blockPeak (channels, numChannels, numSamples);
    // While two engines overlap the meter shows the larger reduction: 3 dB and 5 dB read as 5 dB.
    double reduction = pair.active().gainReductionDb();
    if (pair.isCrossfading() && pair.idle() != nullptr)
        reduction = std::max (reduction, pair.idle()->gainReductionDb());
    m.gainReductionDb = (float) reduction;
    lastMeters = m;
    return true;
}

void LancetEngineAdapter::setSidechain (const float* const* keys, int numChannels, bool active)
{
    // Only the pointers are kept, not the samples, so the key buffers must stay valid through the
    // process calls that use them. Channels beyond the second are ignored, and an absent key
    // clears both pointers.
    const bool present = keys != nullptr && numChannels > 0 && keys[0] != nullptr;
    keyPointers = { present ? keys[0] : nullptr, present && numChannels > 1 ? keys[1] : nullptr };
    keyChannels = present ? std::min (numChannels, 2) : 0;
    keyToAnalyser = active && present;
}

juce::var LancetEngineAdapter::handleRequest (const juce::var& query, std::span<const float> values)
{
    return requests.handle (query, values);
}

std::unique_ptr<ModuleEngine> createLancetAdapter (const ModuleTraits&, const juce::XmlElement*)
{
    return std::make_unique<LancetEngineAdapter>();
}
} // namespace vantor
