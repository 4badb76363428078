#include "Shared/Psola.h"

#include "Shared/AvxClone.h"

#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <numbers>

namespace vantor::shared
{
bool PsolaVoices::prepare (double newSampleRate, bool lowLatencyFlag)
{
    rate = newSampleRate;
    lowLatencyMode = lowLatencyFlag;
    window = (int32_t) roundHalfAway ((lowLatencyMode ? 0.020 : 0.050) * rate);
    longestPeriod = rate / 65.0;

    // Room for the longest voice delay (120 ms), the grains around it and the output lag.
    historySize = (size_t) (0.12 * rate) + (size_t) (6.0 * longestPeriod) + 16 + (size_t) window;
    // Room for the lag plus the look-ahead and widest grain that can be placed ahead of the read point.
    const auto accumulatorSize = (size_t) window + (size_t) (8.0 * longestPeriod) + 16;
    // A grain's reads span at most two of its periods, none longer than the longest.
    historyMirror = (size_t) std::ceil (2.0 * longestPeriod) + 4;
    history.assign (historySize + historyMirror, 0.0f);
    for (auto& accumulator : accumulators)
        accumulator.assign (accumulatorSize, 0.0f);
    for (auto& grains : pending)
        grains.assign (pendingCapacity, PendingGrain {});

    pitchTracker.prepare (rate);
    reset();
    return true;
}

void PsolaVoices::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    for (auto& accumulator : accumulators)
        std::fill (accumulator.begin(), accumulator.end(), 0.0f);
    pitchTracker.reset();
    markWriteIndex = markCount = 0;
    sampleCounter = 0;
    historyIndex = accumulatorIndex = 0;
    nextMarkPosition = 0.0;
    synthesisTimes.fill (0.0);
    for (size_t v = 0; v < (size_t) numVoices; ++v)
        noteNextPlacement (v);
    pendingCount.fill (0);
}

void PsolaVoices::addMarks (double spacing) noexcept
{
    const auto now = (double) sampleCounter;
    const bool voiced = pitchTracker.voiced();
    while (nextMarkPosition + spacing < now)
    {
        marks[markWriteIndex] = { nextMarkPosition, spacing, voiced };
        nextMarkPosition += spacing;
        markWriteIndex = (markWriteIndex + 1) % markCapacity;
        markCount = std::min (markCount + 1, markCapacity);
    }
}

const PsolaMark* PsolaVoices::nearestMark (double target) const noexcept
{
    // Marks lie in rising order, so the walk back from the newest ends once they fall behind the best.
    const PsolaMark* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    size_t index = markWriteIndex;
    for (size_t seen = 0; seen < markCount; ++seen)
    {
        index = index == 0 ? markCapacity - 1 : index - 1;
        const auto& mark = marks[index];
        if (mark.position < target - bestDistance)
            break;
        const double distance = std::abs (mark.position - target);
        if (distance < bestDistance)
        {
            best = &mark;
            bestDistance = distance;
        }
    }
    return best;
}

void PsolaVoices::placeGrain (size_t voiceIndex, double synthesisTime, const PsolaMark& mark, double pitch, double formant) noexcept
{
    const double period = mark.period;
    const double halfWidth = period / formant;
    // Overlapping grains sum to 1 at ratio 1; re-spacing by pitch / formant changes their overlap.
    const double amplitude = voices[voiceIndex].gain / std::max (pitch / formant, 0.5);

    const auto now = (int64_t) sampleCounter;
    const int64_t lag = window;
    const auto last = (int64_t) std::floor (synthesisTime + halfWidth);
    // Output times already read are skipped.
    auto i = std::max ((int64_t) std::ceil (synthesisTime - halfWidth), now - lag);
    if (i > last)
        return;

    // The Hann window by rotation: one cosine per grain instead of one per sample.
    const double step = std::numbers::pi / halfWidth;
    const double phase = (double) (i - synthesisTime) * step;
    // The read position moves through two analysis periods while the grain spans its own width.
    const double readScale = period / halfWidth;
    PendingGrain grain { synthesisTime, mark.position, readScale, amplitude, std::cos (phase), std::sin (phase), std::cos (step), std::sin (step), i, last, -1, 0 };

    // Written now up to the end of the current span, the rest span by span after the grains placed before.
    auto& accumulator = accumulators[voiceIndex];
    const int64_t outputTime = now - lag;
    const int64_t spanEnd = outputTime - outputTime % spanLength + spanLength - 1;
    const size_t slot = (size_t) ((uint64_t) (i + lag) % accumulator.size());
    if (pendingCount[voiceIndex] == pendingCapacity) // beyond what valid voice records ask: all of it now
    {
        writeGrain (grain, last, accumulator, slot);
        return;
    }
    writeGrain (grain, spanEnd, accumulator, slot);
    if (grain.next <= last)
        pending[voiceIndex][pendingCount[voiceIndex]++] = grain;
}

