/*
 * Look-ahead peak limiter: it drives the input, measures peaks against a ceiling and multiplies
 * the delayed audio by a gain that is already down when the peak arrives. For each sample, process
 * runs detectorPeaks, linkedGains with gainFor, then writeOutputs; writeCount numbers the slots of
 * the rings and goes up between gain and output. A peak's need passes through a sliding minimum, a
 * release envelope and two running averages. prepare sizes the rings and builds the phase table,
 * so it comes first. While gainStatesTwin holds, one gain computation serves both channels.
 */
#include "Core/Brimlock/BrimlockEngine.h"
#include "Core/Brimlock/BrimlockMeters.h"

#include "Shared/FastExpLog.h"
#include "Shared/Rest.h"
#include "framework/Rounding.h"

#include <cmath>
#include <numbers>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace vantor::limiter
{
namespace
{
constexpr uint64_t recomputeInterval = 8192; // samples between exact recomputations of the running sums

// Sums the series of the modified Bessel function: term holds (z / 2)^m / m! and its square is
// added. For z = 8 the terms run 4, 8, 10.67, 10.67 and shrink from there, so 39 of them are ample
// for a double.
double besselI0 (double z) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int m = 1; m <= 39; ++m)
    {
        term *= (z / 2.0) / m;
        sum += term * term;
    }
    return sum;
}

// Through the short polynomials (relative error below 1e-11): the audio path runs them per sample.
double dbToGain (double db) noexcept { return dsp::expAccurate (db * 0.11512925464970229); }
double gainToDb (double gain) noexcept { return 20.0 * dsp::log10Accurate (gain); }
} // namespace

// Each phase is a windowed sinc that reads the history at position 16 - p / 8: phase 4 lies
// halfway between entries 15 and 16, phase 0 on entry 16 itself. The values are stored by tap
// first, so one history entry can be multiplied into all eight phases at once.
void PhaseTable::build()
{
    largestGain = 0.0;
    for (int p = 0; p < phases; ++p)
    {
        std::array<double, taps> values {};
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            const double x = p / 8.0 + k - 16.0;
            const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (std::numbers::pi * x) / (std::numbers::pi * x);
            const double r = x / 16.0;
            // The test keeps the root's argument positive. Only the first tap of phase 0, at x =
            // -16, falls on the edge and gets 0.
            const double window = std::abs (r) < 1.0 ? besselI0 (8.0 * std::sqrt (1.0 - r * r)) / besselI0 (8.0) : 0.0;
            values[(size_t) k] = sinc * window;
            sum += values[(size_t) k];
        }
        double absolute = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            // Dividing by the sum makes the taps of a phase add up to 1, so a constant signal is
            // estimated at its own level.
            kernel[(size_t) k][(size_t) p] = values[(size_t) k] / sum;
            meterKernel[(size_t) k][(size_t) p] = (float) (values[(size_t) k] / sum);
            absolute += std::abs (values[(size_t) k] / sum);
        }
        // The largest sum of absolute taps bounds every estimate: a history whose entries stay
        // within a cannot give more than a * largestGain. The detector and the true-peak meter
        // rely on this to skip the sums.
        largestGain = std::max (largestGain, absolute);
    }
}

