/*
 * Turns one impulse response into a forward and a time-reversed convolution kernel and runs them,
 * with a pitch-shifted layer, over audio in place. Loading and the transform settings are only
 * stored; prepare builds kernels and a Runtime from them and swaps it in at the end, so both take
 * effect at the next prepare. Control values, by contrast, reach a running Runtime at once and
 * glide. Engine::process cuts a block into chunks, and in a chunk the inputs and layer fill
 * scratch buffers, the convolver runs over them, and a per-sample loop applies balance, predelay,
 * tone, width, ducking and mix.
 */
#include "Core/Wraith/WraithEngine.h"

#include "framework/RegularFileRead.h"
#include "Shared/Rest.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantor::irverb
{
namespace
{
// 32 * 1024 * 1024, the 32 MiB that the refusal names. loadImpulse applies it to the size on disk
// and again as the limit of the read itself.
constexpr juce::int64 maxFileBytes = 33554432;
constexpr int convolutionHead = 256; // the head size the display reports

// Has to run before a clamp: a NaN fails both comparisons inside jlimit and would come out
// unchanged.
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

float ms (double sampleRate, double milliseconds) noexcept
{
    return (float) (milliseconds * sampleRate / 1000.0);
}

// True for equal or directly neighbouring doubles, so a difference of one rounding step does not
// count as a change.
bool withinOneUlp (double a, double b) noexcept
{
    return a == b || std::nextafter (a, b) == b;
}
} // namespace

// Non-finite values fall back to a default, finite ones are clamped to their range; the bypass
// flag is copied as it is. Engine::setRuntime passes controls through here, so the Runtime may
// rely on these ranges, above all on the predelay and layer time limits its rings are sized for.
RuntimeParameters sanitised (const RuntimeParameters& in) noexcept
{
    RuntimeParameters p = in;
    p.mix = juce::jlimit (0.0f, 1.0f, finiteOr (in.mix, 0.3f));
    p.reverseBalance = juce::jlimit (0.0f, 1.0f, finiteOr (in.reverseBalance, 0.7f));
    p.predelayMs = juce::jlimit (0.0f, 500.0f, finiteOr (in.predelayMs, 0.0f));
    const float tone = finiteOr (in.toneHz, 5500.0f);
    // Exactly 0 means filter off and has to survive the clamp; other values below 200 are raised,
    // so 50 becomes 200 while 0 stays 0.
    p.toneHz = tone == 0.0f ? 0.0f : juce::jlimit (200.0f, 20000.0f, tone);
    p.width = juce::jlimit (0.0f, 2.0f, finiteOr (in.width, 1.0f));
    p.wraith = juce::jlimit (0.0f, 1.0f, finiteOr (in.wraith, 0.0f));
    const int pitch = in.wraithPitch;
    // The pitch is a choice among five steps, not a range: 5 becomes -12 rather than the nearest
    // step.
    p.wraithPitch = (pitch == -12 || pitch == -7 || pitch == 0 || pitch == 7 || pitch == 12) ? pitch : -12;
    p.wraithTime = juce::jlimit (0.0f, 200.0f, finiteOr (in.wraithTime, 30.0f));
    p.wraithDrift = juce::jlimit (0.0f, 50.0f, finiteOr (in.wraithDrift, 12.0f));
    p.wraithTone = juce::jlimit (1000.0f, 16000.0f, finiteOr (in.wraithTone, 4500.0f));
    p.wraithVerb = juce::jlimit (0.0f, 1.0f, finiteOr (in.wraithVerb, 0.6f));
    p.duck = juce::jlimit (0.0f, 1.0f, finiteOr (in.duck, 0.0f));
    p.wraithWidth = juce::jlimit (0.0f, 1.0f, finiteOr (in.wraithWidth, 1.0f));
    return p;
}

std::array<double, 5> designLowPass (double sampleRate, double cutoff) noexcept
{
    if (cutoff == 0.0)
        return { 1.0, 0.0, 0.0, 0.0, 0.0 };
    // The cutoff is held below half the sample rate, where the tangent would run off to infinity.
    // At 44.1 kHz the cap is 19845 Hz, so a 20 kHz setting is lowered to that.
    const double k = std::tan (juce::MathConstants<double>::pi * std::min (cutoff, 0.45 * sampleRate) / sampleRate);
    const double n = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
    // Feedback terms are stored with the sign that the filters subtract. The gain at 0 Hz is 1:
    // the b terms sum to 4k²n, and so does 1 + a1 + a2.
    return { k * k * n, 2.0 * k * k * n, k * k * n, 2.0 * (k * k - 1.0) * n, (1.0 - juce::MathConstants<double>::sqrt2 * k + k * k) * n };
}

namespace
{
// Same denominator as designLowPass, with a numerator of n, -2n, n that sums to 0 and so blocks
// DC. There is no "off" case for a cutoff of 0 here.
std::array<double, 5> designHighPass (double sampleRate, double cutoff) noexcept
{
    const double k = std::tan (juce::MathConstants<double>::pi * std::min (cutoff, 0.45 * sampleRate) / sampleRate);
    const double n = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
    return { n, -2.0 * n, n, 2.0 * (k * k - 1.0) * n, (1.0 - juce::MathConstants<double>::sqrt2 * k + k * k) * n };
}
} // namespace

// ---------------------------------------------------------------------------------------------- runtime

Runtime::Runtime (double sampleRate, int maxBlock, int channelCount, int anticipationDelay, int reverseFrames)
    : fs (sampleRate), capacity (maxBlock), numChannels (channelCount), delay (anticipationDelay), reverseLength (reverseFrames)
{
    // The scratch buffers hold one chunk, so processChunk must not be given more than capacity
    // samples; Engine::process does the splitting.
    sends.setSize (2, capacity);
    convolved.setSize (4, capacity);
    dry.setSize (2, capacity);
    layerDirect.setSize (2, capacity);
    if (delay > 0)
        anticipationRing.setSize (6, reverseLength);
    // Room for the longest predelay plus its interpolation neighbour. At 48 kHz the ring has 24002
    // slots; 500 ms reads 24000 and 24001 samples back, the latter being the oldest slot.
    predelayRing.setSize (2, (int) std::ceil (0.5 * fs) + 2);
    // The farthest layer tap is the 60 ms window plus 200 ms of layer time, 260 ms back, which
    // fits in these 300 ms.
    layerRing.assign ((size_t) std::ceil (0.3 * fs) + 4, 0.0f);

    // Controls glide over 20 ms, 960 samples at 48 kHz.
    const int rampLength = (int) std::floor (0.02 * fs);
    for (auto* ramp : { &duckRamp, &mixRamp, &balanceRamp, &widthRamp, &predelayRamp, &bypassRamp, &amountRamp, &verbRamp,
                        &layerWidthRamp, &layerTimeRamp })
        ramp->setLength (rampLength);
    // One-pole coefficients for time constants of 5 ms up and 180 ms down, used once per sample in
    // mixOut.
    duckAttack = (float) (1.0 - std::exp (-1.0 / (0.005 * fs)));
    duckRelease = (float) (1.0 - std::exp (-1.0 / (0.18 * fs)));
}

// The kernel list points into the caller's buffers, so both must stay alive and unchanged for the
// whole call. Any convolver latency counts as failure because the dry path is delayed by the
// anticipation alone and would no longer line up with the wet.
bool Runtime::loadKernels (juce::AudioBuffer<float>& forward, juce::AudioBuffer<float>& reverse)
{
    // Path c of a kernel (LL, LR, RL, RR) takes send c / 2 to wet output c % 2; the forward kernel feeds
    // outputs 0 and 1, the reverse kernel 2 and 3. Silent paths cost nothing.
    std::vector<dsp::PartitionedConvolver::Kernel> kernels;
    // For example c = 1 (LR) carries send 0 to outputs 1 and 3, and c = 2 (RL) carries send 1 to
    // outputs 0 and 2.
    for (int c = 0; c < 4; ++c)
    {
        kernels.push_back ({ c / 2, c % 2, forward.getReadPointer (c), forward.getNumSamples() });
        kernels.push_back ({ c / 2, 2 + c % 2, reverse.getReadPointer (c), reverse.getNumSamples() });
    }
    return convolver.prepare (2, 4, kernels) && convolver.latencySamples() == 0;
}

// The layer ring counts by capacity, what is allocated, and the buffers by channels times samples.
std::size_t Runtime::memoryBytes() const noexcept
{
    std::size_t bytes = sizeof (*this) + convolver.memoryBytes() + layerRing.capacity() * sizeof (float);
    for (const auto* buffer : { &sends, &convolved, &dry, &layerDirect, &anticipationRing, &predelayRing })
        bytes += (std::size_t) buffer->getNumChannels() * (std::size_t) buffer->getNumSamples() * sizeof (float);
    return bytes;
}

// Most controls only get a new ramp target here and move as the samples are rendered. Layer pitch
// and drift have no ramp: renderWraithLayer reads them from the stored parameters, so they change
// at the next sample. With snap the glides end at once, as a fresh or reset runtime needs.
void Runtime::applyParameters (const RuntimeParameters& p, bool snap) noexcept
{
    parameters = p;
    duckRamp.retarget (p.duck);
    mixRamp.retarget (p.mix);
    balanceRamp.retarget (p.reverseBalance);
    widthRamp.retarget (p.width);
    // Times are converted to samples before the ramp, so the delay glides in fractional samples.
    predelayRamp.retarget (ms (fs, p.predelayMs));
    bypassRamp.retarget (p.bypassed ? 1.0f : 0.0f);
    amountRamp.retarget (p.wraith);
    verbRamp.retarget (p.wraithVerb);
    layerWidthRamp.retarget (p.wraithWidth);
    layerTimeRamp.retarget (ms (fs, p.wraithTime));

    const auto next = designLowPass (fs, p.toneHz);
    const int length = std::max (1, (int) std::floor (0.02 * fs));
    bool moved = false;
    // The glide restarts only when a coefficient really changed. Without the test, an update to
    // some other control would begin a new tone glide each time.
    for (size_t i = 0; i < 5; ++i)
        if (! withinOneUlp (next[i], toneTarget[i]))
        {
            toneTarget[i] = next[i];
            moved = true;
        }
    if (moved)
    {
        // The steps start from the current coefficients, so a change in the middle of a glide
        // bends it without a jump. A distance of 0.48 over 960 samples gives 0.0005 per sample.
        for (size_t i = 0; i < 5; ++i)
            toneStep[i] = (toneTarget[i] - tone[i]) / length;
        toneRemaining = length;
    }

    // The layer's filters take their new coefficients at once and keep their states; the high-pass
    // is fixed at 180 Hz.
    layerLowPass.c = designLowPass (fs, p.wraithTone);
    layerHighPass.c = designHighPass (fs, 180.0);

    if (snap)
    {
        for (auto* ramp : { &duckRamp, &mixRamp, &balanceRamp, &widthRamp, &predelayRamp, &bypassRamp, &amountRamp, &verbRamp,
                            &layerWidthRamp, &layerTimeRamp })
            ramp->snap();
        tone = toneTarget;
        toneRemaining = 0;
    }
}

// Clears the signal history and puts clocks and ramps at their starting points, keeping the
// control values last applied.
void Runtime::reset() noexcept
{
    convolver.reset();
    sends.clear();
    convolved.clear();
    dry.clear();
    layerDirect.clear();
    anticipationRing.clear();
    predelayRing.clear();
    std::fill (layerRing.begin(), layerRing.end(), 0.0f);
    anticipationWrite = predelayWrite = layerWrite = 0;
    // Freshly cleared rings count as silent for longer than their length, so they do not hold up
    // atRest. Half the maximum leaves room for endChunk to go on adding chunk lengths without
    // overflow.
    anticipationQuiet = predelayQuiet = std::numeric_limits<std::int64_t>::max() / 2;
    layerHighPass.s1 = layerHighPass.s2 = layerLowPass.s1 = layerLowPass.s2 = 0.0;
    toneState = {};
    duckEnvelope = 0.0f;
    voicePhase = { 0.0, 0.25 };
    lfoPhase = 0.0;
    // Snaps to the stored parameters, so values applied before the reset are in force from the
    // first sample.
    applyParameters (parameters, true);
}

// Renders one sample of the layer from a mono input. The filtered input goes into a ring that two
// voices read with a moving delay; a delay that grows or shrinks steadily plays the ring slower or
// faster, which shifts the pitch. It advances three ramps, the write position and the phases, so
// it must run exactly once per sample.
std::pair<float, float> Runtime::renderWraithLayer (float x) noexcept
{
    const float amount = amountRamp.advance();
    const float layerWidth = layerWidthRamp.advance();
    const double time = layerTimeRamp.advance();

    const int ringSize = (int) layerRing.size();
    layerRing[(size_t) layerWrite] = (float) layerLowPass.process (layerHighPass.process (x));

    // The drift oscillator runs at 0.4 Hz; its phase is wrapped into 0..1 to keep precision over
    // long runs.
    lfoPhase += 0.4 / fs;
    lfoPhase -= std::floor (lfoPhase);
    const double window = 0.06 * fs;

    // Reads the ring at a fractional delay, interpolating towards the next older sample. A delay
    // of 0 gives the sample just written, which is why the write comes first.
    auto tap = [&] (double samplesBack) {
        const double base = std::floor (samplesBack);
        const int whole = (int) base;
        const double frac = samplesBack - base;
        int i0 = layerWrite - whole;
        while (i0 < 0)
            i0 += ringSize;
        const int i1 = i0 == 0 ? ringSize - 1 : i0 - 1;
        return layerRing[(size_t) i0] + (layerRing[(size_t) i1] - layerRing[(size_t) i0]) * frac;
    };

    std::array<double, 2> voices {};
    for (size_t i = 0; i < 2; ++i)
    {
        const double s = std::sin (juce::MathConstants<double>::twoPi * (lfoPhase + 0.25 * (double) i));
        // Drift is in cents, hence the division by 100 to reach semitones. The second voice's
        // oscillator runs a quarter cycle ahead, so the two detune differently.
        const double ratio = std::exp2 ((parameters.wraithPitch + s * parameters.wraithDrift / 100.0) / 12.0);
        // The delay changes by 1 - ratio samples per sample. At -12 semitones without drift the
        // ratio is 0.5: the delay grows by half a sample each time and crosses the 2880-sample
        // window at 48 kHz in 5760 samples.
        double p = voicePhase[i] + (1.0 - ratio) / window;
        p -= std::floor (p);
        voicePhase[i] = p;
        // Two taps half a window apart hide the jump when a delay wraps: at p = 0 the first has
        // weight 0 and the second 1, at p = 0.5 the reverse. The weights add up to 1.
        const double g = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * p);
        double q = p + 0.5;
        q -= std::floor (q);
        voices[i] = g * tap (p * window + time) + (1.0 - g) * tap (q * window + time);
    }

    layerWrite = layerWrite + 1 == ringSize ? 0 : layerWrite + 1;
    const float left = amount * (float) voices[0];
    // Width moves the right side from the first voice (0, mono) to the second (1); the left is the
    // first voice throughout.
    const float right = amount * (float) (voices[0] + layerWidth * (voices[1] - voices[0]));
    return { left, right };
}

