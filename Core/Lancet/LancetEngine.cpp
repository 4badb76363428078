// One equaliser signal path and the pair of engines that crossfade when a change cannot be taken in place.
#include "Core/Lancet/LancetEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vantor::eq
{
namespace
{
// Twenty milliseconds in samples: 960 at 48 kHz. The minimum of 1 keeps the divisions by this
// length defined.
int rampLength (double rate) noexcept { return std::max (1, (int) std::ceil (0.02 * rate)); }

// Two channels must be separate buffers, because processing is in place and a shared buffer would
// be processed twice. With one channel, channels[1] is not read. Zero samples are accepted.
bool layoutAccepted (float* const* channels, int channelCount, int expected, int numSamples) noexcept
{
    return channelCount == expected && numSamples >= 0 && channels != nullptr && channels[0] != nullptr
           && (channelCount == 1 || (channels[1] != nullptr && channels[1] != channels[0]));
}

// A gain of 20 dB at 200 percent would be 40 dB and is held at 30, the same limit that a band's
// own gain has.
double scaledGain (double gainDb, double gainScalePercent) noexcept
{
    return std::clamp (gainDb * gainScalePercent / 100.0, -30.0, 30.0);
}

Band scaledBand (Band band, double gainScalePercent) noexcept
{
    if (isGainScaledShape (band.shape))
        band.gainDb = scaledGain (band.gainDb, gainScalePercent);
    return band;
}

// Keeps a NaN or an infinity from entering the delay line and filter states, where it could
// persist.
float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

// ---- Engine -------------------------------------------------------------------------------------

bool Engine::prepare (double rate, int channels, const Config& newConfig)
{
    // The refusals down to the latency plan come before any member is written, so a bad
    // configuration, rate or channel count leaves the engine as it was.
    if (! newConfig.isValid (channels))
        return false;
    // The band stage is prepared below with no new configuration; newConfig reaches it only
    // through reconfigure at the end. What it still holds must therefore suit the new channel
    // count too.
    if (! std::isfinite (rate) || rate < 44100.0 || rate > 192000.0 || (channels != 1 && channels != 2)
        || ! bandStage.configuration().isValid (channels))
        return false;
    sampleRate = rate;
    numChannels = channels;
    // Planned first, because the latent stages, the dry delay's length and refreshShare all depend
    // on it.
    plan = planLatency (newConfig, rate);
    config = newConfig;
    shareStale = true; // until the stages have taken newConfig

    bandStage.prepare (rate, channels);
    outputStage.prepare (rate, channels);
    if (! latentStages.prepare (rate, channels, plan))
        return false;

    // One slot more than the latency: delayDry writes a slot and reads the next, which is the
    // oldest. With no latency the single slot returns the sample just written.
    for (auto& ring : dryDelay)
        ring.assign ((size_t) plan.totalLatency + 1, 0.0f);
    dryWrite = 0;
    smoothingLength = rampLength (rate);
    clearListenFilter();
    listenBand = -1;
    // Starts at its end value, so an engine prepared in bypass does not fade into it. Without
    // latency this mix stays 0 and the output stage handles the bypass.
    bypassMix = newConfig.bypassed && plan.totalLatency > 0 ? 1.0 : 0.0;
    prepared = true;
    return reconfigure (newConfig, true);
}

// The scaled configuration and the band stage's share of it (the scaled bands but those the latent stages
// run), again for the given bands only: the others' records and the global fields they read are unchanged.
void Engine::refreshShare (const Config& next, BandSet bands) noexcept
{
    // The global fields go first, since runsSpectral reads the phase mode and resolution from
    // scaledConfig in the loop below.
    copyGlobals (scaledConfig, next);
    copyGlobals (bandShare, next);
    // With latency the band stage is not told of the bypass: it keeps running, and mixBypass fades
    // to the delayed dry signal instead.
    bandShare.bypassed = plan.totalLatency == 0 ? next.bypassed : false;
    const bool linear = plan.phaseMode == PhaseMode::linearPhase;
    for (BandSet rest = bands; rest != 0; rest &= rest - 1)
    {
        const auto b = (size_t) std::countr_zero (rest);
        auto& band = scaledConfig.bands[b];
        band = next.bands[b];
        // Gain scaling acts on the gain shapes before anything is designed.
        if (isGainScaledShape (band.shape))
            band.gainDb = scaledGain (band.gainDb, next.gainScalePercent);
        // In linear phase the enabled bands all go to the latent stages, provided the plan has a
        // transform size; in the other modes runsSpectral decides for each band.
        spectralBands[b] = linear ? (band.enabled && plan.stftSize > 0) : runsSpectral (band, scaledConfig);
        // Starts as a copy of the scaled band. Switching it off below keeps a band from being
        // applied by both the band stage and the latent stages.
        bandShare.bands[b] = band;
        // The latent stages take their bands from the band stage only once they can run them.
        if (latentStages.carriesBands() && (linear || spectralBands[b]))
            bandShare.bands[b].enabled = false;
    }
}

// Must run after reconfigure's comparisons, which need the old configuration; that is why each
// successful exit there ends with it.
void Engine::takeConfiguration (const Config& next, BandSet mayDiffer) noexcept
{
    copyGlobals (config, next);
    for (BandSet rest = mayDiffer; rest != 0; rest &= rest - 1)
        config.bands[(size_t) std::countr_zero (rest)] = next.bands[(size_t) std::countr_zero (rest)];
}

// Hands the change to the stages in order: band stage, latent stages, listen filter, then output
// gains. The running configuration is replaced only on success, so after a refusal by the band
// stage config still describes the old setting.
bool Engine::reconfigure (const Config& next, bool force, BandSet mayDiffer) noexcept
{
    if (force)
        mayDiffer = allBands;
    // Only the bands in mayDiffer can differ from what the stages run now, unless a global field the
    // scaling or the band stage's share reads changed.
    const bool sameShare = ! force && ! shareStale && next.gainScalePercent == config.gainScalePercent
                           && next.resolution == config.resolution && next.phaseMode == config.phaseMode;
    // Moving one band's frequency refreshes one record. A new gain scale changes the scaled gain
    // of many bands, and a new resolution can move bands between stages, so those refresh every
    // record.
    const BandSet shareBands = sameShare ? mayDiffer : allBands;
    refreshShare (next, shareBands);
    const bool linear = plan.phaseMode == PhaseMode::linearPhase;
    // After a refusal the share no longer matches what the band stage runs. The flag makes the
    // next call refresh all the bands and not trust mayDiffer.
    shareStale = ! bandStage.reconfigure (bandShare, force || (linear && latentStages.carriesBands()), shareBands);
    if (shareStale)
        return false;
    const auto& scaled = scaledConfig;
    latentStages.configure (scaled, spectralBands, force);
    if (force)
    {
        latentStages.reset();
        // A forced change skips the fade and puts the bypass mix straight at its end value.
        bypassMix = scaled.bypassed && plan.totalLatency > 0 ? 1.0 : 0.0;
    }
    updateListenBand (next, force);

    // Without auto gain, a change to the bands alone cannot move the output gains, so they are
    // left as they are. With auto gain on, the measurement below has to be repeated.
    if (! force && sameOutput (next, config) && next.gainScalePercent == config.gainScalePercent && ! next.autoGain)
    {
        takeConfiguration (next, mayDiffer);
        return true;
    }

    bool changed = next.gainScalePercent != config.gainScalePercent;
    for (size_t b = 0; b < bandCount && ! changed; ++b)
        changed = inSet (mayDiffer, b) && ! sameBand (next.bands[b], config.bands[b]);
    // Band changes reach the output only after the latency, so a gain change that goes with them
    // is delayed by the same number of samples. The value -1 means that no band or scale change
    // asks for a delay, while 0 is a real delay of no samples.
    const int rampDelay = changed ? plan.totalLatency : -1;

    // The old targets must be read before setOutput and updateGains, or the comparisons below
    // would find no difference.
    const double oldCommon = outputStage.commonTargetGain();
    const auto oldChannels = outputStage.channelTargets();
    // Auto gain is measured on the scaled bands, the gains that are actually heard.
    outputStage.setOutput (next, next.autoGain ? measureAutoGainDb (scaled, sampleRate, numChannels) : 0.0);
    outputStage.updateGains();

    if (! force && ! (scaled.bypassed && plan.totalLatency == 0))
    {
        if (rampDelay >= 0 && outputStage.commonTargetGain() != oldCommon)
        {
            outputStage.startDelayedRamp (rampDelay);
            takeConfiguration (next, mayDiffer);
            return true;
        }
        // If the channel targets are unchanged too, the output stage is left alone and whatever
        // ramp it is running goes on.
        if (outputStage.channelTargets() == oldChannels)
        {
            takeConfiguration (next, mayDiffer);
            return true;
        }
    }

    // Reached by forced changes, by a bypass without latency, and by changed channel targets that
    // the delayed ramp above did not cover.
    outputStage.stopRamp();
    if (force)
    {
        if (scaled.bypassed && plan.totalLatency == 0)
            outputStage.startBypassedAtUnity();
        else
        {
            outputStage.settleCharacter (next.character);
            outputStage.snapGains();
        }
    }
    takeConfiguration (next, mayDiffer);
    return true;
}

// Changes a running engine without a second one. False means it was not applied: the engine is not
// prepared, the setting is invalid or needs another latency plan, a transition is still running,
// or the band stage refused.
bool Engine::applyInPlace (const Config& next, bool force, BandSet mayDiffer) noexcept
{
    // The bands outside mayDiffer equal the running configuration's, which is valid.
    if (! prepared || ! next.isValid (numChannels, mayDiffer) || ! (planLatency (next, sampleRate) == plan))
        return false;
    if (! force && isTransitionPending())
        return false;
    // Comes after the checks above, so even an unchanged setting gives false while a transition is
    // pending, unless forced.
    if (sameConfig (next, config, mayDiffer))
        return true;
    return reconfigure (next, force, mayDiffer);
}

// Compares two settings by the kinds of change they mix. One kind alone can be taken in place;
// changes that would reach the output by different paths or at different times call for the second
// engine.
bool Engine::needsCrossfade (const EnginePair& pair, const Config& previous, const Config& next) noexcept
{
    const auto& activePlan = pair.active().latencyPlan();
    const bool activeSpectral = activePlan.stftSize > 0;
    int changedBands = 0;
    bool plainTouched = false, spectralTouched = false;
    for (size_t b = 0; b < bandCount; ++b)
    {
        const auto& before = previous.bands[b];
        const auto& after = next.bands[b];
        // A band that is off in both settings makes no difference, whatever its other fields say.
        // An unchanged enabled band still counts when the gain scale moved, even for shapes the
        // scale does not act on.
        if ((! before.enabled && ! after.enabled)
            || (before.enabled && sameBand (before, after) && previous.gainScalePercent == next.gainScalePercent))
            continue;
        ++changedBands;
        // Both versions are looked at, so a band that moves from the plain to the spectral path
        // touches both and forces a crossfade by itself.
        for (const Band* version : { &before, &after })
        {
            if (! version->enabled)
                continue;
            const bool spectralVersion = activePlan.phaseMode == PhaseMode::linearPhase
                                         || (version->dynamic && isGainScaledShape (version->shape) && version->spectral
                                             && activePlan.resolution <= 2);
            (spectralVersion ? spectralTouched : plainTouched) = true;
        }
    }
    // Auto gain on either side counts as an output change, because any band change then moves the
    // output gain as well.
    const bool outputChanged = previous.character != next.character || previous.autoGain != next.autoGain
                               || previous.midSidePan != next.midSidePan || previous.invert != next.invert
                               || previous.outputLevelDb != next.outputLevelDb
                               || previous.outputPanPercent != next.outputPanPercent || previous.soloBand != next.soloBand
                               || previous.bypassed != next.bypassed || previous.autoGain || next.autoGain;
    if (activeSpectral)
    {
        if (plainTouched && spectralTouched)
            return true;
        return (plainTouched || spectralTouched) && outputChanged;
    }
    // With auto gain on and no spectral stage, moving one bell gives false, while moving two at
    // once gives true.
    return changedBands > 1 && outputChanged;
}

// Gets the idle engine ready on the audio thread, starting from silence with the new setting. An
// engine whose plan has a FIR length is refused here, as is a setting that needs another latency
// plan.
bool Engine::primeForCrossfade (const Config& next, int newListenBand, int spectralHopCounter) noexcept
{
    if (! prepared || ! next.isValid (numChannels) || ! (planLatency (next, sampleRate) == plan) || plan.firLength > 0)
        return false;
    clearDryDelay();
    clearListenFilter();
    listenBand = newListenBand;
    outputStage.prepare (sampleRate, numChannels);
    // With an equal setting the forced reconfiguration is skipped; only the listen filter and the
    // bypass mix are put at their end values.
    if (sameConfig (next, config))
    {
        updateListenBand (next, true);
        bypassMix = next.bypassed && plan.totalLatency > 0 ? 1.0 : 0.0;
    }
    else
    {
        // On the audio thread: the spectral tables are built over the calls before the first frame.
        latentStages.sliceNextSpectralBuilds (true);
        const bool taken = reconfigure (next, true);
        // Switched off before the result is tested, so a refusal does not leave slicing on for
        // later builds.
        latentStages.sliceNextSpectralBuilds (false);
        if (! taken)
            return false;
    }
    // After the forced reconfiguration, which resets the stages: the frames' hop phase survives.
    latentStages.prime (spectralHopCounter);
    bandStage.reset();
    return true;
}

void Engine::updateListenBand (const Config& c, bool force) noexcept
{
    // A requested listen band takes priority over the soloed one. Without a request, -1 falls back
    // to the solo setting.
    const int index = listenBand >= 0 ? listenBand : c.soloBand;
    listenActive = index >= 0 && index < kBandCount && c.bands[(size_t) index].enabled;
    if (listenActive)
    {
        const Band copy = scaledBand (c.bands[(size_t) index], c.gainScalePercent);
        // The filter is designed again only if the band's scaled record changed or no filter
        // exists. Its states are cleared with it, since they belong to the old coefficients. When
        // listening ends, the filter and record are kept, as mixListen still needs them for the
        // fade out.
        if (! sameBand (copy, listenBandRecord) || listenFilter.sectionCount == 0)
        {
            listenFilter = designListenFilter (copy, sampleRate);
            listenStates = {};
            listenBandRecord = copy;
        }
    }
    if (force)
        listenMix = listenActive && ! c.bypassed ? 1.0 : 0.0;
}

// Works on the running configuration and is not forced, so the listen mix ramps to its new state
// during the next chunks. Passing -1 withdraws the request.
void Engine::requestListenBand (int band) noexcept
{
    if (band == listenBand || band < -1 || band >= kBandCount)
        return;
    listenBand = band;
    updateListenBand (config, false);
}

void Engine::clearDryDelay() noexcept
{
    for (auto& ring : dryDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryWrite = 0;
}

void Engine::clearListenFilter() noexcept
{
    listenFilter = {};
    listenStates = {};
}

double Engine::runListen (int channel, double x) noexcept
{
    auto& states = listenStates[(size_t) channel];
    for (int i = 0; i < listenFilter.sectionCount; ++i)
    {
        const auto& s = listenFilter.sections[(size_t) i];
        auto& st = states[(size_t) i];
        // Direct form with a leading denominator coefficient of 1: st[0] and st[1] are the last
        // two inputs, st[2] and st[3] the last two outputs.
        double y = s.b0 * x + s.b1 * st[0] + s.b2 * st[1] - s.a1 * st[2] - s.a2 * st[3];
        // A bad result is zeroed before it is stored, or the feedback would repeat it without end.
        // Tiny values go to zero too, before the decaying tail reaches slow subnormal numbers.
        if (! std::isfinite (y) || std::fabs (y) <= 1.0e-300)
            y = 0.0;
        // The older slots must be written first, or both would end up with the newest value.
        st[1] = st[0];
        st[0] = x;
        st[3] = st[2];
        st[2] = y;
        x = y;
    }
    return x;
}

// The dry stage: the chunk's input made finite and written to the dry delay, whose output (the dry signal
// in step with the latent stages) goes to dryChunk.
[[gnu::always_inline]] inline void Engine::delayDry (float* const* chunk, int channelCount, int count, int ringLength) noexcept
{
    int write = dryWrite;
    for (int n = 0; n < count; ++n)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            const float x = finiteOrZero (chunk[c][n]);
            chunk[c][n] = x;
            dryDelay[(size_t) c][(size_t) write] = x;
            // With a latency of 3 the ring has 4 slots: writing slot 0 and reading slot 1 gives
            // the sample written 3 steps earlier.
            dryChunk[(size_t) c][(size_t) n] = dryDelay[(size_t) c][(size_t) ((write + 1) % ringLength)];
        }
        write = (write + 1) % ringLength;
    }
    dryWrite = write;
}

// The listen stage: the listened band's filter on the dry signal, at its placement, ramped in over the
// processed chunk (and out again once listening ends). Out of line: most chunks have no listening.
[[gnu::noinline]] void Engine::mixListen (float* const* chunk, int channelCount, int count, double step) noexcept
{
    const bool listenOn = listenActive && ! config.bypassed;
    // Runs on after listening ends until the mix is back at 0, so the fade out completes.
    if (! (listenOn || listenMix > 0.0))
        return;
    const double target = listenOn ? 1.0 : 0.0;
    const int placement = listenBandRecord.placement;
    for (int n = 0; n < count; ++n)
    {
        // The clamp lands exactly on the target, and the exact 0 is what lets process return to
        // its short path.
        listenMix = target > listenMix ? std::min (target, listenMix + step) : std::max (target, listenMix - step);
        // Both channels are filtered even if the placement then drops one, which keeps both states
        // current. As the filter is linear and the same on both sides, taking the mid or side part
        // afterwards gives the same result as before it.
        double l = runListen (0, dryChunk[0][(size_t) n]);
        double r = channelCount == 2 ? runListen (1, dryChunk[1][(size_t) n]) : 0.0;
        if (channelCount == 2)
        {
            if (placement == Placement::left)
                r = 0.0;
            else if (placement == Placement::right)
                l = 0.0;
            else if (placement == Placement::mid)
                l = r = (l + r) / 2.0;
            else if (placement == Placement::side)
            {
                // Inputs of 1.0 and 0.5 have the side part 0.25, heard as 0.25 on the left and
                // -0.25 on the right.
                const double s = (l - r) / 2.0;
                l = s;
                r = -s;
            }
        }
        chunk[0][n] = (float) (chunk[0][n] + (l - chunk[0][n]) * listenMix);
        if (channelCount == 2)
            chunk[1][n] = (float) (chunk[1][n] + (r - chunk[1][n]) * listenMix);
    }
}

// The bypass stage: with latency, a ramp to the delayed dry signal; finite output only. Out of line: on
// its own its loop keeps its values in registers (fewer instructions than inlined into the chunk loop).
[[gnu::noinline]] void Engine::mixBypass (float* const* chunk, int channelCount, int count, double step) noexcept
{
    const double bypassTarget = config.bypassed && plan.totalLatency > 0 ? 1.0 : 0.0;
    for (int n = 0; n < count; ++n)
    {
        bypassMix = bypassTarget > bypassMix ? std::min (bypassTarget, bypassMix + step) : std::max (bypassTarget, bypassMix - step);
        for (int c = 0; c < channelCount; ++c)
        {
            const float dry = dryChunk[(size_t) c][(size_t) n];
            float y = chunk[c][n];
            // At full bypass the delayed input is copied unchanged, with no rounding and without
            // depending on the processed value.
            if (bypassMix >= 1.0)
                y = dry;
            else if (bypassMix > 0.0)
                y = (float) (y + (dry - y) * bypassMix);
            chunk[c][n] = finiteOrZero (y);
        }
    }
}

bool Engine::process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept
{
    if (! prepared || ! layoutAccepted (channels, channelCount, numChannels, numSamples))
        return false;
    if (numSamples == 0)
        return true;

    // The short path needs no latency and no listening, including no fade out. Leaving the dry
    // delay unwritten here loses nothing, as a ring of one slot holds no history.
    if (plan.totalLatency == 0 && listenMix == 0.0 && ! listenActive)
    {
        if (! bandStage.process (channels, channelCount, numSamples, key, keyChannels))
            return false;
        outputStage.process (channels, numSamples, config.bypassed);
        return true;
    }
    return processChunks (channels, channelCount, numSamples, key, keyChannels);
}

// With latency or a band listened to: chunk by chunk, the dry delay beside the stages, then the listen and
// bypass mixes. Out of line, so the zero-latency path above keeps to a few registers.
[[gnu::noinline]] bool Engine::processChunks (float* const* channels, int channelCount, int numSamples, const float* const* key,
                                              int keyChannels) noexcept
{
    const int ringLength = plan.totalLatency + 1;
    // The mix change per sample: at 48 kHz 1/960, so a full fade takes 20 ms however the host
    // divides its blocks.
    const double step = 1.0 / smoothingLength;
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int count = std::min (chunkSize, numSamples - start);
        float* chunk[2] = { channels[0] + start, channelCount == 2 ? channels[1] + start : nullptr };
        const float* keyChunk[2] = { nullptr, nullptr };
        // A key without a first channel counts as no key at all; a missing second channel is
        // passed on as null.
        if (key != nullptr && keyChannels > 0 && key[0] != nullptr)
        {
            keyChunk[0] = key[0] + start;
            keyChunk[1] = keyChannels > 1 && key[1] != nullptr ? key[1] + start : nullptr;
        }

        // Must come before the stages, which overwrite the chunk in place.
        delayDry (chunk, channelCount, count, ringLength);
        if (! bandStage.process (chunk, channelCount, count, keyChunk[0] != nullptr ? keyChunk : nullptr, keyChunk[0] != nullptr ? keyChannels : 0))
            return false;
        latentStages.process (chunk, count, keyChunk[0] != nullptr ? keyChunk : nullptr, keyChunk[0] != nullptr ? keyChannels : 0);
        // The output stage is told of a bypass only without latency; otherwise mixBypass below
        // does the fade.
        outputStage.process (chunk, count, plan.totalLatency == 0 && config.bypassed);
        if (listenActive || listenMix > 0.0) // a cheap test first; the stage itself decides
            mixListen (chunk, channelCount, count, step);
        // Comes last, so that a full bypass replaces whatever the earlier stages and the listen
        // mix produced.
        mixBypass (chunk, channelCount, count, step);
    }
    return true;
}