#if defined(__SSE2__) || defined(_M_X64)
namespace
{
// Asked once at start-up. The init call has to come first, because a static initialiser may run
// before the runtime has read the processor's features.
const bool processorHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

/** The phases' sums as the SSE2 loop forms them, four phases to a 256-bit vector: each lane adds the same
    products in the same order (no fused multiply-add), so the sums are bit-identical. */
__attribute__ ((target ("avx"))) void phaseSumsAvx (const PhaseTable& table, const double* h, __m128d (&acc)[PhaseTable::phases / 2]) noexcept
{
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    // Unrolled: the loop's own counting and addressing cost as much as its sums.
#pragma GCC unroll 32
    for (int k = 0; k < PhaseTable::taps; ++k)
    {
        const __m256d x = _mm256_broadcast_sd (h + k);
        const double* row = table.kernel[(size_t) k].data();
        low = _mm256_add_pd (low, _mm256_mul_pd (_mm256_loadu_pd (row), x));
        high = _mm256_add_pd (high, _mm256_mul_pd (_mm256_loadu_pd (row + 4), x));
    }
    acc[0] = _mm256_castpd256_pd128 (low);
    acc[1] = _mm256_extractf128_pd (low, 1);
    acc[2] = _mm256_castpd256_pd128 (high);
    acc[3] = _mm256_extractf128_pd (high, 1);
    // Clears the upper register halves, which could otherwise slow down SSE code that follows; the
    // sums have already been split into 128-bit values.
    _mm256_zeroupper();
}

// The single-precision sums for the output meter: all eight phases fit one 256-bit register,
// returned as phases 0 to 3 in low and 4 to 7 in high.
__attribute__ ((target ("avx"))) void phaseSumsAvx (const PhaseTable& table, const float* h, __m128& low, __m128& high) noexcept
{
    __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 32
    for (int k = 0; k < PhaseTable::taps; ++k)
        sum = _mm256_add_ps (sum, _mm256_mul_ps (_mm256_loadu_ps (table.meterKernel[(size_t) k].data()), _mm256_broadcast_ss (h + k)));
    low = _mm256_castps256_ps128 (sum);
    high = _mm256_extractf128_ps (sum, 1);
    _mm256_zeroupper();
}
} // namespace
#endif

// Gives the largest magnitude of phases 1 to 7, the points strictly between entries 15 and 16.
// Phase 0 is left out because the callers take the magnitude of entry 16 themselves.
double PhaseTable::largestInterSample (const double* h) const noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    // All eight phases side by side, two per register (four where the processor has AVX): one pass over
    // the history.
    __m128d acc[phases / 2] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
    if (processorHasAvx)
        phaseSumsAvx (*this, h, acc);
    else
        for (int k = 0; k < taps; ++k)
        {
            const __m128d x = _mm_set1_pd (h[k]);
            // The aligned loads need the kernel on a 16-byte boundary; a row of eight doubles is
            // 64 bytes, so each row then starts on one too.
            const double* row = kernel[(size_t) k].data();
            for (int q = 0; q < phases / 2; ++q)
                acc[q] = _mm_add_pd (acc[q], _mm_mul_pd (_mm_load_pd (row + 2 * q), x));
        }
    const __m128d signBit = _mm_set1_pd (-0.0);
    __m128d largest = _mm_andnot_pd (signBit, _mm_unpackhi_pd (acc[0], acc[0])); // phase 0 is entry 16 itself
    for (int q = 1; q < phases / 2; ++q)
        largest = _mm_max_pd (largest, _mm_andnot_pd (signBit, acc[q]));
    return std::max (_mm_cvtsd_f64 (largest), _mm_cvtsd_f64 (_mm_unpackhi_pd (largest, largest)));
#else
    std::array<double, phases> acc {};
    for (int k = 0; k < taps; ++k)
        for (int p = 0; p < phases; ++p)
            acc[(size_t) p] += kernel[(size_t) k][(size_t) p] * h[k];
    double largest = 0.0;
    for (int p = 1; p < phases; ++p)
        largest = std::max (largest, std::abs (acc[(size_t) p]));
    return largest;
#endif
}

float PhaseTable::largestInterSample (const float* h) const noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    if (processorHasAvx)
        phaseSumsAvx (*this, h, low, high);
    else
        for (int k = 0; k < taps; ++k)
        {
            const __m128 x = _mm_set1_ps (h[k]);
            low = _mm_add_ps (low, _mm_mul_ps (_mm_load_ps (meterKernel[(size_t) k].data()), x));
            high = _mm_add_ps (high, _mm_mul_ps (_mm_load_ps (meterKernel[(size_t) k].data() + 4), x));
        }
    const __m128 signBit = _mm_set1_ps (-0.0f);
    // Lane 0 of low is phase 0 (entry 16): replace it by phase 1 so it does not count.
    low = _mm_shuffle_ps (low, low, _MM_SHUFFLE (3, 2, 1, 1));
    __m128 largest = _mm_max_ps (_mm_andnot_ps (signBit, low), _mm_andnot_ps (signBit, high));
    // Folds four lanes into two and then into one, which leaves the overall maximum in lane 0.
    largest = _mm_max_ps (largest, _mm_movehl_ps (largest, largest));
    largest = _mm_max_ss (largest, _mm_shuffle_ps (largest, largest, 1));
    return _mm_cvtss_f32 (largest);