namespace
{
/** The magnitude bits of a sample: 0 for +0 and -0 only. */
inline std::uint32_t heardBits (float x) noexcept { return std::bit_cast<std::uint32_t> (x) & 0x7fffffffu; }

/** The reversed layer's rise in seconds: the impulse's length unless set, or the beats at the tempo
    when synced (120 bpm, and tempoFallback set, when the tempo is unusable). */
double riseSecondsFor (const TransformSettings& settings, double impulseSeconds, bool& tempoFallback)
{
    tempoFallback = false;
    // A set rise of 0 stands for the impulse's own length; the tempo is not looked at unless sync
    // is on.
    if (! settings.riseSync)
        return settings.riseSeconds == 0.0 ? impulseSeconds : settings.riseSeconds;
    double tempo = settings.tempoBpm;
    if (! std::isfinite (tempo) || tempo <= 0.0)
    {
        tempo = 120.0;
        tempoFallback = true;
    }
    // One beat at 120 bpm gives 0.5 s; four beats at 30 bpm would give 8 s and are held at 4.
    return juce::jlimit (0.001, 4.0, 60.0 / tempo * settings.riseBeats);
}

/** The forward and reversed kernels at their lengths, stretched or resampled from the impulse. */
void transformKernels (const juce::AudioBuffer<float>& impulse, bool stretch, int baseFrames, int forwardFrames, int reverseFrames, double fs,
                       juce::AudioBuffer<float>& forward, juce::AudioBuffer<float>& reverse)
{
    if (stretch)
    {
        // Stretching starts from a copy at the run rate and natural length, so that only the
        // stretch changes the duration. The other branch resamples straight to the target length,
        // which moves the pitch along with it.
        const auto base = resampleImpulse (impulse, baseFrames);
        forward = stretchImpulse (base, forwardFrames, fs, true);
        reverse = stretchImpulse (base, reverseFrames, fs, false);
    }
    else
    {
        forward = resampleImpulse (impulse, forwardFrames);
        reverse = resampleImpulse (impulse, reverseFrames);
    }
}
} // namespace

