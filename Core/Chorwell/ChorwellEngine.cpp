/*
 * Derives the pitch ratios, gains and delays of four harmony voices from the tracked pitch of the
 * input. updateCoefficients() builds the interval table for key and mask first, because the target
 * ratios it refreshes last are read from it. writeVoices() snaps a voiced frequency to a note,
 * refreshes the targets when that note changes and glides the ratios in the voice records toward
 * them. finishBlock() leaves the note in an atomic, from which analysis() reports it.
 */
#include "Core/Chorwell/ChorwellEngine.h"

#include "Shared/Dynamics.h"

#include <cmath>

namespace vantor::harmony
{
namespace
{
constexpr int chromatic = 0xfff;

// Adding 12 after the first modulo keeps negative classes valid: -1 becomes bit 11, where a plain
// % would shift by a negative amount.
bool inMask (int mask, int pitchClass) { return ((mask >> (((pitchClass % 12) + 12) % 12)) & 1) != 0; }
int pitchClass (int note) { return ((note % 12) + 12) % 12; }

/** The third and fifth from class i in one direction: the second and fourth mask notes met on the way. */
void diatonicSteps (int mask, int i, int direction, std::array<int32_t, 4>& entry)
{
    entry[0] = 0;
    // Final for the octave, a fallback for third and fifth: a mask of three notes meets only three
    // within 12 semitones, so its fifth stays an octave.
    entry[1] = entry[2] = entry[3] = 12 * direction;
    if (mask == chromatic)
    {
        entry[1] = 4 * direction;
        entry[2] = 7 * direction;
        return;
    }
    // With mask 0xab5 and i = 0, going up meets 2, 4, 5, 7 and gives 4 and 7; going down meets -1,
    // -3, -5, -7 and gives -3 and -7.
    int found = 0;
    for (int g = direction; std::abs (g) <= 12; g += direction)
    {
        if (! inMask (mask, i + g))
            continue;
        ++found;
        if (found == 2)
            entry[1] = g;
        else if (found == 4)
        {
            entry[2] = g;
            break;
        }
    }
}
} // namespace

int noteMask (const Settings& s) noexcept
{
    return s.linkedNotes != 0 ? s.linkedNotes : scaleMasks[(size_t) s.scale];
}

void IntervalTable::build (int key, int mask) noexcept
{
    if (key == builtKey && mask == builtMask)
        return;
    builtKey = key;
    builtMask = mask;
    // This leaves at least one bit set in m, without which the two searches below would never end.
    const int m = mask >= 1 && mask <= chromatic ? mask : chromatic;

    for (int i = 0; i < 12; ++i)
    {
        // Offsets, not wrapped classes: "down" stays at or below the note even when it crosses the key.
        int down = 0;
        while (! inMask (m, i + down))
            --down;
        int up = 1;
        while (! inMask (m, i + up))
            ++up;
        snapDown[(size_t) i] = down;
        snapUp[(size_t) i] = up;

        if (inMask (m, i))
        {
            diatonicSteps (m, i, 1, above[(size_t) i]);
            diatonicSteps (m, i, -1, below[(size_t) i]);
        }
    }
}

int snapToScale (double midi, int key, int mask, const IntervalTable& table) noexcept
{
    if (mask == chromatic)
        return (int) roundHalfAway (midi);
    const int below = (int) std::floor (midi);
    const int c = pitchClass (below - key);
    const int down = below + table.snapDown[(size_t) c];
    const int up = below + table.snapUp[(size_t) c];
    // With key 0 and mask 0xab5, 61.0 lies 1 from both 60 and 62 and goes to 60, while 61.2 is
    // nearer to 62.
    return up - midi >= midi - down ? down : up;
}

void Engine::prepareState()
{
    for (auto& ramp : gainRamps)
        ramp.setLength ((int) roundHalfAway (0.03 * sampleRate));
    ratioCoefficient = dsp::timeConstantCoefficient (0.02, sampleRate);
}

void Engine::updateCoefficients (const Settings& next)
{
    activeMask = noteMask (next);
    table.build (next.key, activeMask);

    for (size_t v = 0; v < 4; ++v)
    {
        const auto& voice = next.voices[v];
        const bool silent = voice.muted || ! next.keySet;
        // A muted voice, or any voice while no key is set, fades out over the ramp instead of
        // being cut. Voice and level gains add in dB.
        gainRamps[v].retarget (silent ? 0.0f : (float) std::pow (10.0, (voice.gainDb + next.levelDb) / 20.0));
        formantRatios[v] = std::exp2 (voice.formantSt / 12.0);
        delays[v] = voice.timingMs * 0.001 * sampleRate;
        // Panning only lowers the far side: pan 0.5 gives left 0.5 and right 1, and the centre
        // leaves both at 1.
        leftGains[v] = std::min (1.0 - voice.pan, 1.0);
        rightGains[v] = std::min (1.0 + voice.pan, 1.0);
        placing[v] = (int) v < next.voiceCount && voice.enabled;
    }
    retargetMix (next.mix);
    retargetBypass (next.bypass);

    // Key, mask and intervals may all have moved: snap again and redo the voices' targets.
    snappedFrequency = -1.0;
    refreshTargetRatios (next);
}

void Engine::snapSmoothing()
{
    for (auto& ramp : gainRamps)
        ramp.snap();
}

void Engine::resetState()
{
    smoothedRatios.fill (1.0);
    // Cleared before the refresh, so the targets become 1 like the smoothed ratios and no glide is
    // pending after a reset.
    heldNote = -1;
    snappedFrequency = -1.0;
    refreshTargetRatios (settings);
    analysisNote.store (-1, std::memory_order_relaxed);
}

void Engine::refreshTargetRatios (const Settings& s) noexcept
{
    for (size_t v = 0; v < 4; ++v)
    {
        if (heldNote < 0)
        {
            targetRatios[v] = 1.0;
            continue;
        }
        const auto& voice = s.voices[v];
        // With key 0, mask 0xab5 and note 64, the third above is 3 semitones, a ratio of 2^(3/12),
        // about 1.19.
        const auto& row = (voice.below ? table.below : table.above)[(size_t) pitchClass (heldNote - s.key)];
        targetRatios[v] = std::exp2 (row[(size_t) voice.interval] / 12.0);
    }
}

void Engine::writeVoices()
{
    const auto& tracker = voices.tracker();
    // Unvoiced input keeps the held note and its targets, and an unchanged frequency skips the
    // logarithm and the snap.
    if (tracker.voiced() && tracker.frequencyHz() != snappedFrequency)
    {
        snappedFrequency = tracker.frequencyHz();
        const double midi = 12.0 * std::log2 (snappedFrequency / 440.0) + 69.0;
        const int note = snapToScale (midi, settings.key, activeMask, table);
        if (note != heldNote)
        {
            heldNote = note;
            refreshTargetRatios (settings);
        }
    }

    for (size_t v = 0; v < 4; ++v)
    {
        smoothedRatios[v] += (targetRatios[v] - smoothedRatios[v]) * ratioCoefficient;
        auto& record = voices.voices[v];
        record.pitchRatio = smoothedRatios[v];
        record.formantRatio = formantRatios[v];
        record.delaySamples = delays[v];
        record.gain = gainRamps[v].advance();
        record.leftGain = leftGains[v];
        record.rightGain = rightGains[v];
        record.enabled = placing[v];
    }
}

bool Engine::voicesAtRest() const noexcept
{
    // The ratio glides have stopped where another step leaves them, and no gain ramp moves.
    for (size_t v = 0; v < 4; ++v)
        if (gainRamps[v].remaining != 0 || smoothedRatios[v] + (targetRatios[v] - smoothedRatios[v]) * ratioCoefficient != smoothedRatios[v])
            return false;
    return true;
}

void Engine::finishBlock()
{
    analysisNote.store (voices.tracker().voiced() ? heldNote : -1, std::memory_order_relaxed);
}

juce::var Engine::analysis (bool) const
{
    // Loaded once so that all three properties describe the same note.
    const int note = analysisNote.load (std::memory_order_relaxed);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("voiced", note >= 0);
    reply->setProperty ("inputMidi", (double) note);
    reply->setProperty ("correctedMidi", (double) note);
    return juce::var (reply);
}
} // namespace vantor::harmony