#else
    std::array<float, phases> acc {};
    for (int k = 0; k < taps; ++k)
        for (int p = 0; p < phases; ++p)
            acc[(size_t) p] += meterKernel[(size_t) k][(size_t) p] * h[k];
    float largest = 0.0f;
    for (int p = 1; p < phases; ++p)
        largest = std::max (largest, std::abs (acc[(size_t) p]));
    return largest;
#endif
}

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;

    // The longest look-ahead, 5 ms or 1 ms in low-latency mode: 240 or 48 samples at 48 kHz. The
    // delays are set from this and not from the look-ahead in use, so the latency stays the same
    // when that setting moves.
    capacity = (int) roundHalfAway ((lowLatency ? 1.0 : 5.0) * 0.001 * sampleRate);
    ringSize = 4 * (uint64_t) capacity + 8;
    for (auto& ch : channelState)
    {
        // Detection judges entry 16 of the history, in its middle, so the audio waits 15 samples
        // beyond the capacity. The dry path has the same delay, which keeps the bypass blend
        // aligned in time.
        ch.driveDelay.setDelay (capacity + 15);
        ch.dryDelay.setDelay (capacity + 15);
        // All rings start at unity gain, so the first samples see no reduction.
        ch.need.assign ((size_t) ringSize, 1.0);
        ch.firstAverage.assign ((size_t) ringSize, 1.0);
        ch.secondAverage.assign ((size_t) ringSize, 1.0);
        ch.queue.assign ((size_t) ringSize, QueueEntry { 0, 1.0 });
        ch.overDb.assign ((size_t) ringSize, 0.0);
    }
    phaseTable.build();

    const int gainLength = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &driveGain, &ceilingGain, &gainLinkGain })
    {
        ramp->setLength (gainLength);
        ramp->reset (1.0f);
    }
    setFrameRampLengths (0.03);
    bypassRamp.reset (0.0f);

    startFromDefaults();
    truePeakMeter = gainReductionDb = 0.0f;
    return true;
}

void Engine::updateCoefficients (const Settings& next)
{
    // With a threshold of -6 dB and a ceiling of -1 dB the distance is 5 dB: a drive of 1.778 and,
    // when linked, a closing gain of 0.562, so quiet signals keep their level and peaks end at the
    // threshold. Linked, the distance is held at 0 or more, so the drive never attenuates.
    double distance = (double) next.ceilingDbfs - (double) next.thresholdDb;
    if (next.gainLink)
        distance = std::max (distance, 0.0);
    driveTarget = std::pow (10.0, distance / 20.0);
    ceilingTarget = std::pow (10.0, next.ceilingDbfs / 20.0);
    gainLinkTarget = next.gainLink ? std::pow (10.0, -distance / 20.0) : 1.0;
    if ((float) ceilingTarget < ceilingGain.target)
        inputLoudUntil = writeCount + PhaseTable::taps; // a lower ceiling: every recent sample may now reach it
    driveGain.retarget ((float) driveTarget);
    ceilingGain.retarget ((float) ceilingTarget);
    gainLinkGain.retarget ((float) gainLinkTarget);
    retargetBypass (next.bypass);

    truePeakOn = next.truePeak;
    autoReleaseOn = next.autoRelease;
    stereoLink = next.stereoLink;

    const double release = next.releaseMs * 0.001;
    // Auto release splits the setting into a fast and a slow envelope: 100 ms gives time constants
    // of 50 ms and 500 ms, the slow one charging over 0.4 s. The 1e-6 floor keeps a release of 0
    // from dividing by zero.
    releaseCoefficient = std::exp (-1.0 / (std::max (1.0e-6, autoReleaseOn ? 0.5 * release : release) * sampleRate));
    slowReleaseCoefficient = std::exp (-1.0 / (std::max (1.0e-6, 5.0 * release) * sampleRate));
    slowAttackCoefficient = 1.0 - std::exp (-1.0 / (0.4 * sampleRate));

    // At least 2 samples, so that both averages have a length of 1 or more; at most the capacity,
    // for which the rings and delays are sized.
    const int wanted = std::clamp ((int) roundHalfAway (next.lookaheadMs * 0.001 * sampleRate), 2, capacity);
    if (wanted != lookahead)
    {
        lookahead = wanted;
        // Old averages need clamping only once samples have been processed; before that the rings
        // hold nothing but ones.
        if (prepared)
            rebuildWindow (writeCount > 0);
    }
}