bool Runtime::atRest() const noexcept
{
    // Looks at the ramp as well as the target, so a layer that is fading out still counts as
    // running.
    if (parameters.wraith > 0.0f || amountRamp.remaining > 0 || amountRamp.value > 0.0f)
        return false; // the layer's voices and drift run on their own clock
    if (toneRemaining > 0)
        return false;
    for (const auto* ramp : { &duckRamp, &mixRamp, &balanceRamp, &widthRamp, &predelayRamp, &bypassRamp, &verbRamp,
                              &layerWidthRamp, &layerTimeRamp })
        if (ramp->remaining > 0)
            return false;
    for (const auto& state : toneState)
        if (state[0] != 0.0 || state[1] != 0.0)
            return false;
    // A ring is empty once at least its full length of zeros has been written. The exact
    // comparisons with 0 here and above rely on endChunk settling tiny remainders to 0.
    return duckEnvelope == 0.0f && convolver.atRest() && predelayQuiet >= predelayRing.getNumSamples()
        && (delay == 0 || anticipationQuiet >= reverseLength);
}

bool Runtime::restsThroughSilence (float* left, float* right, int n) noexcept
{
    // At rest, silence in is silence out and changes nothing but the clocks, which are held: the rack
    // that skips the module and the one that runs it then go on from the same state.
    const bool mono = right == nullptr;
    // The OR of the magnitude bits stays 0 only if the samples are all +0 or -0; a NaN has bits
    // set and so counts as heard.
    std::uint32_t heard = 0;
    for (int i = 0; i < n; ++i)
        heard |= heardBits (left[i]) | (mono ? 0u : heardBits (right[i]));
    if (heard != 0 || ! atRest())
        return false;
    for (int i = 0; i < n; ++i)
    {
        // Turns a -0 input into +0.
        left[i] = 0.0f;
        if (! mono)
            right[i] = 0.0f;
    }
    return true;
}