namespace
{
using Double4 = double __attribute__ ((vector_size (32)));
using Long4 = long long __attribute__ ((vector_size (32)));
using Int4 = int __attribute__ ((vector_size (16)));
using Float4 = float __attribute__ ((vector_size (16)));

/** What writing a grain's samples reads of it: one sample at a time, or two to a vector, each lane
    computing what the one-sample form computes for its sample (the floor of a position in [0, 2^52) by
    the round-to-integer constant), so the sums are the same to the bit. */
struct GrainSampleWriter
{
    double synthesisTime, position, readScale, amplitude, cosStep, sinStep;
    double baseWhole;
    size_t baseSlot;

    [[gnu::always_inline]] void rotate (double& cosine, double& sine) const noexcept
    {
        const double rotated = cosine * cosStep - sine * sinStep;
        sine = sine * cosStep + cosine * sinStep;
        cosine = rotated;
    }

    [[gnu::always_inline]] float one (int64_t i, const float* h, double cosine) const noexcept
    {
        const double readPosition = position + (double) (i - synthesisTime) * readScale;
        const double whole = (double) (int64_t) readPosition; // floor, the position being >= 0
        const double fraction = readPosition - whole;
        // Past the ring's end the mirror holds its first slots.
        const size_t k = baseSlot + (size_t) ((int64_t) whole - (int64_t) baseWhole);
        const double s = (double) h[k] * (1.0 - fraction) + (double) h[k + 1] * fraction;
        return (float) (amplitude * (0.5 + 0.5 * cosine) * s);
    }

    [[gnu::always_inline]] __m128 two (__m128d times, const float* h, __m128d cosines) const noexcept
    {
        const __m128d readPosition = _mm_add_pd (_mm_set1_pd (position),
                                                 _mm_mul_pd (_mm_sub_pd (times, _mm_set1_pd (synthesisTime)), _mm_set1_pd (readScale)));
        const __m128d magic = _mm_set1_pd (4503599627370496.0); // 2^52: adding it rounds to an integer
        const __m128d nearest = _mm_sub_pd (_mm_add_pd (readPosition, magic), magic);
        const __m128d whole = _mm_sub_pd (nearest, _mm_and_pd (_mm_cmpgt_pd (nearest, readPosition), _mm_set1_pd (1.0)));
        const __m128d fraction = _mm_sub_pd (readPosition, whole);
        const __m128i offsets = _mm_cvttpd_epi32 (_mm_sub_pd (whole, _mm_set1_pd (baseWhole)));
        const size_t k0 = baseSlot + (size_t) _mm_cvtsi128_si32 (offsets);
        const size_t k1 = baseSlot + (size_t) _mm_cvtsi128_si32 (_mm_shuffle_epi32 (offsets, 1));
        const __m128d a = _mm_setr_pd ((double) h[k0], (double) h[k1]);
        const __m128d b = _mm_setr_pd ((double) h[k0 + 1], (double) h[k1 + 1]);
        const __m128d s = _mm_add_pd (_mm_mul_pd (a, _mm_sub_pd (_mm_set1_pd (1.0), fraction)), _mm_mul_pd (b, fraction));
        const __m128d window = _mm_add_pd (_mm_set1_pd (0.5), _mm_mul_pd (_mm_set1_pd (0.5), cosines));
        return _mm_cvtpd_ps (_mm_mul_pd (_mm_mul_pd (_mm_set1_pd (amplitude), window), s));
    }