// Jumps the three gain ramps to the targets last computed, so new settings have to go through
// updateCoefficients first.
void Engine::snapSmoothing()
{
    driveGain.reset ((float) driveTarget);
    ceilingGain.reset ((float) ceilingTarget);
    gainLinkGain.reset ((float) gainLinkTarget);
}

void Engine::resetState()
{
    for (auto& ch : channelState)
    {
        ch.driveDelay.reset();
        ch.dryDelay.reset();
        ch.input.clear();
        ch.output.clear();
        ch.previousInterSample = 0.0;
        std::fill (ch.need.begin(), ch.need.end(), 1.0);
        std::fill (ch.firstAverage.begin(), ch.firstAverage.end(), 1.0);
        std::fill (ch.secondAverage.begin(), ch.secondAverage.end(), 1.0);
        std::fill (ch.overDb.begin(), ch.overDb.end(), 0.0);
        ch.releaseDb = ch.slowDb = 0.0;
    }
    // The count must be 0 before rebuildWindow runs: it then seeds each queue with a single 1 and
    // recomputes the sums from rings that already hold ones.
    writeCount = 0;
    inputLoudUntil = outputLoudUntil = 0;
    snapSmoothing();
    rebuildWindow (false);
    gainStatesTwin = true;
    inputPeak = outputPeak = truePeakMeter = gainReductionDb = 0.0f;
}

// Adds one need to the sliding minimum over the last lookahead entries. A queue of 0.5, 0.8 that
// receives 0.6 becomes 0.5, 0.6, since 0.8 can no longer be the minimum. Equal values are dropped
// too, so a steady 1 leaves exactly one entry, which atRest counts on.
void Engine::pushWindow (Channel& ch, uint64_t index, double value) noexcept
{
    // Monotonic queue: values rise from front to back, so the front is the window's minimum.
    while (ch.queueSize > 0 && ch.queue[(size_t) ((ch.queueHead + ch.queueSize - 1) % ringSize)].value >= value)
        --ch.queueSize;
    ch.queue[(size_t) ((ch.queueHead + ch.queueSize) % ringSize)] = { index, value };
    ++ch.queueSize;
    // Drops entries older than the window. The entry just added is never that old, so the queue
    // cannot run empty here.
    while (ch.queue[(size_t) ch.queueHead].index + (uint64_t) lookahead <= index)
    {
        ch.queueHead = (ch.queueHead + 1) % ringSize;
        --ch.queueSize;
    }
}