// With reverseLength 5 and delay 4, writing slot 1 reads 1 - 4 + 5 = 2, the oldest slot.
// anticipationWrite stays put until endChunk, so takeInputs and wetAt get the same slots for the
// same i.
inline std::pair<int, int> Runtime::anticipationSlots (int i) const noexcept
{
    // The anticipation ring's slot for chunk sample i, and the one delay samples before it.
    const int write = (anticipationWrite + i) % reverseLength;
    int read = write - delay;
    if (read < 0)
        read += reverseLength;
    return { write, read };
}

void Runtime::takeInputs (const float* left, const float* right, int n, std::uint32_t& heardAnticipated) noexcept
{
    // 1-4: inputs, the layer, dry and layer-direct (through the anticipation ring), convolution sends.
    const bool mono = right == nullptr;
    for (int i = 0; i < n; ++i)
    {
        // A NaN or infinity is replaced by 0 before it can lodge in the filter states, rings and
        // convolver history.
        const float xL = std::isfinite (left[i]) ? left[i] : 0.0f;
        const float xR = mono ? xL : (std::isfinite (right[i]) ? right[i] : 0.0f);
        float directL = 0.0f, directR = 0.0f, sendL = xL, sendR = xR;
        if (parameters.wraith > 0.0f || amountRamp.remaining > 0 || amountRamp.value > 0.0f)
        {
            // The layer is fed one signal, the average of both inputs. In mono its two voices are
            // averaged back into one, so both sides stay equal.
            auto [wL, wR] = renderWraithLayer (mono ? xL : 0.5f * (xL + xR));
            if (mono)
                wL = wR = 0.5f * (wL + wR);
            // Splits the layer between the direct path and the convolution sends: at 0.6, 60 %
            // goes through the reverb and 40 % straight to the output.
            const float v = verbRamp.advance();
            directL = (1.0f - v) * wL;
            directR = (1.0f - v) * wR;
            sendL = xL + v * wL;
            sendR = xR + v * wR;
        }

        float dryL = xL, dryR = xR;
        if (delay > 0)
        {
            // The write precedes the read. The dry and direct layer wait here while the sends go
            // on undelayed, so the reverse kernel can build up ahead of them.
            const auto [write, read] = anticipationSlots (i);
            anticipationRing.setSample (0, write, dryL);
            anticipationRing.setSample (1, write, dryR);
            anticipationRing.setSample (2, write, directL);
            anticipationRing.setSample (3, write, directR);
            heardAnticipated |= heardBits (dryL) | heardBits (dryR) | heardBits (directL) | heardBits (directR);
            dryL = anticipationRing.getSample (0, read);
            dryR = anticipationRing.getSample (1, read);
            directL = anticipationRing.getSample (2, read);
            directR = anticipationRing.getSample (3, read);
        }
        dry.setSample (0, i, dryL);
        dry.setSample (1, i, dryR);
        layerDirect.setSample (0, i, directL);
        layerDirect.setSample (1, i, directR);

        sends.setSample (0, i, sendL);
        sends.setSample (1, i, sendR);
    }
}