    /** two, four samples at a time (an AVX vector where the build has it). */
    [[gnu::always_inline]] Float4 four (const Double4& times, const float* h, const Double4& cosines) const noexcept
    {
        const Double4 readPosition = position + (times - synthesisTime) * readScale;
        const Double4 nearest = (readPosition + 4503599627370496.0) - 4503599627370496.0;
        const Double4 ones = { 1.0, 1.0, 1.0, 1.0 };
        const Double4 whole = nearest - (Double4) ((Long4) (nearest > readPosition) & (Long4) ones);
        const Double4 fraction = readPosition - whole;
        const Int4 offsets = __builtin_convertvector (whole - baseWhole, Int4);
        const size_t k0 = baseSlot + (size_t) offsets[0], k1 = baseSlot + (size_t) offsets[1];
        const size_t k2 = baseSlot + (size_t) offsets[2], k3 = baseSlot + (size_t) offsets[3];
        const Double4 a = { (double) h[k0], (double) h[k1], (double) h[k2], (double) h[k3] };
        const Double4 b = { (double) h[k0 + 1], (double) h[k1 + 1], (double) h[k2 + 1], (double) h[k3 + 1] };
        const Double4 s = a * (1.0 - fraction) + b * fraction;
        const Double4 window = 0.5 + 0.5 * cosines;
        return __builtin_convertvector ((amplitude * window) * s, Float4);
    }
};

/** count samples of a grain from output time first on, added to out[0 .. count - 1] from the history h;
    the window's rotation, carried in cosine and sine, moves on with them. */
VANTOR_WITH_AVX_CLONE void writeGrainSamples (const GrainSampleWriter& writer, int64_t first, int64_t count, const float* h, float* out,
                                              double& cosine, double& sine) noexcept
{
    // The rotation on (cosine, sine) in one vector: (c cs + s (-ss), s cs + c ss), each lane the
    // products and sum of the one-sample form.
    __m128d rotation = _mm_setr_pd (cosine, sine);
    const __m128d cosSteps = _mm_set1_pd (writer.cosStep), sinSteps = _mm_setr_pd (-writer.sinStep, writer.sinStep);
    const auto rotate = [&] {
        rotation = _mm_add_pd (_mm_mul_pd (rotation, cosSteps), _mm_mul_pd (_mm_shuffle_pd (rotation, rotation, 1), sinSteps));
    };
    int64_t n = 0;
    Double4 times4 = { (double) first, (double) (first + 1), (double) (first + 2), (double) (first + 3) };
    for (; n + 4 <= count; n += 4)
    {
        const __m128d at0 = rotation;
        rotate();
        const __m128d low = _mm_unpacklo_pd (at0, rotation);
        rotate();
        const __m128d at2 = rotation;
        rotate();
        const __m128d high = _mm_unpacklo_pd (at2, rotation);
        rotate();
        const Float4 y = writer.four (times4, h, Double4 { low[0], low[1], high[0], high[1] });
        Float4 sum;
        std::memcpy (&sum, out + n, sizeof (sum));
        sum += y;
        std::memcpy (out + n, &sum, sizeof (sum));
        times4 += 4.0;
    }
    __m128d times = _mm_setr_pd ((double) (first + n), (double) (first + n + 1));
    for (; n + 2 <= count; n += 2)
    {
        const __m128d at0 = rotation;
        rotate();
        const __m128d cosines = _mm_unpacklo_pd (at0, rotation);
        rotate();
        const __m128 y = writer.two (times, h, cosines);
        _mm_storel_pi ((__m64*) (out + n), _mm_add_ps (y, _mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (out + n))));
        times = _mm_add_pd (times, _mm_set1_pd (2.0));
    }
    double c = _mm_cvtsd_f64 (rotation), s = _mm_cvtsd_f64 (_mm_unpackhi_pd (rotation, rotation));
    if (n < count)
    {
        out[n] += writer.one (first + n, h, c);
        writer.rotate (c, s);
    }
    cosine = c;
    sine = s;
}
} // namespace

void PsolaVoices::writeGrain (PendingGrain& grain, int64_t upTo, std::vector<float>& accumulator, size_t slot) const noexcept
{
    const size_t accumulatorSize = accumulator.size();
    const int64_t end = std::min (upTo, grain.last);
    double cosine = grain.cosine, sine = grain.sine;
    const double cosStep = grain.cosStep, sinStep = grain.sinStep;
    int64_t i = grain.next;
    const auto rotate = [&] {
        const double rotated = cosine * cosStep - sine * sinStep;
        sine = sine * cosStep + cosine * sinStep;
        cosine = rotated;
        if (++slot == accumulatorSize)
            slot = 0;
    };
    if (grain.baseWhole < 0)
    {
        // Reads before the start of the history (just after a reset) add nothing. The read position
        // only rises, so once it is past 0 it stays there.
        for (; i <= end; ++i)
        {
            const double readPosition = grain.position + (double) (i - grain.synthesisTime) * grain.readScale;
            if (readPosition >= 0.0)
            {
                grain.baseWhole = (int64_t) readPosition;
                grain.baseSlot = (size_t) ((uint64_t) grain.baseWhole % historySize);
                break;
            }
            rotate();
        }
    }
    const float* const h = history.data();
    float* const out = accumulator.data();
    const GrainSampleWriter writer { grain.synthesisTime, grain.position, grain.readScale, grain.amplitude,
                                     grain.cosStep, grain.sinStep, (double) grain.baseWhole, grain.baseSlot };
    while (i <= end)
    {
        // Up to the end of the accumulator ring, then on from its start.
        const int64_t stop = i + std::min<int64_t> (end - i + 1, (int64_t) (accumulatorSize - slot));
        VANTOR_AVX_CHOSEN (writeGrainSamples (writer, i, stop - i, h, out + slot, cosine, sine));
        slot += (size_t) (stop - i);
        i = stop;
        if (slot == accumulatorSize)
            slot = 0;
    }
    grain.next = i;
    grain.cosine = cosine;
    grain.sine = sine;
}

