#include "Core/Ferrox/FerroxEngine.h"

#include "Shared/Dynamics.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vantor::tape
{
namespace
{
void setDone (dsp::LinearRamp& ramp) noexcept { ramp.reset (1.0f); }

/** The running set, states and all, into the other: in pieces of 2 KB, which the library copies with vector
    moves, where the whole 8.6 KB would take its string move, counted byte by byte by the instruction counts. */
void copySet (CoefficientSet& to, const CoefficientSet& from) noexcept
{
    static_assert (std::is_trivially_copyable_v<CoefficientSet>);
    constexpr size_t piece = 2048;
    auto* out = reinterpret_cast<std::byte*> (&to);
    const auto* in = reinterpret_cast<const std::byte*> (&from);
    for (size_t offset = 0; offset < sizeof (CoefficientSet); offset += piece)
        std::memcpy (out + offset, in + offset, std::min (piece, sizeof (CoefficientSet) - offset));
}
} // namespace

void Engine::prepareState()
{
    // The shared tables exist before any audio runs; two engines preparing at once build them once.
    (void) curveTables();
    (void) halfbandTaps15();
    (void) halfbandTaps31();

    const int length = (int) std::max (1L, roundHalfAway (0.03 * coreRate));
    for (auto* ramp : { &inputGain, &outputGain, &humGain, &tapePath, &noiseOn, &crossfade })
    {
        ramp->setLength (length);
        ramp->reset (1.0f);
    }
    hiss.prepare (coreRate);
    hiss.restart();
    hum.phase = 0.0;

    pairing = Pairing::off;
    sets[0].design (defaultSettings(), coreRate);
    activeSet = 0;
    pendingDesign = false;
    applyingWithSnap = true;
    modelRests = false;
    quietSamples = 0;
}

void Engine::updateCoefficients (const Settings& next)
{
    if (! next.sameModelAs (settings))
    {
        modelRests = false; // a stage the new design runs may hold states
        if (applyingWithSnap)
        {
            leavePair();
            sets[(size_t) activeSet].design (next, coreRate);
            setDone (crossfade);
            pendingDesign = false;
        }
        else
        {
            // Designed at the next working-rate frame with no crossfade running; a later change replaces it.
            pendingSettings = next;
            pendingDesign = true;
        }
    }
    updateControls (next);
}

void Engine::updateControls (const Settings& s)
{
    inputGain.retarget (dsp::dbToGainF (s.inputDb));
    outputGain.retarget (dsp::dbToGainF (s.outputDb));
    humGain.retarget (dsp::dbToGainF (s.humDb));
    noiseOn.retarget (s.noise ? 1.0f : 0.0f);
    tapePath.retarget (s.path == sync || s.path == repro ? 1.0f : 0.0f);
    hum.setFrequency (s.humFrequency == 1, coreRate);
    hiss.setLevel (s.tape, standardIndex (s.speed, s.emphasis), s.cal, s.hissDb, coreRate);
    retargetBypass (s.bypass || s.path == thru);
}

void Engine::snapSmoothing()
{
    leavePair();
    if (pendingDesign)
    {
        sets[(size_t) activeSet].design (pendingSettings, coreRate);
        pendingDesign = false;
    }
    setDone (crossfade);
    for (auto* ramp : { &inputGain, &outputGain, &humGain, &tapePath, &noiseOn })
        ramp->snap();
}

void Engine::resetState()
{
    leavePair();
    for (auto& set : sets)
        set.reset();
    hiss.clearFilters();
    modelRests = false;
    quietSamples = 0;
}

void Engine::leavePair() noexcept
{
    if (pairing == Pairing::paired)
        pair.store (sets[(size_t) activeSet], sets[(size_t) (1 - activeSet)]);
    pairing = Pairing::off;
}

void Engine::startPendingDesign() noexcept
{
    leavePair();
    const int other = 1 - activeSet;
    copySet (sets[(size_t) other], sets[(size_t) activeSet]); // the new design starts from the running states
    sets[(size_t) other].design (pendingSettings, coreRate);
    activeSet = other;
    crossfade.value = 0.0f;
    crossfade.target = 1.0f;
    crossfade.remaining = crossfade.length;
    crossfade.step = 1.0f / (float) crossfade.length;
    pendingDesign = false;
}

inline __attribute__ ((always_inline)) void Engine::processCore (float& left, float& right) noexcept
{
    if (pendingDesign && crossfade.remaining == 0)
        startPendingDesign();

    const float in = inputGain.advance();
    const float out = outputGain.advance();
    const float humLevel = humGain.advance();
    const float tape = tapePath.advance();
    const float noise = noiseOn.advance();
    const float fade = crossfade.advance();

    const double humNow = hum.next ((double) humLevel * noise);
    const Stereo x { (double) left * in, (double) right * in };
    const Stereo n = hiss.next ((double) tape * noise);
    const Stereo v = fade < 1.0f ? crossfadeSample (x, n, fade) : sets[(size_t) activeSet].process (x, n);
    const Stereo y = (v + humNow) * (double) out;
    left = (float) y[0];
    right = numChannels == 2 ? (float) y[1] : (float) y[0];
}

void Engine::choosePairing() noexcept
{
    auto& incoming = sets[(size_t) activeSet];
    auto& outgoing = sets[(size_t) (1 - activeSet)];
    pairing = ModelPair::canPair (incoming, outgoing) ? Pairing::paired : Pairing::apart;
    if (pairing == Pairing::paired)
        pair.load (incoming, outgoing);
}

inline __attribute__ ((always_inline)) Stereo Engine::crossfadeSample (Stereo x, Stereo noise, float fade) noexcept
{
    if (pairing == Pairing::off)
        choosePairing();
    Stereo v, old;
    if (pairing == Pairing::paired)
        pair.process (sets[(size_t) activeSet], sets[(size_t) (1 - activeSet)], x, noise, v, old);
    else
    {
        v = sets[(size_t) activeSet].process (x, noise);
        old = sets[(size_t) (1 - activeSet)].process (x, noise);
    }
    // The next sample ends the crossfade: the incoming set runs alone from its own states.
    if (crossfade.remaining <= 1)
        leavePair();
    return old * (1.0 - fade) + v * fade;
}

void Engine::settleInSilence() noexcept
{
    // A design change since clears modelRests, the noise was off throughout (it cannot glide up and back
    // within a block) and no crossfade runs without a design change: zeros in and out, the states stayed 0.
    if (modelRests)
    {
        quietSamples += blockSamples;
        return;
    }
    quietSamples = 0;
    leavePair();
    const bool settled = sets[(size_t) activeSet].settle();
    if (isCrossfading())
        (void) sets[(size_t) (1 - activeSet)].settle();
    modelRests = settled && ! isCrossfading() && ! pendingDesign;
}

bool Engine::atRest() const noexcept
{
    // Through the 2x pair the decimator still holds the model's last outputs until as many zeros followed.
    const int flush = oversampling ? dsp::HalfbandOversampler::numTaps : 0;
    if (! modelRests || quietSamples < flush || noiseOn.value != 0.0f || bypassRamp.remaining != 0)
        return false;
    for (const auto* ramp : { &inputGain, &outputGain, &humGain, &tapePath, &noiseOn })
        if (ramp->remaining != 0)
            return false;
    return true;
}

void Engine::advanceModulation (int numSamples) noexcept
{
    // processCore's noise with the noise off, sample by sample at the working rate: the generators, the
    // pink filters and the hum's phase move, nothing is heard.
    const int coreSamples = oversampling ? 2 * numSamples : numSamples;
    for (int n = 0; n < coreSamples; ++n)
    {
        (void) hiss.next (0.0);
        (void) hum.next (0.0);
    }
    quietSamples += numSamples;
    inputPeak = outputPeak = 0.0f;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    blockSamples = numSamples;
    return EngineFrame::process (channels, channelCount, numSamples);
}
} // namespace vantor::tape