// Sets the window and average lengths for a new look-ahead, then rebuilds the queues from the
// stored needs and the sums from the stored averages, so a change while playing keeps what has
// been detected.
void Engine::rebuildWindow (bool clamp)
{
    windowDelay = capacity - lookahead;
    firstLength = std::max (1, lookahead / 2);
    // The two averages together span firstLength + secondLength - 1 = lookahead samples, the
    // length the minimum is held. A look-ahead of 96 gives 48 and 49: when a peak comes out, each
    // value in the averages is already at or below its need.
    secondLength = lookahead - firstLength + 1;

    const uint64_t n = writeCount;
    for (auto& ch : channelState)
    {
        if (ch.need.empty())
            continue;
        ch.queueHead = 0;
        ch.queueSize = 0;
        if (n == 0)
        {
            ch.queue[0] = { 0, 1.0 };
            ch.queueSize = 1;
        }
        else
        {
            // The index that gainFor pushed for the previous sample; replaying the lookahead
            // entries up to it leaves the queue as if the new window had been in force before.
            const uint64_t last = n >= (uint64_t) windowDelay + 1 ? n - (uint64_t) windowDelay - 1 : 0;
            const uint64_t first = last >= (uint64_t) lookahead - 1 ? last - ((uint64_t) lookahead - 1) : 0;
            for (uint64_t i = first; i <= last; ++i)
                pushWindow (ch, i, ch.need[(size_t) (i % ringSize)]);
        }

        if (clamp)
        {
            // The new window may hold needs the old averages never saw: start them at or below the
            // smallest recent need, so the first peaks of the new window meet their gain.
            double smallest = 1.0;
            // Looks further back than windowDelay + lookahead, which make up the capacity, because
            // the averages may still carry older needs.
            const uint64_t recent = std::min<uint64_t> (n, 2 * (uint64_t) capacity + 2);
            for (uint64_t k = 1; k <= recent; ++k)
                smallest = std::min (smallest, ch.need[(size_t) ringPositionBack (n, k, ringSize)]);
            for (uint64_t k = 1; k <= (uint64_t) capacity + 2; ++k)
            {
                const auto position = (size_t) ringPositionBack (n, k, ringSize);
                ch.firstAverage[position] = std::min (ch.firstAverage[position], smallest);
                ch.secondAverage[position] = std::min (ch.secondAverage[position], smallest);
            }
            // Raises the envelope to match the lowered averages, so the gain afterwards recovers
            // at the release rate instead of jumping back.
            ch.releaseDb = std::max (ch.releaseDb, -gainToDb (std::max (smallest, 1.0e-12)));
        }
    }
    recomputeAverages();
}

// Sums afresh the entries behind writeCount. gainFor only adds the newest value and subtracts the
// oldest, so rounding errors would otherwise pile up without end.
void Engine::recomputeAverages()
{
    for (auto& ch : channelState)
    {
        if (ch.firstAverage.empty())
            continue;
        ch.firstSum = ch.secondSum = 0.0;
        for (uint64_t k = 1; k <= (uint64_t) firstLength; ++k)
            ch.firstSum += ch.firstAverage[(size_t) ringPositionBack (writeCount, k, ringSize)];
        for (uint64_t k = 1; k <= (uint64_t) secondLength; ++k)
            ch.secondSum += ch.secondAverage[(size_t) ringPositionBack (writeCount, k, ringSize)];
    }
}

// Turns one sample's need into a finished gain. It must run before writeCount goes up, since slot
// and the reads behind it are relative to the current count. overDb and need have to describe the
// same reduction, because the attenuation is read from one wherever the other is the minimum.
double Engine::gainFor (Channel& ch, double overDb, double need, uint64_t slot) noexcept
{
    ch.need[(size_t) slot] = need;
    ch.overDb[(size_t) slot] = overDb;

    // A look-ahead shorter than the capacity lets needs into the window later, so the total delay
    // stays the same: at a capacity of 240 and a look-ahead of 96 they wait 144 samples. Until
    // that many samples have passed, entry 0 is used.
    const uint64_t index = writeCount >= (uint64_t) windowDelay ? writeCount - (uint64_t) windowDelay : 0;
    pushWindow (ch, index, ch.need[(size_t) (index % ringSize)]);
    const auto& front = ch.queue[(size_t) ch.queueHead];
    const double windowMinimum = front.value;

    // -20 log10 of the smallest need is the over it was made from (the need's own dB, exactly where the
    // need is 10^(-over / 20)): read beside it instead of taking the logarithm again. 240 dB is the
    // need's floor of 1e-12.
    const double attenuation = windowMinimum < 1.0 ? std::min (ch.overDb[(size_t) (front.index % ringSize)], 240.0) : 0.0;
    // More reduction is taken at once, less is approached exponentially: with a 100 ms release at
    // 48 kHz, 6 dB falls to 2.2 dB after 4800 samples.
    ch.releaseDb = attenuation >= ch.releaseDb ? attenuation : attenuation + (ch.releaseDb - attenuation) * releaseCoefficient;
    double used = ch.releaseDb;
    if (autoReleaseOn)
    {
        // The slow envelope rises only under lasting reduction, so a short peak recovers by the
        // fast one while dense material is held down longer; the larger of the two counts.
        ch.slowDb = attenuation > ch.slowDb ? ch.slowDb + (attenuation - ch.slowDb) * slowAttackCoefficient
                                            : attenuation + (ch.slowDb - attenuation) * slowReleaseCoefficient;
        used = std::max (used, ch.slowDb);
    }

    // The minimum caps the gain, so neither the envelope nor rounding in the conversion can lift
    // it above the need.
    const double g = std::min (windowMinimum, used > 0.0 ? dbToGain (-used) : 1.0);
    ch.firstAverage[(size_t) slot] = g;
    // The ring firstAverage holds the inputs of the first average, not its results; secondAverage
    // takes those results as the inputs of the second. The value leaving each sum lies exactly one
    // length back.
    ch.firstSum += g - ch.firstAverage[(size_t) ringPositionBack (writeCount, (uint64_t) firstLength, ringSize)];
    const double first = ch.firstSum / firstLength;
    ch.secondAverage[(size_t) slot] = first;
    ch.secondSum += first - ch.secondAverage[(size_t) ringPositionBack (writeCount, (uint64_t) secondLength, ringSize)];
    return std::min (ch.secondSum / secondLength, 1.0);
}