void PsolaVoices::take (double x) noexcept
{
    history[historyIndex] = (float) x;
    if (historyIndex < historyMirror)
        history[historySize + historyIndex] = (float) x;
    if (++historyIndex == historySize)
        historyIndex = 0;
    pitchTracker.push (x);

    analysisHop = pitchTracker.voiced() ? pitchTracker.periodSamples() : 0.005 * rate;
    addMarks (analysisHop);
}

void PsolaVoices::writePendingSpans (size_t v, int64_t outputTime, size_t readSlot) noexcept
{
    // The next span of every grain placed before, in the order placed.
    auto& grains = pending[v];
    size_t kept = 0;
    for (size_t n = 0; n < pendingCount[v]; ++n)
    {
        auto& grain = grains[n];
        if (grain.next <= outputTime + spanLength - 1)
        {
            size_t slot = readSlot + (size_t) (grain.next - outputTime);
            if (slot >= accumulators[v].size())
                slot -= accumulators[v].size();
            writeGrain (grain, outputTime + spanLength - 1, accumulators[v], slot);
        }
        if (grain.next <= grain.last)
        {
            if (kept != n)
                grains[kept] = grain;
            ++kept;
        }
    }
    pendingCount[v] = kept;
}

void PsolaVoices::placeDueGrains (size_t v, int64_t outputTime) noexcept
{
    const auto& voice = voices[v];
    double& synthesisTime = synthesisTimes[v];
    const double lookAhead = lookAheadOf (voice);
    while (synthesisTime - lookAhead <= (double) outputTime)
    {
        const PsolaMark* mark = nearestMark (synthesisTime - voice.delaySamples);
        double advance = 0.005 * rate;
        if (mark != nullptr)
        {
            advance = mark->period;
            if (voice.enabled)
            {
                // Unvoiced stretches are copied unchanged.
                const double pitch = mark->voiced ? voice.pitchRatio : 1.0;
                const double formant = mark->voiced ? voice.formantRatio : 1.0;
                placeGrain (v, synthesisTime, *mark, pitch, formant);
                advance /= pitch;
            }
        }
        synthesisTime += advance;
    }
    noteNextPlacement (v);
}

void PsolaVoices::advanceResting (int64_t numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    pitchTracker.advanceResting (numSamples);
    // Marks and placements depend only on where the last of the samples stands: at rest every mark is
    // unvoiced, one hop long, so each placement moves its voice on by that hop.
    const uint64_t last = sampleCounter + (uint64_t) numSamples - 1;
    sampleCounter = last;
    analysisHop = 0.005 * rate;
    addMarks (analysisHop);
    const auto outputTime = (int64_t) last - window;
    for (size_t v = 0; v < (size_t) numVoices; ++v)
    {
        double& synthesisTime = synthesisTimes[v];
        if (outputTime < 0)
            synthesisTime = 0.0;
        else
        {
            const double lookAhead = lookAheadOf (voices[v]);
            while (synthesisTime - lookAhead <= (double) outputTime)
                synthesisTime += analysisHop;
        }
        noteNextPlacement (v);
    }
    pendingCount.fill (0);
    sampleCounter = last + 1;
    historyIndex = (size_t) (sampleCounter % historySize);
    accumulatorIndex = (size_t) (sampleCounter % accumulators[0].size());
}

void PsolaVoices::render (double& left, double& right) noexcept
{
    const auto outputTime = (int64_t) sampleCounter - window;
    const size_t readSlot = accumulatorIndex;
    if (++accumulatorIndex == accumulators[0].size())
        accumulatorIndex = 0;

    if (outputTime < 0)
    {
        synthesisTimes.fill (0.0);
        for (size_t v = 0; v < (size_t) numVoices; ++v)
            noteNextPlacement (v);
    }
    else if (const bool spanStarts = outputTime % spanLength == 0; spanStarts || lowLatencyMode || outputTime >= earliestPlacement)
    {
        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            if (spanStarts)
                writePendingSpans (v, outputTime, readSlot);
            if (placesGrainAt (v, outputTime))
                placeDueGrains (v, outputTime);
        }
    }

    // Left and right in the lanes of one vector, each lane the sum the voices make in their order.
    __m128d sum = _mm_setzero_pd();
    for (size_t v = 0; v < (size_t) numVoices; ++v)
    {
        const auto& voice = voices[v];
        float& slot = accumulators[v][readSlot];
        const float y = slot;
        slot = 0.0f;
        levels[v] = std::max (levels[v], std::abs (y));
        sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd ((double) y), _mm_setr_pd (voice.leftGain, voice.rightGain)));
    }
    left = _mm_cvtsd_f64 (sum);
    right = _mm_cvtsd_f64 (_mm_unpackhi_pd (sum, sum));
    ++sampleCounter;
}
} // namespace vantor::shared