inline std::pair<float, float> Runtime::wetAt (int i, std::uint32_t& heardAnticipated) noexcept
{
    // 6: forward (delayed with PRE-VERB) and reverse wet.
    float forwardL = convolved.getSample (0, i);
    float forwardR = convolved.getSample (1, i);
    // The forward wet is delayed like the dry; the reverse is not. The reversed kernel ends with
    // the impulse's first sample at index delay, so the end of the rise meets the delayed dry and
    // forward start.
    if (delay > 0)
    {
        const auto [write, read] = anticipationSlots (i);
        anticipationRing.setSample (4, write, forwardL);
        anticipationRing.setSample (5, write, forwardR);
        heardAnticipated |= heardBits (forwardL) | heardBits (forwardR);
        forwardL = anticipationRing.getSample (4, read);
        forwardR = anticipationRing.getSample (5, read);
    }
    const float reverseL = convolved.getSample (2, i);
    const float reverseR = convolved.getSample (3, i);
    const float e = balanceRamp.advance();
    // A linear crossfade: 0.7 takes 70 % of the reverse wet and 30 % of the forward.
    return { reverseL * e + forwardL * (1.0f - e), reverseR * e + forwardR * (1.0f - e) };
}

inline std::array<double, 2> Runtime::predelayed (float wetL, float wetR, std::uint32_t& heardPredelay) noexcept
{
    // 7: predelay, linear between int(l) and int(l) + 1 samples back.
    const int predelaySize = predelayRing.getNumSamples();
    predelayRing.setSample (0, predelayWrite, wetL);
    predelayRing.setSample (1, predelayWrite, wetR);
    heardPredelay |= heardBits (wetL) | heardBits (wetR);
    // A delay of 10.25 samples takes 0.75 of the sample 10 back and 0.25 of the one 11 back. A
    // single wrap is enough below, since the longest delay is shorter than the ring.
    const float l = predelayRamp.advance();
    const int whole = (int) l;
    const float frac = l - (float) whole;
    int i0 = predelayWrite - whole;
    if (i0 < 0)
        i0 += predelaySize;
    const int i1 = i0 == 0 ? predelaySize - 1 : i0 - 1;
    std::array<double, 2> wet {};
    for (int c = 0; c < 2; ++c)
    {
        const float a = predelayRing.getSample (c, i0);
        wet[(size_t) c] = a + (predelayRing.getSample (c, i1) - a) * frac;
    }
    predelayWrite = predelayWrite + 1 == predelaySize ? 0 : predelayWrite + 1;
    return wet;
}