// Copies only what gainFor changes in one sample, which is enough solely because both channels'
// states were equal beforehand, at the same ring positions.
void Engine::mirrorGainState (uint64_t slot) noexcept
{
    const auto& from = channelState[0];
    auto& to = channelState[1];
    const auto at = (size_t) slot;
    to.need[at] = from.need[at];
    to.overDb[at] = from.overDb[at];
    to.firstAverage[at] = from.firstAverage[at];
    to.secondAverage[at] = from.secondAverage[at];
    // The window's last entry is the one just pushed; the pops and drops show in head and size.
    to.queueHead = from.queueHead;
    to.queueSize = from.queueSize;
    const auto back = (size_t) ((from.queueHead + from.queueSize - 1) % ringSize);
    to.queue[back] = from.queue[back];
    to.releaseDb = from.releaseDb;
    to.slowDb = from.slowDb;
    to.firstSum = from.firstSum;
    to.secondSum = from.secondSum;
}

// Compares exactly, without tolerance, and takes the queues in order of age since their heads may
// differ. Whole rings must match, so after relinking, differing entries first have to be
// overwritten, up to 968 samples at 48 kHz and 5 ms.
bool Engine::gainStatesEqual() const noexcept
{
    const auto& a = channelState[0];
    const auto& b = channelState[1];
    if (a.releaseDb != b.releaseDb || a.slowDb != b.slowDb || a.firstSum != b.firstSum || a.secondSum != b.secondSum
        || a.queueSize != b.queueSize)
        return false;
    for (uint64_t k = 0; k < a.queueSize; ++k)
    {
        const auto& x = a.queue[(size_t) ((a.queueHead + k) % ringSize)];
        const auto& y = b.queue[(size_t) ((b.queueHead + k) % ringSize)];
        if (x.index != y.index || x.value != y.value)
            return false;
    }
    return a.need == b.need && a.overDb == b.overDb && a.firstAverage == b.firstAverage && a.secondAverage == b.secondAverage;
}

ModuleMeters Engine::meters() const noexcept
{
    auto m = EngineFrameBase::meters();
    m.gainReductionDb = gainReductionDb;
    m.own[truePeakField] = truePeakMeter;
    return m;
}

// Each stage of a sample below is its own step, inlined into the block's loop.

[[gnu::always_inline]] inline void Engine::readOutputHistory() noexcept
{
    // The true peak starts again at 0 with each block: any history still holding signal must be read.
    for (int c = 0; c < numChannels; ++c)
    {
        const float* h = channelState[(size_t) c].output.view();
        for (int k = 0; k < PhaseTable::taps; ++k)
            if (h[k] != 0.0f)
                outputLoudUntil = writeCount + PhaseTable::taps;
    }
}