double Engine::gainReductionDb() const noexcept
{
    return std::max (bandStage.active().largestReductionDb(), latentStages.reductionDb());
}

bool Engine::isTransitionPending() const noexcept
{
    return bandStage.isCrossfading() || latentStages.isBusy();
}

// Estimates the gain that offsets the bands' average effect: it averages the magnitude of the
// combined response over 64 frequencies and returns the negative of that average in dB. It takes a
// configuration whose gains are already scaled; dynamic gain is left out, as the designs use an
// extra gain of 0.
double measureAutoGainDb (const Config& d, double sampleRate, int numChannels) noexcept
{
    AnalysisOnlyScope analysisOnly;
    std::array<BandFilter, bandCount> designs {};
    for (size_t b = 0; b < bandCount; ++b)
        if (d.bands[b].enabled)
            designs[b] = designBand (d.bands[b], sampleRate, 0.0, false);

    double sum = 0.0;
    for (int i = 0; i < 64; ++i)
    {
        // The centres of 64 equal logarithmic steps between 40 Hz and 16 kHz, from about 42 Hz to
        // about 15.3 kHz.
        const double hz = 40.0 * std::pow (400.0, (i + 0.5) / 64.0);
        // The 2 x 2 channel matrix {LL, LR; RL, RR} of all bands, band 0 acting first.
        Complex ll = 1.0, lr = 0.0, rl = 0.0, rr = 1.0;
        for (size_t b = 0; b < bandCount; ++b)
        {
            if (! d.bands[b].enabled || designs[b].sectionCount == 0)
                continue;
            const Complex h = analogResponseAt (designs[b], hz);
            // On one channel the placement has no meaning, so the band acts on the whole signal.
            const int where = numChannels == 1 ? Placement::stereo : d.bands[b].placement;
            Complex m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
            switch (where)
            {
                case Placement::stereo: m00 = m11 = h; break;
                case Placement::left: m00 = h; break;
                case Placement::right: m11 = h; break;
                // With h = 2 the entries are 1.5 and 0.5: equal channels (1, 1) become (2, 2),
                // while opposite ones (1, -1) stay as they are. The side case swaps the sign of
                // the off-diagonal entries and does the reverse.
                case Placement::mid: m00 = m11 = (h + 1.0) * 0.5; m01 = m10 = (h - 1.0) * 0.5; break;
                case Placement::side: m00 = m11 = (1.0 + h) * 0.5; m01 = m10 = (1.0 - h) * 0.5; break;
                default: break;
            }
            // Matrix products depend on order, and this band's matrix goes on the left because it
            // acts after the earlier bands. The four results need temporaries, as each old entry
            // is used twice.
            const Complex nll = m00 * ll + m01 * rl, nlr = m00 * lr + m01 * rr;
            const Complex nrl = m10 * ll + m11 * rl, nrr = m10 * lr + m11 * rr;
            ll = nll;
            lr = nlr;
            rl = nrl;
            rr = nrr;
        }
        // The left output when both channels carry the same signal.
        const double m = std::abs (ll + lr);
        if (std::isfinite (m))
            sum += m;
    }
    // An average magnitude of 2 gives about -6 dB. If no point gave a usable magnitude, the gain
    // stays at 0 dB. Points that are not finite add nothing to the sum but still count in the 64.
    return sum > 0.0 ? -20.0 * std::log10 (sum / 64.0) : 0.0;
}