inline void Runtime::applyTone (std::array<double, 2>& wet) noexcept
{
    // 8: tone, its coefficients gliding.
    if (toneRemaining > 0)
    {
        // The last step copies the target instead of adding, so rounding gathered over the glide
        // does not remain in the coefficients.
        if (--toneRemaining == 0)
            tone = toneTarget;
        else
            for (size_t k = 0; k < 5; ++k)
                tone[k] += toneStep[k];
    }
    // Both channels share the coefficients, stepped once per frame, but keep their own states.
    // With the filter off the states empty themselves within two samples.
    for (size_t c = 0; c < 2; ++c)
    {
        auto& s = toneState[c];
        const double x = wet[c];
        const double y = tone[0] * x + s[0];
        s[0] = tone[1] * x - tone[3] * y + s[1];
        s[1] = tone[2] * x - tone[4] * y;
        wet[c] = y;
    }
}

inline void Runtime::mixOut (int i, const std::array<double, 2>& wet, float* left, float* right) noexcept
{
    // 9: width.
    const bool mono = right == nullptr;
    // For wet 1 and 0, mid and side are both 0.5: width 0 gives 0.5 and 0.5, width 2 gives 1.5 and
    // -0.5. Mono keeps the mid, though the width ramp still advances.
    const float mid = (float) (0.5 * (wet[0] + wet[1]));
    const float side = (float) (0.5 * (wet[0] - wet[1])) * widthRamp.advance();
    const float outL = mono ? mid : mid + side;
    const float outR = mid - side;

    // 10: duck on the (delayed) dry level.
    const float dryL = dry.getSample (0, i), dryR = dry.getSample (1, i);
    // The louder dry channel drives one envelope, so both sides duck alike and the image holds
    // still.
    const float level = std::max (std::abs (dryL), std::abs (dryR));
    duckEnvelope += (level > duckEnvelope ? duckAttack : duckRelease) * (level - duckEnvelope);
    // Full duck at an envelope of 0.5 gives 1 / (1 + 6), about 0.14; with duck at 0 the gain is 1.
    const float gain = 1.0f / (1.0f + 12.0f * duckRamp.advance() * duckEnvelope);

    // 11: output.
    const float b = bypassRamp.advance();
    // Bypass fades q to 0, leaving the dry signal, still delayed by the anticipation, so the
    // latency does not change. The direct layer follows bypass and duck but not mix, and the dry
    // is not ducked.
    const float q = mixRamp.advance() * (1.0f - b);
    left[i] = ((1.0f - b) * layerDirect.getSample (0, i) + q * outL) * gain + (1.0f - q) * dryL;
    if (! mono)
        right[i] = ((1.0f - b) * layerDirect.getSample (1, i) + q * outR) * gain + (1.0f - q) * dryR;
}

// Must come after both passes over the chunk, as they compute their ring slots from the old write
// position.
void Runtime::endChunk (int n, std::uint32_t heardAnticipated, std::uint32_t heardPredelay) noexcept
{
    if (delay > 0)
        anticipationWrite = (anticipationWrite + n) % reverseLength;

    // Samples written since the last one that was not 0 (counted per chunk, so never too many).
    anticipationQuiet = heardAnticipated == 0 ? anticipationQuiet + n : 0;
    predelayQuiet = heardPredelay == 0 ? predelayQuiet + n : 0;
    for (auto& state : toneState)
        for (auto& s : state)
            dsp::settle (s, dsp::restSignalLevel);
    // Without settling, the envelope would creep towards 0 and hold off atRest's exact comparison.
    dsp::settle (duckEnvelope, dsp::restSignalLevel);
}

// Works in place: takeInputs reads the whole input into scratch buffers before mixOut overwrites
// it. The convolver needs the complete sends of the chunk, hence two loops rather than one.
void Runtime::processChunk (float* const* channels, int offset, int n) noexcept
{
    float* left = channels[0] + offset;
    float* right = numChannels == 1 ? nullptr : channels[1] + offset;
    if (restsThroughSilence (left, right, n))
        return;

    std::uint32_t heardAnticipated = 0, heardPredelay = 0;
    takeInputs (left, right, n, heardAnticipated);

    // 5: the four convolution paths.
    convolver.process (sends.getArrayOfReadPointers(), convolved.getArrayOfWritePointers(), n);

    for (int i = 0; i < n; ++i)
    {
        const auto [wetL, wetR] = wetAt (i, heardAnticipated);
        auto wet = predelayed (wetL, wetR, heardPredelay);
        applyTone (wet);
        mixOut (i, wet, left, right);
    }
    endChunk (n, heardAnticipated, heardPredelay);
}

// ----------------------------------------------------------------------------------------------- engine

Engine::Engine() = default;
Engine::~Engine() = default;