[[gnu::always_inline]] inline std::array<double, 2> Engine::detectorPeaks (const std::array<double, 2>& x, double drive,
                                                                            double ceiling) noexcept
{
    std::array<double, 2> peaks {};
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[(size_t) c];
        const double driven = drive * x[(size_t) c];
        ch.input.push (driven);
        // One sample this loud could push an estimate over the ceiling for as long as it stays in
        // the history, so the sums run for that many samples.
        if (std::abs (driven) * phaseTable.largestGain > ceiling)
            inputLoudUntil = writeCount + PhaseTable::taps;
        const double* h = ch.input.view();
        double peak = std::abs (h[16]);
        if (truePeakOn)
        {
            // A history that cannot reach the ceiling between its samples needs no estimate: it could
            // not change whether, or by how much, the peak is over.
            const double inter = writeCount < inputLoudUntil ? phaseTable.largestInterSample (h) : 0.0;
            // The previous estimate counts as well, so a peak between two samples lowers the gain
            // for both steps.
            peak = std::max ({ peak, inter, ch.previousInterSample });
            ch.previousInterSample = inter;
        }
        else
            ch.previousInterSample = 0.0;
        peaks[(size_t) c] = peak;
    }
    return peaks;
}

[[gnu::always_inline]] inline std::array<double, 2> Engine::linkedGains (const std::array<double, 2>& peaks, double ceiling,
                                                                          uint64_t slot) noexcept
{
    std::array<double, 2> gain {};
    if (numChannels == 2 && stereoLink == 1.0)
    {
        // Fully linked: both channels are over by the louder one's amount, whose need is the
        // ceiling's share of its peak (10^(-over / 20) without the two conversions).
        const double ratio = std::max (peaks[0], peaks[1]) / ceiling;
        const double over = ratio > 1.0 ? gainToDb (ratio) : 0.0;
        // Decided by over and not by ratio, so need is below 1 only where over is above 0. A peak
        // of twice the ceiling gives an over of 6.02 dB and a need of 0.5.
        const double need = over > 0.0 ? 1.0 / ratio : 1.0;
        if (gainStatesTwin)
        {
            gain[0] = gain[1] = gainFor (channelState[0], over, need, slot);
            mirrorGainState (slot);
        }
        else
            for (int c = 0; c < 2; ++c)
                gain[(size_t) c] = gainFor (channelState[(size_t) c], over, need, slot);
        return gain;
    }

    std::array<double, 2> overDb {};
    for (int c = 0; c < numChannels; ++c)
        overDb[(size_t) c] = peaks[(size_t) c] > ceiling ? gainToDb (peaks[(size_t) c] / ceiling) : 0.0;
    if (numChannels == 2 && stereoLink > 0.0)
    {
        const double louder = std::max (overDb[0], overDb[1]);
        // Moves each channel towards the louder one: overs of 6 and 0 dB at a link of 0.5 become 6
        // and 3 dB. The louder channel is unchanged, so linking never weakens its own limiting.
        for (auto& over : overDb)
            over += (louder - over) * stereoLink;
    }
    for (int c = 0; c < numChannels; ++c)
    {
        const double over = overDb[(size_t) c];
        gain[(size_t) c] = gainFor (channelState[(size_t) c], over, over > 0.0 ? dbToGain (-over) : 1.0, slot);
    }
    // Separate stereo computations let the states drift apart, so mirroring stops until
    // relinkGainStates or a reset allows it again.
    gainStatesTwin = gainStatesTwin && numChannels == 1;
    return gain;
}

[[gnu::always_inline]] inline void Engine::writeOutputs (float* const* channels, int n, const std::array<double, 2>& x, double drive,
                                                         const std::array<double, 2>& gain, double link, float bypass,
                                                         double& smallestGain) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[(size_t) c];
        // Both delays run whatever the bypass does, so either path is up to date when the blend
        // moves.
        const float delayed = ch.driveDelay.process ((float) (x[(size_t) c] * drive));
        smallestGain = std::min (smallestGain, gain[(size_t) c]);
        const float dry = ch.dryDelay.process ((float) x[(size_t) c]);
        float y = (float) (delayed * gain[(size_t) c] * link);
        if (bypass > 0.0f)
            y = bypass >= 1.0f ? dry : y + (dry - y) * bypass;
        if (! std::isfinite (y))
        {
            // A NaN or infinity may also sit in the delays, rings or sums and would keep coming
            // back, so all state is cleared and this sample becomes 0.
            resetState();
            y = 0.0f;
        }
        ch.output.push (y);
        // The meter holds the block's maximum, so the estimate is needed only while some recent
        // output could exceed it.
        if (std::abs (y) * phaseTable.largestGain > truePeakMeter)
            outputLoudUntil = writeCount + PhaseTable::taps;
        const float* h = ch.output.view();
        float truePeak = std::abs (h[16]);
        if (writeCount < outputLoudUntil)
            truePeak = std::max (truePeak, phaseTable.largestInterSample (h));
        truePeakMeter = std::max (truePeakMeter, truePeak);
        outputPeak = std::max (outputPeak, std::abs (y));
        channels[c][n] = y;
    }
}

