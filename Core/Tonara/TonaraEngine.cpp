#include "Core/Tonara/TonaraEngine.h"

#include "Shared/AvxClone.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include "framework/Rounding.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vantor::tune
{
namespace
{
using Four = double __attribute__ ((vector_size (32)));

constexpr double lowestHz = 65.0;
constexpr double highestHz = 1200.0;
constexpr double studioThreshold = 0.12;
constexpr double liveThreshold = 0.15;
constexpr double energyFloor = 1.0e-8;
// Both detector sections together: a fourth-order Butterworth low-pass at 0.35 of the decimated rate.
constexpr double detectorQ1 = 0.5411961;
constexpr double detectorQ2 = 1.306563;
constexpr double detectorRestLevel = 1.0e-290;

/** Sum over i < count of (a[i] - b[i])^2, in four interleaved partial sums so the loop vectorises (the
    four in one AVX vector where the processor has it, each lane summing in the same order). */
VANTOR_WITH_AVX_CLONE double squaredDifference (const double* a, const double* b, int count) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const double d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1], d2 = a[i + 2] - b[i + 2], d3 = a[i + 3] - b[i + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; i < count; ++i)
    {
        const double d = a[i] - b[i];
        s0 += d * d;
    }
    return (s0 + s2) + (s1 + s3);
}

/** squaredDifference's four partial sums of every lag 1 .. longestLag (lane k summing the positions k mod
    4), carried on over the sixteen window positions from first: the same terms added to the same lanes in
    the same order, a slice of the window at a time, the slice's own samples held in registers. */