// Turns a file into a four-path impulse in checked stages and stores it through installImpulse at
// the very end. A running Runtime keeps its old kernels until the next prepare.
juce::Result Engine::loadImpulse (const juce::File& wav, const juce::String& assetId, const juce::String& expectedSha256)
{
    const juce::Result tooLarge = juce::Result::fail ("Wraith IR is missing or exceeds the 32 MiB import bound.");
    // Turns away an oversized file before it is opened; the read takes the same limit again,
    // because the size may change in between.
    if (! wav.existsAsFile() || wav.getSize() > maxFileBytes)
        return tooLarge;

    // Read once: the bytes that are hashed are the bytes that are decoded, whatever happens to the
    // file; only a regular file is opened (a FIFO would block the preparation).
    auto read = readRegularFile (wav, maxFileBytes);
    if (read.outcome == RegularFileRead::Outcome::missing)
        return juce::Result::fail ("Cannot open Wraith IR.");
    if (! read.wasRead())
        return tooLarge;
    const juce::MemoryBlock bytes (std::move (read.bytes));

    // The digest is computed even when none is expected, since it is stored with the impulse. The
    // hex text is lower case and compared by case, so an expected value in capitals would not
    // match.
    const auto digest = juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
    if (expectedSha256.isNotEmpty() && digest != expectedSha256)
        return juce::Result::fail ("Wraith IR SHA256 does not match its saved identity.");

    juce::WavAudioFormat wavFormat;
    // The stream reads from bytes without copying, so bytes must outlive the reader; being
    // declared earlier, it does.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wavFormat.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    // The rate test is written as a negated range so that a NaN rate is refused too. The length
    // limit also keeps the int cast below in range: at most 4 * 384000 = 1536000 frames.
    if (reader == nullptr || (reader->numChannels != 1 && reader->numChannels != 2 && reader->numChannels != 4)
        || reader->lengthInSamples <= 0 || ! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0)
        || (double) reader->lengthInSamples > 4.0 * reader->sampleRate)
        return juce::Result::fail ("Wraith requires a 1, 2 or 4 channel WAV IR, at most four seconds.");

    const int frames = (int) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> file (channels, frames);
    if (! reader->read (&file, 0, frames, 0, true, true))
        return juce::Result::fail ("Cannot decode the Wraith IR.");

    juce::AudioBuffer<float> fourPath (4, frames);
    fourPath.clear();
    if (channels == 4)
    {
        fourPath.makeCopyOf (file);
    }
    else
    {
        // Left goes to LL and right, or the single mono channel, to RR. The cross paths LR and RL
        // keep the silence from the clear above.
        fourPath.copyFrom (0, 0, file, 0, 0, frames);
        fourPath.copyFrom (3, 0, file, channels == 2 ? 1 : 0, 0, frames);
    }
    return installImpulse (fourPath, reader->sampleRate, assetId, digest);
}

juce::Result Engine::installImpulse (const juce::AudioBuffer<float>& ir, double sampleRate, const juce::String& assetId,
                                     const juce::String& sha256)
{
    // Validation comes before the first assignment, so a refusal leaves the stored impulse, rate
    // and names as they were.
    const auto valid = validateImpulse (ir, sampleRate, assetId);
    if (valid.failed())
        return valid;
    impulse.makeCopyOf (ir);
    impulseRate = sampleRate;
    impulseAsset = assetId;
    impulseSha256 = sha256;
    return juce::Result::ok();
}

// Checks the settings together and stores either the whole set or nothing. The tempo is not
// checked here; riseSecondsFor replaces an unusable one at prepare.
juce::Result Engine::setTransform (const TransformSettings& t)
{
    const bool spaceOk = std::isfinite (t.space) && t.space >= 0.25 && t.space <= 2.0;
    // 0 is allowed as the mark for the whole impulse length, while other values under one
    // millisecond are refused: 0.0005 fails.
    const bool riseOk = std::isfinite (t.riseSeconds) && t.riseSeconds >= 0.0 && t.riseSeconds <= 4.0
                        && (t.riseSeconds == 0.0 || t.riseSeconds >= 0.001);
    const bool beatsOk = std::isfinite (t.riseBeats) && t.riseBeats >= 0.03125 && t.riseBeats <= 16.0;
    if (! spaceOk || ! riseOk || ! beatsOk)
        return juce::Result::fail ("Wraith RISE/SPACE is outside the declared prototype bounds.");
    settings = t;
    return juce::Result::ok();
}

// Shares plain fields with process and takes no lock, so call it between blocks. Before the first
// prepare the values are just kept, and prepare applies them.
void Engine::setRuntime (const RuntimeParameters& p) noexcept
{
    parameters = sanitised (p);
    if (runtime != nullptr)
        runtime->applyParameters (parameters, false);
}