void Engine::relinkGainStates() noexcept
{
    // Linked again after a time apart: once the channels' states have come together (the window and
    // rings refilled alike, the envelopes met), one computation serves both again.
    if (gainStatesTwin || numChannels != 2 || stereoLink != 1.0 || ! gainStatesEqual())
        return;
    // Equal windows may sit at different places of their rings: the second takes the first's places,
    // where mirroring writes from now on.
    auto& a = channelState[0];
    auto& b = channelState[1];
    for (uint64_t k = 0; k < a.queueSize; ++k)
        b.queue[(size_t) ((a.queueHead + k) % ringSize)] = a.queue[(size_t) ((a.queueHead + k) % ringSize)];
    b.queueHead = a.queueHead;
    gainStatesTwin = true;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;
    inputPeak = outputPeak = truePeakMeter = 0.0f;
    double smallestGain = 1.0;
    readOutputHistory();

    for (int n = 0; n < numSamples; ++n)
    {
        std::array<double, 2> x {};
        for (int c = 0; c < numChannels; ++c)
        {
            const float v = sanitise (channels[c][n]);
            inputPeak = std::max (inputPeak, std::abs (v));
            x[(size_t) c] = v;
        }

        const double drive = driveGain.advance();
        // A lowered ceiling applies at once, since following the ramp down would let peaks through
        // above the new setting; a raised one follows the ramp.
        const double ceiling = std::min ((double) ceilingGain.advance(), ceilingTarget);
        const double link = gainLinkGain.advance();
        const float bypass = bypassRamp.advance();
        const uint64_t slot = writeCount % ringSize;

        const auto gain = linkedGains (detectorPeaks (x, drive, ceiling), ceiling, slot);
        ++writeCount;
        // Comes after the increment, so the entry just written lies one place back and is part of
        // the sums.
        if (writeCount % recomputeInterval == 0)
            recomputeAverages();
        writeOutputs (channels, n, x, drive, gain, link, bypass, smallestGain);
    }
    // Takes the block's smallest gain, so 0.5 reads as 6.02 dB; the floor keeps the logarithm away
    // from 0. The closing link gain and the bypass blend do not enter into it.
    gainReductionDb = (float) -gainToDb (std::max (smallestGain, 1.0e-12));
    // Settling comes before the relink check, as envelopes set to exactly 0 in both channels can
    // compare equal.
    settleDecayedState();
    relinkGainStates();
    return true;
}

// An exponential release only approaches 0, while atRest asks for exactly 0; remainders below the
// rest levels are therefore cut off after each block.
void Engine::settleDecayedState() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[(size_t) c];
        dsp::settle (ch.releaseDb, dsp::restReductionDb);
        dsp::settle (ch.slowDb, dsp::restReductionDb);
        dsp::settle (ch.previousInterSample, dsp::restSignalLevel);
    }
}

bool Engine::atRest() const noexcept
{
    // With the window's minimum at 1 and nothing releasing, every new need and average is exactly 1: held
    // for a ring's length (the rack waits longer than that), the rings read the same from any position.
    // Sums made exact by their last recomputation stay exact while ones replace ones.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channelState[(size_t) c];
        // The slow envelope counts only with auto release on; otherwise gainFor neither updates
        // nor reads it, and an old value would block rest for good.
        if (ch.releaseDb != 0.0 || (autoReleaseOn && ch.slowDb != 0.0) || ch.previousInterSample != 0.0
            || ch.queueSize != 1 || ch.queue[(size_t) ch.queueHead].value != 1.0
            || ch.firstSum != (double) firstLength || ch.secondSum != (double) secondLength)
            return false;
    }
    return true;
}
} // namespace vantor::limiter