VANTOR_WITH_AVX_CLONE void addSquaredDifferences (const double* r, int first, int longestLag, double* partial) noexcept
{
    Four a0, a1, a2, a3;
    std::memcpy (&a0, r + first, sizeof a0);
    std::memcpy (&a1, r + first + 4, sizeof a1);
    std::memcpy (&a2, r + first + 8, sizeof a2);
    std::memcpy (&a3, r + first + 12, sizeof a3);
    for (int lag = 1; lag <= longestLag; ++lag)
    {
        const double* b = r + first + lag;
        Four sums, b0, b1, b2, b3;
        std::memcpy (&sums, partial + 4 * lag, sizeof sums);
        std::memcpy (&b0, b, sizeof b0);
        std::memcpy (&b1, b + 4, sizeof b1);
        std::memcpy (&b2, b + 8, sizeof b2);
        std::memcpy (&b3, b + 12, sizeof b3);
        const Four d0 = a0 - b0, d1 = a1 - b1, d2 = a2 - b2, d3 = a3 - b3;
        sums = (((sums + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
        std::memcpy (partial + 4 * lag, &sums, sizeof sums);
    }
}

/** addSquaredDifferences for two channels at once, each channel's sums as that function builds them:
    the sixteen samples of both held in registers across the lags. */
VANTOR_WITH_AVX_CLONE void addSquaredDifferencesOfBoth (const double* r0, const double* r1, int first, int longestLag, double* partial0,
                                                        double* partial1) noexcept
{
    Four a0, a1, a2, a3, c0, c1, c2, c3;
    std::memcpy (&a0, r0 + first, sizeof a0);
    std::memcpy (&a1, r0 + first + 4, sizeof a1);
    std::memcpy (&a2, r0 + first + 8, sizeof a2);
    std::memcpy (&a3, r0 + first + 12, sizeof a3);
    std::memcpy (&c0, r1 + first, sizeof c0);
    std::memcpy (&c1, r1 + first + 4, sizeof c1);
    std::memcpy (&c2, r1 + first + 8, sizeof c2);
    std::memcpy (&c3, r1 + first + 12, sizeof c3);
    for (int lag = 1; lag <= longestLag; ++lag)
    {
        const double* b = r0 + first + lag;
        const double* e = r1 + first + lag;
        Four sums, other, b0, b1, b2, b3, e0, e1, e2, e3;
        std::memcpy (&sums, partial0 + 4 * lag, sizeof sums);
        std::memcpy (&other, partial1 + 4 * lag, sizeof other);
        std::memcpy (&b0, b, sizeof b0);
        std::memcpy (&b1, b + 4, sizeof b1);
        std::memcpy (&b2, b + 8, sizeof b2);
        std::memcpy (&b3, b + 12, sizeof b3);
        std::memcpy (&e0, e, sizeof e0);
        std::memcpy (&e1, e + 4, sizeof e1);
        std::memcpy (&e2, e + 8, sizeof e2);
        std::memcpy (&e3, e + 12, sizeof e3);
        const Four d0 = a0 - b0, d1 = a1 - b1, d2 = a2 - b2, d3 = a3 - b3;
        const Four g0 = c0 - e0, g1 = c1 - e1, g2 = c2 - e2, g3 = c3 - e3;
        sums = (((sums + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
        other = (((other + g0 * g0) + g1 * g1) + g2 * g2) + g3 * g3;
        std::memcpy (partial0 + 4 * lag, &sums, sizeof sums);
        std::memcpy (partial1 + 4 * lag, &other, sizeof other);
    }
}

using Pair = dsp::DoubleLanes;
using PairBits = long long __attribute__ ((vector_size (16)));

[[gnu::always_inline]] inline Pair kept (Pair v, PairBits mask) noexcept { return (Pair) ((PairBits) v & mask); }
[[gnu::always_inline]] inline Pair magnitude (Pair v) noexcept
{
    return (Pair) ((PairBits) v & PairBits { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL });
}

/** One detector section for both channels side by side (the first in lane 0): Biquad::process on each
    lane, the same operations in the same order, so each lane's values are the scalar section's. */
struct SectionPair
{
    Pair b0, b1, b2, a1, a2, z1, z2;

    static SectionPair of (const Biquad& first, const Biquad& second) noexcept
    {
        SectionPair p;
        p.b0 = Pair { first.b0, second.b0 };
        p.b1 = Pair { first.b1, second.b1 };
        p.b2 = Pair { first.b2, second.b2 };
        p.a1 = Pair { first.a1, second.a1 };
        p.a2 = Pair { first.a2, second.a2 };
        p.z1 = Pair { first.z1, second.z1 };
        p.z2 = Pair { first.z2, second.z2 };
        return p;
    }

    void storeInto (Biquad& first, Biquad& second) const noexcept
    {
        first.z1 = z1[0];
        first.z2 = z2[0];
        second.z1 = z1[1];
        second.z2 = z2[1];
    }

    [[gnu::always_inline]] Pair process (Pair x) noexcept
    {
        const Pair y = b0 * x + z1;
        const PairBits finite = magnitude (y) <= DBL_MAX; // a non-finite output clears the section
        const Pair nextZ1 = b1 * x - a1 * y + z2;
        const Pair nextZ2 = b2 * x - a2 * y;
        z1 = kept (nextZ1, finite);
        z2 = kept (nextZ2, finite);
        z1 = kept (z1, ~(magnitude (z1) < 1.0e-300));
        z2 = kept (z2, ~(magnitude (z2) < 1.0e-300));
        return kept (y, finite);
    }
};

/** The largest magnitude among the finite samples (0 for none), four at a time: the maximum is exact, so
    its order does not matter. */
float finitePeak (const float* x, int n) noexcept
{
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (FLT_MAX);
    __m128 peaks = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_and_ps (_mm_loadu_ps (x + i), magnitudeBits);
        peaks = _mm_max_ps (peaks, _mm_and_ps (a, _mm_cmple_ps (a, largest))); // NaN and infinity count as 0
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);
    float peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
    for (; i < n; ++i)
        if (std::isfinite (x[i]))
            peak = std::max (peak, std::abs (x[i]));
    return peak;
}

double midiOf (double hz) noexcept { return 12.0 * std::log2 (hz / 440.0) + 69.0; }
double fraction (double x) noexcept { return x - std::floor (x); }

/** Relaxed atomic addition for the analysis accumulators (only the audio thread adds). */
void add (std::atomic<float>& a, double v) noexcept
{
    float expected = a.load (std::memory_order_relaxed);
    while (! a.compare_exchange_weak (expected, expected + (float) v, std::memory_order_relaxed))
    {
    }
}
} // namespace

//==============================================================================
bool NoteChoice::isValid() const noexcept
{
    auto within = [] (double x, double lo, double hi) { return std::isfinite (x) && x >= lo && x <= hi; };
    return customMask >= 0 && customMask <= 4095 && key >= 0 && key <= 11 && noteOverride >= -1 && noteOverride <= 11
        && leanSign >= -1 && leanSign <= 1 && scaleIndex >= 0 && scaleIndex <= 8 && within (hardNatural, 0.0, 100.0)
        && within (amount, 0.0, 1.0) && within (voiceTuningCents, -50.0, 50.0) && mode >= studio && mode <= zeroLatency;
}

NoteChoice noteChoiceFromSettings (const RackSettings& s) noexcept
{
    NoteChoice c;
    c.key = s.key;
    c.noteOverride = s.noteOverride;
    c.leanSign = s.lean < -33.0f ? -1 : (s.lean > 33.0f ? 1 : 0);
    c.scaleIndex = scaleIndexOfLayout[(size_t) std::clamp (s.scale, 0, 8)];
    c.customMask = s.customNotes;
    c.hardNatural = s.hardNatural;
    c.amount = s.amount;
    c.voiceTuningCents = s.voiceTuningCents;
    c.mode = s.mode;
    c.bypass = s.bypass;
    return c;
}

int chooseNote (double midi, const NoteChoice& c) noexcept
{
    if (! std::isfinite (midi) || midi < 0.0 || midi > 127.0 || ! c.isValid())
        return -1;
    const double x = midi + c.voiceTuningCents / 100.0;
    if (c.noteOverride >= 0)
        return std::clamp ((int) roundHalfAway ((x - c.noteOverride) / 12.0) * 12 + c.noteOverride, 0, 127);

    // Leaning up or down moves the point of decision between two neighbours, not the notes.
    const double y = c.leanSign > 0 ? x + 0.19 : (c.leanSign < 0 ? x - 0.41 : x);
    const int mask = c.customMask != 0 ? c.customMask : scaleMasks[(size_t) c.scaleIndex];
    int best = -1;
    double bestDistance = 0.0;
    for (int i = std::max (0, (int) std::floor (y) - 12); i <= std::min (127, (int) std::ceil (y) + 12); ++i)
    {
        if ((mask & (1 << (((i - c.key) % 12 + 12) % 12))) == 0)
            continue;
        const double distance = std::abs (i - y);
        if (best < 0 || distance < bestDistance) // ascending: a tie keeps the lower note
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void Biquad::designLowPass (double cutoffHz, double q, double rate) noexcept
{
    const double w = 2.0 * std::numbers::pi * cutoffHz / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double cosw = std::cos (w);
    b0 = b2 = (1.0 - cosw) / (2.0 * a0);
    b1 = (1.0 - cosw) / a0;
    a1 = -2.0 * cosw / a0;
    a2 = (1.0 - alpha) / a0;
    z1 = z2 = 0.0;
}

double Biquad::process (double x) noexcept
{
    const double y = b0 * x + z1;
    if (! std::isfinite (y))
    {
        z1 = z2 = 0.0;
        return 0.0;
    }
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    if (std::abs (z1) < 1.0e-300)
        z1 = 0.0;
    if (std::abs (z2) < 1.0e-300)
        z2 = 0.0;
    return y;
}

RetuneLaw RetuneLaw::forAmount (double h, double fs) noexcept
{
    RetuneLaw law;
    const double seconds = (0.0047 * h + 0.53) * h * 0.001;
    const double speedUp = h <= 50.0 ? 1.0 + 0.02 * h : 2.0 + 0.006 * (h - 50.0);
    if (seconds > 0.0)
    {
        const double e = fs * seconds;
        const double onsetSpeedUp = 1.36 + 1.34 * std::pow (h / 100.0, 4.0);
        law.baseCoefficient = 1.0 - std::exp (-1.0 / e);
        law.onsetCoefficient = 1.0 - std::exp (-onsetSpeedUp / e);
        law.fastCoefficient = 1.0 - std::exp (-speedUp / e);
    }
    law.holdSamples = (int64_t) (std::max (4.0 * seconds / speedUp, 0.1) * fs);
    law.periodCoefficient = 1.0 - std::exp (-1.0 / (0.02 * fs));
    law.wetStep = 1.0 / (0.005 * fs);
    return law;
}

//==============================================================================
int Corrector::latencyFor (int mode, double fs) noexcept
{
    if (mode == studio)
        return (int) roundHalfAway (0.05 * fs);
    if (mode == live)
        return (int) roundHalfAway (0.0021875 * fs);
    return 0;
}

bool Corrector::prepare (double fs, int numChannels) noexcept
{
    if (! std::isfinite (fs) || fs < 44100.0 || fs > 192000.0 || numChannels < 1 || numChannels > 2)
        return false;
    sampleRate = fs;
    channels = numChannels;
    latency = latencyFor (noteChoice.mode, fs);
    decimationFactor = (int) std::max (1L, roundHalfAway (fs / 12000.0));
    decimatedRate = fs / decimationFactor;
    shortestLag = std::max (2, (int) std::floor (decimatedRate / highestHz));
    longestLag = std::min (254, (int) std::ceil (decimatedRate / lowestHz));
    for (auto& sections : detectorFilters)
    {
        sections[0].designLowPass (0.35 * decimatedRate, detectorQ1, fs);
        sections[1].designLowPass (0.35 * decimatedRate, detectorQ2, fs);
    }
    law = RetuneLaw::forAmount (noteChoice.hardNatural, fs);
    prepared = true;
    reset();
    return true;
}

void Corrector::reset() noexcept
{
    for (auto& ring : input)
        ring.fill (0.0f);
    for (auto& ring : decimated)
        ring.fill (0.0);
    for (auto& sections : detectorFilters)
        for (auto& section : sections)
            section.z1 = section.z2 = 0.0;
    difference.fill (0.0);
    normalised.fill (0.0);
    for (auto& ring : decimatedStraight)
        ring.fill (0.0);
    studioSumsStarted = false;
    zeroRun.fill (decimatedSize); // the rings hold nothing but 0, alike in both channels
    sameRun = decimatedSize;
    writePosition = decimatedIndex = decimationCounter = hopCounter = filled = 0;
    sampleCounter = 0;
    queueRead = queueCount = 0;
    lastLag = 0;
    recentCount = 0;
    previousGrainPeriod = 0.0;
    onsetTime = 0;
    retuneCounter = nonFiniteCounter = 0;
    previousVoiced = false;
    onsetSettled = true;
    transition = false;
    pending = false;
    pendingCount = 0;
    phase = 0.5;
    smoothedCorrection = wet = 0.0;
    period = smoothedPeriod = sampleRate / 220.0;
    current = {};
}

bool Corrector::applySettings (const NoteChoice& c) noexcept
{
    if (! c.isValid())
        return false;
    const bool modeChanged = c.mode != noteChoice.mode;
    noteChoice = c;
    law = RetuneLaw::forAmount (c.hardNatural, sampleRate);
    if (modeChanged && prepared)
    {
        latency = latencyFor (c.mode, sampleRate);
        reset();
    }
    if (current.voiced)
        noteChanged (chooseNote (current.midi, noteChoice));
    return true;
}

void Corrector::noteChanged (int32_t note) noexcept
{
    if (note == current.note)
        return;
    retuneCounter = 0;
    transition = current.note >= 0; // a new note after silence is an onset, not a transition
    current.note = note;
}

// The sample loop's stages, each inlined back into the loop.

/** Input: the sanitised sample into the ring, per channel; returns them for the detector's low-pass. */
[[gnu::always_inline]] inline Pair Corrector::takeInput (float* const* io, int n) noexcept
{
    Pair sanitised {};
    for (int c = 0; c < channels; ++c)
    {
        float x = io[c][n];
        if (! std::isfinite (x))
        {
            ++nonFiniteCounter;
            x = 0.0f;
        }
        // The dry path reads the ring as it was written, so a subnormal is flushed here, where
        // no arithmetic would do it.
        if (std::abs (x) < FLT_MIN)
            x = 0.0f;
        input[(size_t) c][(size_t) writePosition] = x;
        sanitised[c] = x;
    }
    return sanitised;
}

/** Detector: every decimationFactor-th sample into the decimated rings, and an analysis at each hop's end. */
[[gnu::always_inline]] inline void Corrector::decimate (const std::array<double, 2>& detector, bool isStudio, int hop) noexcept
{
    if (++decimationCounter >= decimationFactor)
    {
        decimationCounter = 0;
        for (int c = 0; c < channels; ++c)
        {
            const double v = detector[(size_t) c];
            decimated[(size_t) c][(size_t) decimatedIndex] = v;
            decimatedStraight[(size_t) c][(size_t) decimatedIndex] = decimatedStraight[(size_t) c][(size_t) (decimatedIndex + decimatedSize)] = v;
            zeroRun[(size_t) c] = v == 0.0 ? std::min (zeroRun[(size_t) c] + 1, decimatedSize) : 0;
        }
        if (channels == 2)
            sameRun = detector[0] == detector[1] ? std::min (sameRun + 1, decimatedSize) : 0;
        decimatedIndex = (decimatedIndex + 1) & (decimatedSize - 1);
        filled = std::min (filled + 1, decimatedSize);
        ++hopCounter;
        // A studio analysis due at the end of this hop has its sums built over the hop, a slice at a time.
        if (isStudio && filled + (hop - hopCounter) >= decimatedSize)
            advanceStudioSums (hopCounter, (decimatedIndex + hop - hopCounter) & (decimatedSize - 1));
        if (hopCounter >= hop)
        {
            hopCounter = 0;
            if (filled == decimatedSize)
                analyse();
        }
    }
}

/** The verdicts at the queue's head due by the given time take effect, oldest first. */
[[gnu::always_inline]] inline void Corrector::consumeUpTo (int64_t due) noexcept
{
    while (queueCount > 0 && queue[(size_t) queueRead].time <= due)
    {
        const PitchResult r = queue[(size_t) queueRead];
        queueRead = (queueRead + 1) % queueSize;
        --queueCount;
        consume (r);
    }
}

/** Verdicts: those whose audio comes out of the latency now take effect; the sample clock moves on. */
[[gnu::always_inline]] inline void Corrector::consumeDue() noexcept
{
    consumeUpTo (sampleCounter - latency);
    ++sampleCounter;
}

/** Correction: the glide towards the chosen note's correction, at the retune law's rate. */
[[gnu::always_inline]] inline void Corrector::glideCorrection (double onsetSamples) noexcept
{
    const double target = current.voiced && current.note >= 0
                            ? std::clamp ((current.note - current.midi) * noteChoice.amount, -12.0, 12.0)
                            : 0.0;
    const double k = transition ? ((int64_t) retuneCounter < law.holdSamples ? law.fastCoefficient : law.baseCoefficient)
                                : ((double) retuneCounter < onsetSamples ? law.onsetCoefficient : law.baseCoefficient);
    ++retuneCounter;
    smoothedCorrection += (target - smoothedCorrection) * k;
}

/** Grain: its length follows the smoothed period, the phase rescaled with it; returns the length. */
[[gnu::always_inline]] inline double Corrector::followGrain (const GrainShape& shape) noexcept
{
    smoothedPeriod += (period - smoothedPeriod) * law.periodCoefficient;
    const double grain = std::clamp (shape.periods * smoothedPeriod, shape.shortest, shape.longest);
    if (previousGrainPeriod > 0.0 && previousGrainPeriod != grain)
    {
        // Rescale the phase about the louder tap, so the tap that is heard keeps its delay.
        const double f = 0.5 + 0.5 * std::cos (2.0 * std::numbers::pi * phase);
        const double f2 = f * f, g = f2 * f2;
        const double rest = (1.0 - f) * (1.0 - f);
        const double j = phase < 0.5 ? 0.5 : -0.5;
        const double pivot = shape.tapOrigin - g * j / (rest * rest + g);
        phase = fraction ((phase - pivot) * previousGrainPeriod / grain + pivot);
    }
    previousGrainPeriod = grain;
    return grain;
}

/** Output: the latency-delayed dry sample, or the two-tap shift of it blended in by the wet share. */
[[gnu::always_inline]] inline void Corrector::writeOutput (float* const* io, int n, double ratio, double grain, double tapOrigin) noexcept
{
    constexpr int mask = ringSize - 1;
    const int dryIndex = (writePosition - latency) & mask;
    if (wet == 0.0)
    {
        phase = 0.5;
        for (int c = 0; c < channels; ++c)
            io[c][n] = input[(size_t) c][(size_t) dryIndex];
    }
    else
    {
        phase = fraction (phase + (1.0 - ratio) / grain);
        const double tapA = phase;
        const double tapB = phase < 0.5 ? phase + 0.5 : phase - 0.5;
        const double gainA = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * tapA);
        auto readAt = [this, grain, tapOrigin] (const std::array<float, ringSize>& ring, double tapPhase) {
            double position = writePosition - ((tapPhase - tapOrigin) * grain + latency);
            if (position < 0.0)
                position += ringSize;
            const double whole = std::floor (position);
            const double t = position - whole;
            const auto i = (size_t) ((int) whole & mask);
            const auto next = (size_t) (((int) whole + 1) & mask);
            return (double) ring[i] + ((double) ring[next] - (double) ring[i]) * t;
        };
        for (int c = 0; c < channels; ++c)
        {
            const auto& ring = input[(size_t) c];
            const double dry = ring[(size_t) dryIndex];
            const double shifted = readAt (ring, tapA) * gainA + readAt (ring, tapB) * (1.0 - gainA);
            const double y = dry + (shifted - dry) * wet;
            if (! std::isfinite (y) || std::abs (y) > FLT_MAX)
            {
                ++nonFiniteCounter;
                io[c][n] = 0.0f;
            }
            else
                io[c][n] = (float) y;
        }
    }
}

Corrector::GrainShape Corrector::grainShape() const noexcept
{
    const bool isStudio = noteChoice.mode == studio;
    const double grainPeriods = isStudio ? 4.0 : 2.0;
    // Studio taps straddle the latency, the others trail it.
    return { grainPeriods, grainPeriods * sampleRate / highestHz, grainPeriods * sampleRate / lowestHz, isStudio ? 0.5 : 0.0 };
}

bool Corrector::process (float* const* io, int numChannels, int numSamples) noexcept
{
    if (! prepared || numChannels != channels || numSamples < 0 || io == nullptr || io[0] == nullptr
        || (numChannels == 2 && (io[1] == nullptr || io[1] == io[0])))
        return false;

    const bool isStudio = noteChoice.mode == studio;
    const GrainShape shape = grainShape();
    const int hop = hopOfMode();
    const double onsetSamples = 0.1 * sampleRate;
    constexpr int mask = ringSize - 1;

    // The detector's sections run on both channels at once (a mono input's second lane stays at 0).
    auto first = SectionPair::of (detectorFilters[0][0], detectorFilters[1][0]);
    auto second = SectionPair::of (detectorFilters[0][1], detectorFilters[1][1]);
    for (int n = 0; n < numSamples; ++n)
    {
        const Pair low = second.process (first.process (takeInput (io, n)));
        decimate ({ low[0], low[1] }, isStudio, hop);
        consumeDue();
        glideCorrection (onsetSamples);
        const double grain = followGrain (shape);

        const double wetTarget = current.voiced && noteChoice.amount > 0.0 && ! noteChoice.bypass ? 1.0 : 0.0;
        wet = wetTarget > wet ? std::min (wetTarget, wet + law.wetStep) : std::max (wetTarget, wet - law.wetStep);
        // Unvoiced and dry, nothing reads the ratio.
        const double ratio = wet != 0.0 || current.voiced ? std::exp2 (smoothedCorrection / 12.0) : 1.0;
        writeOutput (io, n, ratio, grain, shape.tapOrigin);

        current.correction = smoothedCorrection;
        current.correctedHz = current.voiced ? ratio * current.frequencyHz : 0.0;
        writePosition = (writePosition + 1) & mask;
    }
    first.storeInto (detectorFilters[0][0], detectorFilters[1][0]);
    second.storeInto (detectorFilters[0][1], detectorFilters[1][1]);
    // In silence the sections' flush leaves their states circling just above 1e-300 for good. Below
    // 1e-290 a state shows in nothing the detector gives (its square is 0, and so is its share of a
    // difference or a sum with any value whose square is not), so there it is 0 and silence comes to rest.
    for (auto& sections : detectorFilters)
        for (auto& section : sections)
        {
            dsp::settle (section.z1, detectorRestLevel);
            dsp::settle (section.z2, detectorRestLevel);
        }
    return true;
}

bool Corrector::atRest() const noexcept
{
    if (! prepared || filled != decimatedSize || wet != 0.0 || current.voiced)
        return false;
    for (int c = 0; c < channels; ++c)
        if (zeroRun[(size_t) c] < decimatedSize)
            return false;
    for (const auto& sections : detectorFilters)
        for (const auto& section : sections)
            if (section.z1 != 0.0 || section.z2 != 0.0)
                return false;
    for (int i = 0; i < queueCount; ++i)
        if (queue[(size_t) ((queueRead + i) % queueSize)].voiced)
            return false;
    return true;
}

void Corrector::advanceThroughRest (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    advanceGlidesThroughRest (numSamples);
    advanceClocksThroughRest (numSamples);
}

void Corrector::advanceGlidesThroughRest (int n) noexcept
{
    // Unvoiced, the correction glides to 0 and the grain's period to the last period found, each at its
    // law's rate, sample by sample as the loop moves them: once neither moves any more (the retune law's
    // rate only falls as its counter grows), the rest of the span just counts.
    const double onsetSamples = 0.1 * sampleRate;
    int i = 0;
    while (i < n)
    {
        const double correctionBefore = smoothedCorrection, periodBefore = smoothedPeriod;
        glideCorrection (onsetSamples);
        smoothedPeriod += (period - smoothedPeriod) * law.periodCoefficient;
        ++i;
        if (std::bit_cast<uint64_t> (smoothedCorrection) == std::bit_cast<uint64_t> (correctionBefore) && smoothedPeriod == periodBefore)
            break;
    }
    retuneCounter += (uint64_t) (n - i);
    const auto shape = grainShape();
    previousGrainPeriod = std::clamp (shape.periods * smoothedPeriod, shape.shortest, shape.longest);
    phase = 0.5; // the dry output holds the phase
    current.correction = smoothedCorrection;
    current.correctedHz = 0.0;
}

void Corrector::advanceClocksThroughRest (int n) noexcept
{
    // The decimated samples of the span, each writing 0 to rings of nothing but 0; every hop's end gives
    // the unvoiced verdict the analysis gives on them, and the queue's verdicts take effect on time.
    const int64_t start = sampleCounter;
    const int firstOffset = decimationFactor - decimationCounter - 1;
    const int decimatedCount = n > firstOffset ? (n - 1 - firstOffset) / decimationFactor + 1 : 0;
    const int hop = hopOfMode();
    for (int j = hop - hopCounter; j <= decimatedCount; j += hop)
    {
        const int64_t at = start + firstOffset + (int64_t) (j - 1) * decimationFactor;
        consumeUpTo (at - 1 - latency);
        recentCount = 0;
        pending = false;
        previousVoiced = false;
        enqueue (unvoicedAt (at - (int64_t) yinWindow * decimationFactor));
    }
    consumeUpTo (start + n - 1 - latency);
    if (noteChoice.mode == studio)
        advanceStudioStepsThroughRest (decimatedCount);
    decimationCounter = (decimationCounter + n) % decimationFactor;
    decimatedIndex = (decimatedIndex + decimatedCount) & (decimatedSize - 1);
    hopCounter = (hopCounter + decimatedCount) % hop;
    sampleCounter = start + n;
    writePosition = (writePosition + n) & (ringSize - 1);
}

void Corrector::advanceStudioStepsThroughRest (int decimatedCount) noexcept
{
    // A hop that begins clears the sums; each fourth step counts a slice in (of zeros, so nothing added).
    if (decimatedCount <= 0)
        return;
    const int firstStep = hopCounter == 0 ? 1 : hopSize + 1 - hopCounter;
    if (firstStep <= decimatedCount)
    {
        if (! sumsCleared)
            for (auto& sums : partialSums)
                sums.fill (0.0);
        sumsCleared = true;
        studioSumsStarted = true;
        secondSumsAreFirst = channels == 2;
    }
    const int step = (hopCounter + decimatedCount) % hopSize;
    slicesSummed.fill (step == 0 ? yinWindow / 16 : step / 4);
}

void Corrector::consume (const PitchResult& r) noexcept
{
    if (! r.voiced)
    {
        current.voiced = false;
        current.frequencyHz = current.confidence = current.correctedHz = 0.0;
        current.note = -1; // midi keeps the last detected pitch
        return;
    }
    current.voiced = true;
    current.frequencyHz = r.frequencyHz;
    current.midi = r.midi;
    current.confidence = r.confidence;
    period = sampleRate / r.frequencyHz;
    noteChanged (chooseNote (r.midi, noteChoice));
    accumulate (r);
}

void Corrector::accumulate (const PitchResult& r) noexcept
{
    const double hopSeconds = hopOfMode() * decimationFactor / sampleRate;
    add (accumulators.voicedSeconds, hopSeconds);
    const double w = hopSeconds * r.confidence;
    const long nearest = roundHalfAway (r.midi);
    add (accumulators.pitchClasses[(size_t) (((nearest % 12) + 12) % 12)], w);
    const double cents = (r.midi - (double) nearest) * 100.0;
    if (std::abs (cents) < 45.0)
    {
        add (accumulators.driftSum, cents * w);
        add (accumulators.weight, w);
    }
}

void Corrector::advanceStudioSums (int step, int oldest) noexcept
{
    // The window (256 from the oldest) and its lags end 71 samples before the newest, so everything the
    // sums read is written a hop ahead. Which channel the analysis takes is known only from the whole
    // rings' energies on its sample, so both channels' sums are built, a slice every fourth sample. A
    // slice whose values are all 0 (from its first value up to the newest) adds only zeros, and while
    // the channels' values are alike the second channel's sums are the first's.
    if (step == 1)
    {
        for (auto& sums : partialSums)
            sums.fill (0.0);
        sumsCleared = true;
        slicesSummed.fill (0);
        studioSumsStarted = true;
        secondSumsAreFirst = channels == 2;
    }
    if (step % 4 != 0)
        return;
    const int slice = step / 4 - 1;
    const int32_t span = decimatedSize - hopSize + step - 16 * slice; // from the slice's first value to the newest
    bool sumSecond = false;
    if (channels == 2)
    {
        if (secondSumsAreFirst && sameRun < span)
        {
            // The channels part here: the second carries on from the first's sums so far.
            std::copy_n (partialSums[0].begin(), 4 * (longestLag + 1), partialSums[1].begin());
            secondSumsAreFirst = false;
            sumsCleared = false;
        }
        sumSecond = ! secondSumsAreFirst && zeroRun[1] < span;
    }
    const bool sumFirst = zeroRun[0] < span;
    const double* r0 = decimatedStraight[0].data() + oldest;
    const double* r1 = decimatedStraight[1].data() + oldest;
    sumsCleared = sumsCleared && ! sumFirst && ! sumSecond;
    if (sumFirst && sumSecond)
        VANTOR_AVX_CHOSEN (addSquaredDifferencesOfBoth (r0, r1, 16 * slice, longestLag, partialSums[0].data(), partialSums[1].data()));
    else if (sumFirst || sumSecond)
        VANTOR_AVX_CHOSEN (addSquaredDifferences (sumFirst ? r0 : r1, 16 * slice, longestLag, partialSums[sumFirst ? 0 : 1].data()));
    slicesSummed.fill (slice + 1);
}

void Corrector::sumStudioSlices (int channel, int upTo, int oldest) noexcept
{
    auto& done = slicesSummed[(size_t) channel];
    if (done >= upTo)
        return;
    const double* r = decimatedStraight[(size_t) channel].data() + oldest;
    sumsCleared = false;
    for (; done < upTo; ++done)
        VANTOR_AVX_CHOSEN (addSquaredDifferences (r, 16 * done, longestLag, partialSums[(size_t) channel].data()));
}

void Corrector::analyse() noexcept
{
    std::array<double, 2> energy {};
    for (int c = 0; c < channels; ++c)
        for (double v : decimated[(size_t) c])
            energy[(size_t) c] += v * v;
    const int channel = channels == 2 && energy[1] > energy[0] ? 1 : 0;
    if (energy[(size_t) channel] / decimatedSize < energyFloor)
    {
        recentCount = 0;
        acceptResult (unvoicedAt (sampleCounter - (int64_t) yinWindow * decimationFactor));
        return;
    }
    if (noteChoice.mode == studio)
        analyseYin (channel);
    else
        analyseLive (channel);
}

bool Corrector::pickLag (double threshold, int& tau, double& offset) noexcept
{
    normalised[0] = 1.0;
    double runningSum = 0.0;
    for (int lag = 1; lag <= longestLag; ++lag)
    {
        runningSum += difference[(size_t) lag];
        normalised[(size_t) lag] = runningSum > 1.0e-30 ? lag * difference[(size_t) lag] / runningSum : 1.0;
    }
    tau = -1;
    for (int lag = shortestLag; lag < longestLag; ++lag)
        if (normalised[(size_t) lag] < threshold)
        {
            tau = lag;
            break;
        }
    if (tau < 0)
        return false;
    while (tau + 1 < longestLag && normalised[(size_t) tau + 1] < normalised[(size_t) tau])
        ++tau;
    const double a = normalised[(size_t) tau - 1], b = normalised[(size_t) tau], c = normalised[(size_t) tau + 1];
    const double den = a - 2.0 * b + c;
    offset = std::abs (den) > 1.0e-15 ? std::clamp (0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    const double f = decimatedRate / (tau + offset);
    return std::isfinite (f) && f >= lowestHz && f <= highestHz;
}

void Corrector::analyseYin (int channel) noexcept
{
    // The sums built over the hop, completed (or all of them, when the hop did not build them).
    static_assert (yinWindow == 16 * 16);
    if (! studioSumsStarted)
    {
        partialSums[(size_t) channel].fill (0.0);
        slicesSummed[(size_t) channel] = 0;
    }
    sumStudioSlices (channel, yinWindow / 16, decimatedIndex);
    const auto& sums = partialSums[(size_t) (studioSumsStarted && secondSumsAreFirst ? 0 : channel)];
    studioSumsStarted = false;
    for (int lag = 1; lag <= longestLag; ++lag)
    {
        const double* s4 = sums.data() + 4 * lag;
        difference[(size_t) lag] = (s4[0] + s4[2]) + (s4[1] + s4[3]);
    }

    int tau = 0;
    double offset = 0.0;
    if (! pickLag (studioThreshold, tau, offset))
    {
        acceptResult (unvoicedAt (sampleCounter - (int64_t) yinWindow * decimationFactor));
        return;
    }
    const double f = decimatedRate / (tau + offset);
    // The window's middle, where the detected period sits, lies this far behind the newest input.
    const int64_t delay = (int64_t) (384 - tau / 2) * decimationFactor + roundHalfAway (0.003 * sampleRate);
    acceptResult ({ sampleCounter - delay, true, f, midiOf (f), std::clamp (1.0 - normalised[(size_t) tau], 0.0, 1.0) });
}

void Corrector::analyseLive (int channel) noexcept
{
    const int window = std::min (decimatedSize - 1 - longestLag, std::max (48, 2 * (lastLag > 0 ? lastLag + 4 : longestLag)));
    std::array<double, decimatedSize> newestFirst; // newestFirst[k - 1] = the k-th newest sample
    const auto& ring = decimated[(size_t) channel];
    for (int k = 1; k <= window + longestLag; ++k)
        newestFirst[(size_t) k - 1] = ring[(size_t) ((decimatedIndex - k) & (decimatedSize - 1))];
    for (int lag = 1; lag <= longestLag; ++lag)
        difference[(size_t) lag] = VANTOR_AVX_CHOSEN (squaredDifference (newestFirst.data(), newestFirst.data() + lag, window));

    int tau = 0;
    double offset = 0.0;
    if (! pickLag (liveThreshold, tau, offset))
    {
        lastLag = 0;
        recentCount = 0;
        acceptResult (unvoicedAt (sampleCounter));
        return;
    }
    lastLag = tau;
    const double f = decimatedRate / (tau + offset);
    const int64_t analysisDelay = (int64_t) ((tau + window) / 2) * decimationFactor + roundHalfAway (0.003 * sampleRate);
    double midi = midiOf (f);
    recentMidi[recentCount % 3] = midi;
    ++recentCount;
    if (noteChoice.mode == zeroLatency && recentCount > 2)
    {
        // Without latency the verdict is late by the analysis delay: carry a steady glide on over it.
        const double change = midi - recentMidi[(recentCount - 3) % 3];
        if (std::abs (change) < 0.3)
        {
            const double slope = change / (64.0 * decimationFactor / sampleRate);
            if (std::abs (slope) < 30.0)
                midi += 0.7 * slope * (double) analysisDelay / sampleRate;
        }
    }
    acceptResult ({ sampleCounter - std::min<int64_t> (analysisDelay, latency), true, 440.0 * std::exp2 ((midi - 69.0) / 12.0), midi,
                    std::clamp (1.0 - normalised[(size_t) tau], 0.0, 1.0) });
}

// acceptResult's stages.

/** The verdicts queued from `from` on take the given pitch, keeping their times. */
[[gnu::always_inline]] inline void Corrector::overwriteQueuedFrom (int64_t from, const PitchResult& with) noexcept
{
    for (int i = 0; i < queueCount; ++i)
    {
        auto& q = queue[(size_t) ((queueRead + i) % queueSize)];
        if (q.voiced && q.time >= from)
        {
            q.frequencyHz = with.frequencyHz;
            q.midi = with.midi;
            q.confidence = with.confidence;
        }
    }
}

/** A verdict held back carries the accepted pitch instead of its own. */
[[gnu::always_inline]] inline void Corrector::carryAccepted (PitchResult& into) const noexcept
{
    into.frequencyHz = accepted.frequencyHz;
    into.midi = accepted.midi;
    into.confidence = accepted.confidence;
}

/** An onset: the voice began somewhere in the analysed stretch, so claim all of it, dropping the unvoiced
    verdicts queued over it. */
[[gnu::always_inline]] inline void Corrector::claimOnset (PitchResult& r, int64_t ringSpan) noexcept
{
    r.time = std::min (r.time, sampleCounter - ringSpan + roundHalfAway (0.003 * sampleRate));
    while (queueCount > 0)
    {
        const auto& newest = queue[(size_t) ((queueRead + queueCount - 1) % queueSize)];
        if (newest.voiced || newest.time < r.time)
            break;
        --queueCount;
    }
    onsetTime = r.time;
    onsetSettled = false;
}

/** A settled voice: a verdict far from the accepted pitch, or on another note, is held as a candidate
    until it proves stable (or has waited long enough), and then rewrites the verdicts since it began. */
[[gnu::always_inline]] inline void Corrector::stabilise (PitchResult& r) noexcept
{
    if (! pending)
    {
        if (std::abs (r.midi - accepted.midi) > 0.25 || chooseNote (accepted.midi, noteChoice) != chooseNote (r.midi, noteChoice))
        {
            pendingStart = r.time;
            candidate = r;
            pending = true;
            pendingCount = 0;
            carryAccepted (r);
        }
        else
            accepted = r;
    }
    else
    {
        ++pendingCount;
        const bool stable = pendingCount >= 2 && std::abs (r.midi - candidate.midi) < 0.06;
        candidate = r;
        if (stable || pendingCount >= 8)
        {
            pending = false;
            accepted = r;
            overwriteQueuedFrom (pendingStart, r);
        }
        else
            carryAccepted (r);
    }
}

/** Onto the queue's end, dropping the oldest when it is full. */
[[gnu::always_inline]] inline void Corrector::enqueue (const PitchResult& r) noexcept
{
    if (queueCount == queueSize)
    {
        queueRead = (queueRead + 1) % queueSize;
        --queueCount;
    }
    queue[(size_t) ((queueRead + queueCount) % queueSize)] = r;
    ++queueCount;
}

void Corrector::acceptResult (PitchResult r) noexcept
{
    if (noteChoice.mode == studio && r.voiced)
    {
        const int64_t ringSpan = (int64_t) decimatedSize * decimationFactor;
        if (! previousVoiced)
            claimOnset (r, ringSpan);

        if (! onsetSettled && sampleCounter - onsetTime >= ringSpan)
        {
            // The first verdict on a ring that holds only the new voice replaces the guesses since the onset.
            onsetSettled = true;
            overwriteQueuedFrom (onsetTime, r);
            accepted = r;
            pending = false;
        }
        else if (previousVoiced && onsetSettled)
            stabilise (r);
    }
    if (! r.voiced)
        pending = false;

    previousVoiced = r.voiced;
    enqueue (r);
}

//==============================================================================
NoteChoice RackEngine::choiceInForce (const RackSettings& s) const noexcept
{
    auto c = noteChoiceFromSettings (s);
    if (lowLatency && c.mode == studio)
        c.mode = live;
    return c;
}

bool RackEngine::prepare (double sampleRate, int numChannels, bool) noexcept
{
    // The channel count is taken only with a preparation that holds, so a refused one leaves the
    // running engine as it was.
    if (! corrector.prepare (sampleRate, numChannels))
        return false;
    channels = numChannels;
    inputPeak = outputPeak = 0.0f;
    silentSamples = 0;
    return true;
}

bool RackEngine::prepareBeforeSettings() noexcept { return corrector.applySettings (choiceInForce (settings)); }

bool RackEngine::applySettings (const RackSettings& s, bool) noexcept
{
    if (! corrector.isPrepared() || s.scale < 0 || s.scale > 8 || ! insidePlainRange (parameterLayout(), Param::lean, s.lean))
        return false;
    const auto choice = choiceInForce (s);
    if (! choice.isValid())
        return false;
    settings = s;
    return corrector.applySettings (choice);
}

void RackEngine::publish() noexcept
{
    const auto& v = corrector.currentVerdict();
    publishedVoiced.store (v.voiced, std::memory_order_relaxed);
    publishedInputMidi.store ((float) v.midi, std::memory_order_relaxed);
    // A bypassed module corrects nothing, whatever the glide underneath would apply once it plays again.
    publishedCorrectedMidi.store ((float) (v.midi + (settings.bypass ? 0.0 : v.correction)), std::memory_order_relaxed);
    blockSequence.fetch_add (1, std::memory_order_release);
}

bool RackEngine::process (float* const* io, int numChannels, int numSamples) noexcept
{
    if (io == nullptr || numChannels != channels || numSamples < 0)
        return false;
    inputPeak = outputPeak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        if (io[c] == nullptr)
            return false;
        inputPeak = std::max (inputPeak, finitePeak (io[c], numSamples));
    }
    if (! corrector.process (io, numChannels, numSamples))
        return false;
    silentSamples = inputPeak == 0.0f ? silentSamples + numSamples : 0;
    publish();

    for (int c = 0; c < numChannels; ++c)
        outputPeak = std::max (outputPeak, finitePeak (io[c], numSamples)); // the output is finite throughout
    return true;
}

bool RackEngine::atRest() const noexcept { return silentSamples >= Corrector::ringSize && corrector.atRest(); }

void RackEngine::advanceModulation (int numSamples) noexcept
{
    corrector.advanceThroughRest (numSamples);
    silentSamples += numSamples;
    inputPeak = outputPeak = 0.0f;
    publish();
}

ModuleMeters RackEngine::meters() const noexcept
{
    ModuleMeters m;
    m.inputPeak = inputPeak;
    m.outputPeak = outputPeak;
    return m;
}

juce::var RackEngine::analysis (bool restart)
{
    auto& acc = corrector.accumulators;
    auto take = [restart] (std::atomic<float>& a) {
        return (double) (restart ? a.exchange (0.0f, std::memory_order_relaxed) : a.load (std::memory_order_relaxed));
    };
    juce::Array<juce::var> classes;
    for (auto& pitchClass : acc.pitchClasses)
        classes.add (take (pitchClass));
    const double drift = take (acc.driftSum);
    const double weight = take (acc.weight);
    const double voicedSeconds = take (acc.voicedSeconds);

    // "voiced" only when a block ran since the previous request and ended voiced.
    const int32_t sequence = blockSequence.load (std::memory_order_acquire);
    const bool freshBlock = sequence != lastSequenceSeen;
    lastSequenceSeen = sequence;

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("pitchClasses", classes);
    reply->setProperty ("driftCents", weight != 0.0 ? drift / weight : 0.0);
    reply->setProperty ("weight", weight);
    reply->setProperty ("voicedSeconds", voicedSeconds);
    reply->setProperty ("voiced", freshBlock && publishedVoiced.load (std::memory_order_relaxed));
    reply->setProperty ("inputMidi", (double) publishedInputMidi.load (std::memory_order_relaxed));
    reply->setProperty ("correctedMidi", (double) publishedCorrectedMidi.load (std::memory_order_relaxed));
    return juce::var (reply);
}
} // namespace vantor::tune