// Runs from checks through lengths, kernels and gains to a complete new Runtime held locally. The
// running one and its overview are replaced in the last step, so an early return leaves both in
// place; process must not be running during the swap.
juce::Result Engine::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    if (! std::isfinite (sampleRate) || sampleRate < 44100.0 || sampleRate > 192000.0 || maxBlockSize < 1 || maxBlockSize > 8192
        || (numChannels != 1 && numChannels != 2))
        return juce::Result::fail ("Wraith supports mono/stereo, 44.1..192 kHz, blocks 1..8192.");
    const auto valid = validateImpulse (impulse, impulseRate, impulseAsset);
    if (valid.failed())
        return valid;

    const double fs = sampleRate;
    const double seconds = impulse.getNumSamples() / impulseRate;
    bool tempoFallback = false;
    const double rise = riseSecondsFor (settings, seconds, tempoFallback);

    // Rounds to the nearest frame and keeps at least one, so that no kernel is empty.
    auto frames = [] (double value) { return std::max (1LL, (long long) std::llrint (value)); };
    const long long forwardFrames = frames (settings.space * fs * seconds);
    const long long reverseFrames = frames (fs * rise);
    // A four-second impulse at space 2 gives exactly eight seconds and still passes.
    if ((double) forwardFrames > 8.0 * fs || (double) reverseFrames > 8.0 * fs)
        return juce::Result::fail ("Wraith transformed IR exceeds its eight-second preparation bound.");

    juce::AudioBuffer<float> forward, reverse;
    transformKernels (impulse, settings.stretch, (int) frames (fs * seconds), (int) forwardFrames, (int) reverseFrames, fs, forward, reverse);

    // Both kernels are brought to the same target, so balance does not favour the longer one. The
    // rate ratio allows for the denser taps: a 44.1 kHz impulse run at 88.2 kHz gets half the
    // figure, as twice the taps at half the height have half the sum of squares.
    const double target = pairEnergy (impulse) * impulseRate / fs;
    const double forwardGain = normaliseEnergy (forward, target);
    const double reverseGain = normaliseEnergy (reverse, target);
    if (forwardGain == 0.0 || reverseGain == 0.0)
        return juce::Result::fail ("Wraith IR transform failed its shared-energy normalisation guard.");

    // Reversed before the overview and the convolver take it, and after the transform, which works
    // on the forward-running sound.
    for (int c = 0; c < 4; ++c)
        reverse.reverse (c, 0, reverse.getNumSamples());

    Overview next;
    buildOverview (forward, next.forward);
    buildOverview (reverse, next.reverse);

    // The reversed kernel's last index, where the impulse's first sample lands. A 0.5 s rise at 48
    // kHz has 24000 frames and gives 23999 samples of latency.
    const int anticipation = settings.anticipate && reverseFrames > 1 ? (int) reverseFrames - 1 : 0;
    auto built = std::make_unique<Runtime> (fs, maxBlockSize, numChannels, anticipation, (int) reverseFrames);
    if (! built->loadKernels (forward, reverse))
        return juce::Result::fail ("Unexpected Wraith convolution latency; dry compensation needs requalification.");
    // The values go in first because reset snaps to whatever parameters the Runtime holds; the
    // other way round it would start from its defaults.
    built->applyParameters (parameters, true);
    built->reset();

    next.assetId = impulseAsset;
    next.sha256 = impulseSha256;
    next.irSampleRate = impulseRate;
    next.runRate = fs;
    next.irFrames = impulse.getNumSamples();
    next.forwardFrames = (int) forwardFrames;
    next.reverseFrames = (int) reverseFrames;
    next.forwardGain = forwardGain;
    next.reverseGain = reverseGain;
    next.riseSeconds = rise;
    next.space = settings.space;
    next.tempoFallback = tempoFallback;
    next.latency = anticipation;
    next.headSize = convolutionHead;
    next.stretch = settings.stretch;
    next.anticipate = settings.anticipate;

    // Runtime and overview change together, since tailSeconds takes its lengths and rate from the
    // overview.
    runtime = std::move (built);
    view = std::move (next);
    return juce::Result::ok();
}

// A refused call returns false with the audio untouched; zero samples are accepted and do nothing.
// The channel count must equal the prepared one, but the block may be longer than prepared.
bool Engine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (runtime == nullptr || numChannels != runtime->channels() || numSamples < 0 || channels == nullptr)
        return false;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return false;

    const juce::ScopedNoDenormals noDenormals;
    const int capacity = runtime->blockCapacity();
    // With a capacity of 512, a block of 1200 runs as 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += capacity)
        runtime->processChunk (channels, offset, std::min (capacity, numSamples - offset));
    return true;
}

int Engine::latencySamples() const noexcept
{
    return runtime != nullptr ? runtime->anticipation() : 0;
}

bool Engine::atRest() const noexcept
{
    // Without a runtime there is nothing to ring out, so this counts as at rest.
    return runtime == nullptr || runtime->atRest();
}

double Engine::tailSeconds() const noexcept
{
    if (runtime == nullptr)
        return 0.0;
    // The longer kernel plus the anticipation delay, in seconds, with a fixed 0.9 s on top: a 2 s
    // forward kernel with an anticipated 0.5 s rise reports about 3.4 s.
    return (std::max (view.forwardFrames, view.reverseFrames) + view.latency) / view.runRate + 0.6 + 0.3;
}
} // namespace vantor::irverb