// ---- Pair ---------------------------------------------------------------------------------------

void EnginePair::resetSecond (std::unique_ptr<Engine> second) noexcept
{
    // The old second engine is destroyed here. The first engine becomes the active one and any
    // crossfade ends, so no state refers to the replaced engine.
    engineB = std::move (second);
    bIsActive = false;
    crossfadePosition = -1;
}

void EnginePair::reset (double rate) noexcept
{
    bIsActive = false;
    crossfadePosition = -1;
    listenRequest = -1;
    crossfadeLength = rampLength (rate);
}

bool EnginePair::process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept
{
    if (crossfadePosition < 0 || engineB == nullptr)
        return active().process (channels, channelCount, numSamples, key, keyChannels);
    // Checked here as well as in the engines, because the input is copied below before either
    // engine sees it.
    if ((channelCount != 1 && channelCount != 2) || channels == nullptr || channels[0] == nullptr
        || (channelCount == 2 && (channels[1] == nullptr || channels[1] == channels[0])) || numSamples < 0)
        return false;
    if (numSamples == 0)
        return true;

    Engine& outgoing = active();
    Engine& incoming = *idle();
    // The fade waits until the incoming engine's latency has filled, and one fade length longer
    // when a transform is in use. With a latency of 2048 and a length of 960, it then starts at
    // sample 3008 and ends at 3968.
    const int start = outgoing.latencySamples() + (outgoing.latencyPlan().stftSize > 0 ? crossfadeLength : 0);
    const int end = start + crossfadeLength;
    int done = 0;
    while (done < numSamples && crossfadePosition >= 0)
    {
        // Stopping at the end of the fade makes the engines change roles exactly on a chunk
        // boundary.
        const int count = std::min ({ Engine::chunkSize, end - crossfadePosition, numSamples - done });
        float* real[2] = { channels[0] + done, channelCount == 2 ? channels[1] + done : nullptr };
        float* copy[2] = { scratch[0].data(), scratch[1].data() };
        const float* keyPart[2] = { nullptr, nullptr };
        const bool keyed = key != nullptr && keyChannels > 0 && key[0] != nullptr;
        if (keyed)
        {
            keyPart[0] = key[0] + done;
            keyPart[1] = keyChannels > 1 && key[1] != nullptr ? key[1] + done : nullptr;
        }
        // The incoming engine needs the untouched input, so it is copied before the outgoing
        // engine overwrites the buffer.
        for (int c = 0; c < channelCount; ++c)
            std::copy (real[c], real[c] + count, copy[c]);
        if (! outgoing.process (real, channelCount, count, keyed ? keyPart : nullptr, keyed ? keyChannels : 0)
            || ! incoming.process (copy, channelCount, count, keyed ? keyPart : nullptr, keyed ? keyChannels : 0))
            return false;
        for (int i = 0; i < count; ++i)
        {
            const int k = crossfadePosition + i;
            if (k < start)
                continue;
            // Runs from 1 / length on the first faded sample to exactly 1 on the last, so the
            // following samples, taken from the incoming engine alone, join without a step.
            const float x = (float) (k - start + 1) / (float) crossfadeLength;
            for (int c = 0; c < channelCount; ++c)
                real[c][i] = copy[c][i] * x + real[c][i] * (1.0f - x);
        }
        crossfadePosition += count;
        done += count;
        if (crossfadePosition >= end)
        {
            crossfadePosition = -1;
            // The incoming engine is now the active one; the outgoing one becomes idle and is no
            // longer run.
            bIsActive = ! bIsActive;
        }
    }
    // The fade ended inside this block, so only the newly active engine processes the remaining
    // samples, with the key moved on by the same amount.
    if (done < numSamples)
    {
        float* rest[2] = { channels[0] + done, channelCount == 2 ? channels[1] + done : nullptr };
        const float* keyRest[2] = { nullptr, nullptr };
        const bool keyed = key != nullptr && keyChannels > 0 && key[0] != nullptr;
        if (keyed)
        {
            keyRest[0] = key[0] + done;
            keyRest[1] = keyChannels > 1 && key[1] != nullptr ? key[1] + done : nullptr;
        }
        return active().process (rest, channelCount, numSamples - done, keyed ? keyRest : nullptr, keyed ? keyChannels : 0);
    }
    return true;
}
} // namespace vantor::eq
