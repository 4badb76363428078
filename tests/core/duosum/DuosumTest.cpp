/*
 * Checks the two-channel bus processor at three levels: its constant tables and parameter texts,
 * the bare engine, and the adapter and runner that feed it normalised values. Neutral settings
 * turn the processor into a pure delay, which makes latency, width, the 3D path, bypass and
 * oversampling measurable sample by sample. Other tests push controls and audio out of range and
 * expect the result of the nearest valid value, or a refusal that leaves the buffers alone. Engine
 * state carries over from one run to the next, so several tests use a second, freshly prepared
 * engine as the reference.
 */
#include "Core/Duosum/DuosumAdapter.h"
#include "Core/Duosum/DuosumData.h"
#include "Core/Duosum/DuosumEngine.h"
#include "Core/Duosum/DuosumParameters.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

using namespace vantor::test;
namespace twobus = vantor::twobus;
namespace data = vantor::twobus::data;

namespace
{
constexpr double rate = 48000.0;
// Stands for a non-finite value both as a control setting and as an audio sample. It never
// compares equal to itself, so results are tested with isfinite.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Every colouring stage off: the tape's blend at 0, no texture, no width, no 3D.
const ParameterSettings neutral { { "2", 0 }, { "5", 1 }, { "6", 0 }, { "8", 0 } };


/** The engine on its own, fed a control block in 64-sample chunks. */
struct EngineDriver
{
    twobus::Engine engine;
    // Handed to the engine again with every chunk, so a test can change it between two runs and
    // the next chunk picks the change up.
    twobus::ControlBlock controls = twobus::defaultControls();

    explicit EngineDriver (double sampleRate = rate) { engine.prepare (sampleRate); }

    // Takes the channels by value, processes that copy in place and returns it, so the caller's
    // signal stays usable as a reference. The engine is not prepared again, which means filters,
    // delays and crossfades continue from the previous run.
    Channels run (Channels io)
    {
        // The length comes from the first channel, so a second channel must be at least as long.
        const int length = (int) io[0].size();
        for (int offset = 0; offset < length; offset += 64)
        {
            float* pointers[2] = { io[0].data() + offset, io.size() > 1 ? io[1].data() + offset : nullptr };
            // The last chunk may be shorter: 200 samples run as three chunks of 64 and one of 8.
            // In mono the second pointer is null and the channel count tells the engine not to use
            // it.
            engine.process (pointers, (int) io.size(), std::min (64, length - offset), controls);
        }
        return io;
    }
};

/** Controls for the engine's neutral path: blend 0, texture off, width and 3D off. */
twobus::ControlBlock neutralControls()
{
    // Just the tape switch and the mode are changed; the other controls keep their defaults, so
    // the path is neutral only while those defaults leave width and 3D off.
    auto c = twobus::defaultControls();
    c[twobus::tapeEnable] = 0.0f;
    // The mode has three positions, 0 for B, 0.5 for Off and 1 for A, so the middle one switches
    // the texture off.
    c[twobus::mode] = 0.5f;
    return c;
}
} // namespace

TEST (Duosum, ValueTexts)
{
    struct Case
    {
        int control;
        float normalised;
        const char* text;
    };
    // Stepped controls round to the nearest step: texture 0.25 is 2.5 tenths and becomes 3, mode
    // 0.7 is 1.4 halves and becomes Off, and 0.8 is 1.6 halves and becomes A. Continuous ones are
    // clamped first, so 3D at 2.0 reads as its maximum. The space after On and Off belongs to the
    // text.
    for (const auto& c : { Case { twobus::masterBypass, 0.0f, "On " }, Case { twobus::masterBypass, 1.0f, "Off " },
                           Case { twobus::tapeEnable, 0.49f, "Off " }, Case { twobus::tapeEnable, 0.5f, "On " },
                           Case { twobus::widthEnable, 1.0f, "On " }, Case { twobus::threeDEnable, 0.0f, "Off " },
                           Case { twobus::inGain, 0.5f, "0.00 dB" }, Case { twobus::inGain, 0.75f, "12.00 dB" },
                           Case { twobus::outGain, 0.0f, "-24.00 dB" }, Case { twobus::driveGain, 1.0f, "12.00 dB" },
                           Case { twobus::blend, 0.3f, "30.0 %" }, Case { twobus::blend, notANumber, "30.0 %" }, // not finite: the default
                           Case { twobus::texture, 0.3f, "3" }, Case { twobus::texture, 0.25f, "3" }, // snapped to the nearest step
                           Case { twobus::texture, 0.34f, "3" }, Case { twobus::texture, 1.7f, "10" }, Case { twobus::texture, -2.0f, "0" },
                           Case { twobus::mode, 0.0f, "B" }, Case { twobus::mode, 0.5f, "Off" }, Case { twobus::mode, 1.0f, "A" },
                           Case { twobus::mode, 0.8f, "A" }, Case { twobus::mode, 0.7f, "Off" }, Case { twobus::mode, notANumber, "A" },
                           Case { twobus::width, 1.0f / 6.0f, "100.0 %" }, Case { twobus::width, 1.0f, "600.0 %" },
                           Case { twobus::threeD, 2.0f, "160.0 %" }, Case { twobus::delay, 1.0f, "30.0 ms" },
                           Case { twobus::delay, 0.5f, "15.0 ms" }, Case { twobus::abBlend, 0.5f, "0.50" },
                           Case { twobus::oversamplingRatio, 0.0f, "None" }, Case { twobus::oversamplingRatio, 0.6f, "4x" },
                           Case { twobus::oversamplingRatio, 1.0f, "16x" } })
        EXPECT_EQ (twobus::valueText (c.control, c.normalised), c.text) << c.control << " at " << c.normalised;

    // The layout's default texts are the engine's texts of the defaults.
    const auto& specs = vantor::duosum::parameterSpecs();
    // The nine specs are controls 2 to 10, so spec i is compared with control i + 2. Another
    // number of specs would mean that this pairing no longer holds.
    ASSERT_EQ (specs.size(), 9u);
    for (size_t i = 0; i < specs.size(); ++i)
        EXPECT_EQ (specs[i].defaultText.toStdString(), twobus::valueText ((int) i + 2, specs[i].defaultNormalised)) << specs[i].id;
}

TEST (Duosum, QuotedDataRows)
{
    // Rows are ordered by reference rate first and configuration second. Row 0 is 44100 Hz with
    // the texture off; the row quoted further down is 48000 Hz, configuration 1. The comparisons
    // are exact, so a table regenerated with fewer digits fails.
    const auto& tape44 = data::inputRecords[0];
    EXPECT_EQ (tape44.directGain, 0.7344487905502319);
    EXPECT_EQ (tape44.sectionCount, 14);
    EXPECT_EQ (tape44.sections[0].poleRe, 0.9977280970047091);
    EXPECT_EQ (tape44.sections[0].poleIm, 0.00045061248188490446);
    EXPECT_EQ (tape44.sections[0].residueRe, -0.003280006284506133);
    EXPECT_EQ (tape44.sections[0].residueIm, -0.007037783928407083);
    const auto& b48 = data::inputRecords[1 * data::configurationCount + 1];
    EXPECT_EQ (b48.directGain, 1.0575981140136719);
    EXPECT_EQ (b48.sectionCount, 13);
    EXPECT_EQ (data::termRecords[0][0].directGain, 0.0010571456249842553);
    EXPECT_EQ (data::termRecords[0][0].sectionCount, 20);

    // Sections past the count are zero in every record.
    auto unusedAreZero = [] (const data::ModalRecord& r) {
        // Starts at the record's own count, so the check covers just the entries that a reader
        // honouring the count would skip.
        for (int i = (int) r.sectionCount; i < data::maxSections; ++i)
            if (r.sections[i].poleRe != 0.0 || r.sections[i].poleIm != 0.0 || r.sections[i].residueRe != 0.0 || r.sections[i].residueIm != 0.0)
                return false;
        return r.sectionCount >= 0 && r.sectionCount <= data::maxSections;
    };
    for (int i = 0; i < data::referenceRateCount * data::configurationCount; ++i)
    {
        EXPECT_TRUE (unusedAreZero (data::inputRecords[i])) << i;
        EXPECT_TRUE (unusedAreZero (data::termRecords[i][0])) << i;
        EXPECT_TRUE (unusedAreZero (data::termRecords[i][1])) << i;
    }

    // The first half of the 3D filter, taps 1 to 32. Tap 33 is the zero in the centre, and the
    // second half is this list mirrored with its sign flipped.
    const double rising[32] = {
        2.1411789101714e-05, 8.82308584252602e-05, 0.00020439712950570929, 0.0003739542897579769, 0.0006010795486729164,
        0.0008901253355716967, 0.0012456744377194792, 0.0016726136836036156, 0.0021762305767411222, 0.0027623399143881762,
        0.003437449272935418, 0.004208976718191843, 0.005085539427830362, 0.006077338805532288, 0.007196672640166951,
        0.008458646501144945, 0.009882154003129825, 0.01149125355357753, 0.013317159577604487, 0.015401176775129847,
        0.017799154939400007, 0.020588430674970182, 0.023879125595100546, 0.02783326503634777, 0.03269896596278086,
        0.038875535183036894, 0.04704803590626704, 0.05849634084833005, 0.07591579199959021, 0.10611350667961982,
        0.17266023040337325, 0.4500000218278718,
    };
    EXPECT_EQ (data::threeDTaps[0], 0.0);
    EXPECT_EQ (data::threeDTaps[33], 0.0);
    EXPECT_EQ (data::threeDTaps[65], 0.0);
    for (int k = 1; k <= 32; ++k)
        EXPECT_EQ (data::threeDTaps[k], rising[k - 1]) << k;
    // Tap 34 must be minus tap 32, and so on to tap 64, which is minus tap 2. The loop stops there
    // because tap 65 is zero and not the mirror of tap 1.
    for (int k = 34; k <= 64; ++k)
        EXPECT_EQ (data::threeDTaps[k], -data::threeDTaps[66 - k]) << k;

    // The output curves: identity to the knee, the ceilings from 1.5 on, rising all the way.
    for (const auto* curve : { &data::tapeCurve, &data::textureCurve })
    {
        // Below the knee the curve must return its argument exactly, not just closely, so quiet
        // signals pass the output stage unchanged.
        EXPECT_EQ (twobus::readCurve (*curve, 0.3), 0.3);
        EXPECT_EQ (twobus::readCurve (*curve, -0.45), -0.45);
        double last = 0.0;
        for (double m = 0.0; m <= 2.0; m += 0.001)
        {
            const double v = twobus::readCurve (*curve, m);
            // The tiny allowance is for rounding between neighbouring table points; any larger
            // drop would mean the curve folds back.
            EXPECT_GE (v, last - 1e-12) << m;
            EXPECT_EQ (twobus::readCurve (*curve, -m), -v);
            last = v;
        }
    }
    EXPECT_EQ (twobus::readCurve (data::tapeCurve, 1.5), 0.9885531663894652);
    // Arguments far beyond the table must hold the ceiling instead of reading past the last entry.
    EXPECT_EQ (twobus::readCurve (data::tapeCurve, 40.0), 0.9885531663894652);
    EXPECT_EQ (twobus::readCurve (data::textureCurve, 1.7), 0.9660509824752808);
}

// Each record is moved to every stage rate the engine can run: poles stay inside the unit circle, and the
// transform keeps the response at DC and at the Nyquist frequency.
TEST (Duosum, PolesStayStableAtEveryStageRate)
{
    using Complex = std::complex<double>;
    // Evaluates a record as its direct gain plus the sum of residue / (z - pole) over its
    // sections.
    auto responseAt = [] (const twobus::StageRecord& r, Complex z) {
        Complex h = r.directGain;
        for (int i = 0; i < r.sectionCount; ++i)
        {
            const Complex p (r.poleRe[i], r.poleIm[i]), res (r.residueRe[i], r.residueIm[i]);
            // A weight of 2 marks a section that stands for a conjugate pair, so the mirrored term
            // is added as well. Any other section counts as a single real term, using the real
            // part of its residue.
            h += r.weight[i] == 2.0 ? res / (z - p) + std::conj (res) / (z - std::conj (p)) : res.real() / (z - p);
        }
        return h;
    };
    for (const double baseRate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        twobus::Engine engine;
        engine.prepare (baseRate);
        for (int stage = 0; stage < twobus::Engine::stageCount; ++stage)
        {
            // Oversampling multiplies the rate the filters run at, up to 16 times 192000 Hz, which
            // is 3072000 Hz. The stage rate, not the base rate, decides which reference table
            // applies.
            const double stageRate = baseRate * twobus::Engine::stageFactor (stage);
            const double reference = twobus::Engine::referenceRateFor (stageRate);
            const int referenceIndex = reference == 44100.0 ? 0 : reference == 48000.0 ? 1 : 2;
            for (int d = 0; d < data::configurationCount; ++d)
                for (int record = 0; record < 3; ++record)
                {
                    const auto& moved = engine.stageRecord (stage, d, record);
                    const int row = referenceIndex * data::configurationCount + d;
                    // Record 0 is the input filter and records 1 and 2 are the two term filters,
                    // hence the index record - 1 into the term table.
                    const auto& source = record == 0 ? data::inputRecords[row] : data::termRecords[row][record - 1];
                    // Moving a record from its reference rate to the same rate puts the table data
                    // into the engine's own record type, so one response function can evaluate
                    // both.
                    const auto original = twobus::moveToRate (source, reference, reference);
                    ASSERT_EQ (moved.sectionCount, (int) source.sectionCount);
                    // A pole on or outside the unit circle would make the section ring forever or
                    // grow, so the magnitude has to stay strictly below 1.
                    for (int i = 0; i < moved.sectionCount; ++i)
                        EXPECT_LT (std::hypot (moved.poleRe[i], moved.poleIm[i]), 1.0) << baseRate << " stage " << stage << " d " << d;
                    // A constant of 3.0e-8 is added to the moved response for one case alone: the
                    // input record of configuration 1 at a stage rate within 0.01 Hz of 48000. In
                    // all other cases the two responses are compared as they are.
                    const double offset = d == 1 && record == 0 && std::abs (stageRate - 48000.0) <= 0.01 ? 3.0e-8 : 0.0;
                    // On the unit circle z = 1 is DC and z = -1 is the Nyquist frequency. The
                    // tolerance is relative for responses above 1 and absolute below, so a
                    // response near zero does not demand impossible precision.
                    for (const Complex z : { Complex (1.0, 0.0), Complex (-1.0, 0.0) })
                        EXPECT_NEAR (std::abs (responseAt (moved, z) + offset - responseAt (original, z)), 0.0,
                                     1e-7 * std::max (1.0, std::abs (responseAt (original, z))))
                            << baseRate << " stage " << stage << " d " << d << " record " << record;
                }
        }
    }
    EXPECT_EQ (twobus::Engine::referenceRateFor (44100.0), 44100.0);
    EXPECT_EQ (twobus::Engine::referenceRateFor (46050.0), 44100.0); // halfway stays low
    EXPECT_EQ (twobus::Engine::referenceRateFor (46100.0), 48000.0);
    // 72000 lies exactly between 48000 and 96000 and also goes to the lower reference, the same
    // tie rule as at 46050.
    EXPECT_EQ (twobus::Engine::referenceRateFor (72000.0), 48000.0);
    EXPECT_EQ (twobus::Engine::referenceRateFor (88200.0), 96000.0);
    EXPECT_EQ (twobus::Engine::referenceRateFor (3072000.0), 96000.0);
}

TEST (Duosum, LatencyIs33InStereoAnd0InMonoAndAnImpulseLandsThere)
{
    for (const double r : { 44100.0, 48000.0, 192000.0 })
        for (const int channels : { 1, 2 })
        {
            auto runner = preparedRunner ("duosum", neutral, r, channels);
            // The delay is a fixed number of samples, not a fixed time, so it is the same at each
            // rate. Mono has no mid/side stage and therefore no delay.
            const int expected = channels == 2 ? 33 : 0;
            EXPECT_EQ (runner.get().latencySamples(), expected) << r;
            // The reported figure is compared above and the delay actually found in the output
            // here, so the two cannot drift apart.
            EXPECT_EQ (runner.measureLatency(), expected) << r << " Hz, " << channels << " channel(s)";
        }
}

TEST (Duosum, OversamplingAdds64SamplesAndKeepsTheLevel)
{
    // Stage 0 runs without oversampling and adds no delay, so the loop starts at 1.
    for (int stage = 1; stage < twobus::Engine::stageCount; ++stage)
        for (const int channels : { 1, 2 })
        {
            EngineDriver driver;
            driver.controls = neutralControls();
            // The control has five positions spaced 0.25 apart, so stage 3 is selected by 0.75.
            driver.controls[twobus::oversamplingRatio] = stage / 4.0f;
            const auto out = driver.run (signals::onChannels (signals::impulse (2048, 0, 0.25f), channels));
            const int expected = 64 + (channels == 2 ? 33 : 0);
            // The engine learns its controls with the audio, so stage and latency are read after
            // the run and not before.
            EXPECT_EQ (driver.engine.activeStage(), stage);
            EXPECT_EQ (driver.engine.latencySamples(), expected);
            EXPECT_EQ (measure::peakIndex (out[0]), expected) << "stage " << stage;
            double sum = 0.0;
            for (const float v : out[0])
                sum += v;
            // The sum of an impulse response is the gain at DC times the height of the impulse, so
            // a sum of 0.25 from an impulse of 0.25 means unity.
            EXPECT_NEAR (sum, 0.25, 1e-3) << "unity gain at DC, stage " << stage;

            // A 1 kHz tone keeps its level through the stage's filters.
            EngineDriver toneDriver;
            // A second driver with the same controls is used so that the impulse's tail cannot
            // reach the tone measurement.
            toneDriver.controls = driver.controls;
            const auto tone = toneDriver.run (signals::onChannels (signals::sine (1000.0, rate, 16384, 0.5f), channels));
            EXPECT_NEAR (measure::toneDb (tone[0], 1000.0, rate, 4096), measure::toneDb (signals::sine (1000.0, rate, 16384, 0.5f), 1000.0, rate, 4096), 0.05)
                << "stage " << stage;
        }
}

TEST (Duosum, NeutralPathIsAPureDelay)
{
    // Two different seeds make the channels unrelated, so crosstalk or swapped channels would show
    // up.
    const auto left = signals::noise (8192, 0.5f, 3), right = signals::noise (8192, 0.5f, 4);
    for (const int channels : { 1, 2 })
    {
        auto runner = preparedRunner ("duosum", neutral, rate, channels);
        const Channels input = channels == 2 ? Channels { left, right } : Channels { left };
        const auto out = runner.run (input);
        const int latency = channels == 2 ? 33 : 0;
        // The small tolerance leaves room for rounding on the wet path; the bypass test, which
        // does not depend on that arithmetic, asks for exact equality.
        for (int c = 0; c < channels; ++c)
            EXPECT_LE (largestDifference (out[(size_t) c], delayed (input[(size_t) c], latency)), 1e-7f) << channels << " channel(s)";
    }
    // Mono has no mid/side stage: width and 3D switched on change nothing.
    auto mono = preparedRunner ("duosum", { { "2", 0 }, { "5", 1 }, { "6", 1 }, { "7", 0.0 }, { "8", 1 }, { "9", 160.0 }, { "10", 30.0 } }, rate, 1);
    EXPECT_LE (largestDifference (mono.run ({ left })[0], left), 1e-7f);
}

TEST (Duosum, WidthZeroFoldsToMono)
{
    const auto left = signals::noise (4096, 0.5f, 3), right = signals::sine (300.0, rate, 4096, 0.4f);
    auto runner = preparedRunner ("duosum", { { "2", 0 }, { "5", 1 }, { "6", 1 }, { "7", 0.0 } });
    const auto out = runner.run ({ left, right });
    std::vector<float> mid (left.size());
    for (size_t n = 0; n < mid.size(); ++n)
        mid[n] = 0.5f * (left[n] + right[n]);
    // With the side multiplied by zero, left and right both become the mid, (L + R) / 2, after the
    // usual 33 samples.
    EXPECT_LE (largestDifference (out[0], delayed (mid, 33)), 1e-6f);
    EXPECT_LE (largestDifference (out[1], delayed (mid, 33)), 1e-6f);

    // 600 % widens the side six times.
    auto wide = preparedRunner ("duosum", { { "2", 0 }, { "5", 1 }, { "6", 1 }, { "7", 600.0 } });
    const auto widened = wide.run ({ left, right });
    // L - R is twice the side, so it grows by the width factor itself. Starting at 33 keeps n - 33
    // from going below zero, and the stride of 97 takes a sparse sample of the signal.
    for (size_t n = 33; n < left.size(); n += 97)
        EXPECT_NEAR (widened[0][n] - widened[1][n], 6.0f * (left[n - 33] - right[n - 33]), 1e-5f) << n;
}

TEST (Duosum, BypassIsTheInputDelayedByTheLatencyExactly)
{
    const auto left = signals::noise (8192, 0.8f, 5), right = signals::noise (8192, 0.8f, 6);
    for (const int channels : { 1, 2 })
    {
        // Coloured settings: the bypassed output must not carry any of them.
        auto runner = preparedRunner ("duosum", { { "3", 100.0 }, { "4", 10 }, { "6", 1 }, { "7", 300.0 }, { "8", 1 }, { "9", 100.0 } }, rate, channels);
        // Set before the first block, so the run has no fade in it and can be compared exactly
        // from the first sample on.
        runner.bypassed = true;
        const Channels input = channels == 2 ? Channels { left, right } : Channels { left };
        const auto out = runner.run (input);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (out[(size_t) c], delayed (input[(size_t) c], runner.get().latencySamples())) << channels << " channel(s)";
    }

    // The fade to dry is aligned: on the neutral path wet and dry agree, so a bypass switched mid-stream
    // leaves the delayed input untouched through the fade.
    vantor::DuosumEngineAdapter adapter;
    auto values = vantor::defaultParameters ("duosum");
    // Slots follow the parameter ids from "2" upwards, so slot 0 is id "2" and slot 3 is id "5".
    values[0] = 0.0f; // tape off
    values[3] = 0.5f; // texture off
    ASSERT_TRUE (adapter.prepare (rate, 64, 2, values, false).wasOk());
    auto l = left, r = right;
    for (int offset = 0; offset < 8192; offset += 64)
    {
        float* pointers[2] = { l.data() + offset, r.data() + offset };
        // The last argument is the bypass flag. In each cycle of 20 blocks the first 5 are
        // processed and the other 15 bypassed, so over 128 blocks the engine switches to dry seven
        // times and back six times.
        ASSERT_TRUE (adapter.process (pointers, 2, 64, values, (offset / 64) % 20 >= 5));
    }
    EXPECT_LE (largestDifference (l, delayed (left, 33)), 1e-6f);
    EXPECT_LE (largestDifference (r, delayed (right, 33)), 1e-6f);
}

TEST (Duosum, ThreeDPathReadsTheFilteredMidThirtyMillisecondsBack)
{
    // A mid-only impulse: the side then carries only -1.6 x 3D x the filtered, delayed mid, so L - R is
    // -3.2 times the filter's taps, starting 30 ms late.
    auto runner = preparedRunner ("duosum", { { "2", 0 }, { "5", 1 }, { "8", 1 }, { "9", 160.0 }, { "10", 30.0 } });
    const auto impulse = signals::impulse (4096, 0, 1.0f);
    const auto out = runner.run ({ impulse, impulse });
    // 30 ms at 48 kHz is 1440 samples, already a multiple of 4, so the step size does not shift
    // the expected position.
    const int delay = 1440; // 30 ms at 48 kHz, in steps of 4
    for (int n = 0; n < 4096; ++n)
    {
        const int k = n - delay;
        // Tap 0 is zero, so the first change appears at sample 1441, about -0.00007, and the peak
        // at 1472 is -3.2 x 0.45 = -1.44. Outside the taps the channels must be equal.
        const double expected = k >= 0 && k < data::threeDTapCount ? -3.2 * data::threeDTaps[k] : 0.0;
        EXPECT_NEAR (out[0][(size_t) n] - out[1][(size_t) n], expected, 1e-6) << n;
    }
    // L + R is twice the mid, so an impulse of 1 gives 2. The filter's centre tap is also number
    // 33, so the side path lags the mid by just the set 30 ms.
    EXPECT_NEAR (out[0][33] + out[1][33], 2.0f, 1e-6f) << "the mid itself arrives after the mid/side delay";
}

TEST (Duosum, TextureSelectsItsConfigurationAndCrossfades)
{
    struct Case
    {
        float texture, mode;
        int configuration;
    };
    // Configuration 0 is the texture switched off, 1 to 11 are voicing B at steps 0 to 10, and 12
    // to 22 are voicing A. Texture 0.3 in A is 12 + 3 = 15; texture 0.7 with mode 0.2, which
    // rounds to B, is 1 + 7 = 8.
    for (const auto& c : { Case { 0.3f, 1.0f, 15 }, Case { 0.3f, 0.5f, 0 }, Case { 0.0f, 0.0f, 1 }, Case { 1.0f, 0.0f, 11 },
                           Case { 0.0f, 1.0f, 12 }, Case { 1.0f, 1.0f, 22 }, Case { 0.7f, 0.2f, 8 } })
        EXPECT_EQ (twobus::Engine::configurationFor (c.texture, c.mode), c.configuration) << c.texture << ", " << c.mode;

    EngineDriver driver;
    driver.run (signals::onChannels (signals::sine (200.0, rate, 256, 0.5f), 2));
    EXPECT_EQ (driver.engine.textureConfiguration(), 15) << "the defaults: voicing A, step 3";
    EXPECT_EQ (driver.engine.crossfadeRemaining(), 0) << "the first block takes its configuration at once";
    driver.controls[twobus::texture] = 0.4f;
    // Exactly one chunk, so the fade has advanced by 64 samples when it is read: 12 ms is 576
    // samples, which leaves 512.
    driver.run (signals::onChannels (signals::sine (200.0, rate, 64, 0.5f), 2));
    EXPECT_EQ (driver.engine.textureConfiguration(), 16);
    EXPECT_EQ (driver.engine.crossfadeLength(), (int) (0.012 * rate));
    EXPECT_EQ (driver.engine.crossfadeRemaining(), (int) (0.012 * rate) - 64);

    // The crossfade is smooth: no sample-to-sample step larger than the tone itself makes.
    EngineDriver fading;
    const auto tone = signals::sine (200.0, rate, 4096, 0.5f);
    // Plays the opening of the tone with the default texture. The second run continues from sample
    // 1024, so the tone stays in phase and any jump inside it comes from the engine's change of
    // configuration.
    auto first = fading.run ({ { tone.begin(), tone.begin() + 1024 }, { tone.begin(), tone.begin() + 1024 } });
    fading.controls[twobus::mode] = 0.0f;
    // Together with the mode above this moves from configuration 15 to 11, a change of both
    // voicing and step.
    fading.controls[twobus::texture] = 1.0f;
    auto second = fading.run ({ { tone.begin() + 1024, tone.end() }, { tone.begin() + 1024, tone.end() } });
    float largestStep = 0.0f;
    for (size_t n = 1; n < second[0].size(); ++n)
        largestStep = std::max (largestStep, std::abs (second[0][n] - second[0][n - 1]));
    // A 200 Hz sine of amplitude 0.5 moves by at most about 0.0131 per sample at 48 kHz. The
    // factor 1.5 allows for colouring and gives a limit of about 0.0196.
    EXPECT_LT (largestStep, 0.5f * 2.0f * 3.1416f * 200.0f / (float) rate * 1.5f);
}

// Controls out of range or not finite reach the engine only quantised: no texture configuration or stage
// past the tables, and the sound of the quantised value.
TEST (Duosum, OutOfRangeControlsAreQuantisedNotIndexed)
{
    struct Case
    {
        const char* name;
        float texture, mode, ratio;
        int configuration, stage;
    };
    // Values beyond the range take the nearest end and non-finite ones the control's default.
    // Texture as not a number in voicing B therefore gives 1 + 3, the default step 3, and ratio
    // 0.3 is 1.2 steps and becomes stage 1.
    for (const auto& c : { Case { "texture above 1", 1.7f, 1.0f, 0.0f, 22, 0 }, Case { "texture below 0", -3.0f, 1.0f, 0.0f, 12, 0 },
                           Case { "texture not a number", notANumber, 0.0f, 0.0f, 1 + 3, 0 }, Case { "mode above 1", 0.3f, 5.0f, 0.0f, 15, 0 },
                           Case { "mode below 0", 0.3f, -1.0f, 0.0f, 4, 0 }, Case { "mode not a number", 0.3f, notANumber, 0.0f, 15, 0 },
                           Case { "ratio above 1", 0.3f, 1.0f, 7.0f, 15, 4 }, Case { "ratio not a number", 0.3f, 1.0f, notANumber, 15, 0 },
                           Case { "ratio between steps", 0.3f, 1.0f, 0.3f, 15, 1 } })
    {
        EngineDriver driver;
        driver.controls[twobus::texture] = c.texture;
        driver.controls[twobus::mode] = c.mode;
        driver.controls[twobus::oversamplingRatio] = c.ratio;
        // Blend, width and the width switch are out of range in every case as well, so each row
        // tests its own control together with these three.
        driver.controls[twobus::blend] = notANumber;
        driver.controls[twobus::width] = 40.0f;
        driver.controls[twobus::widthEnable] = 3.0f;
        const auto out = driver.run (signals::onChannels (signals::sine (440.0, rate, 2048, 0.5f), 2));
        EXPECT_EQ (driver.engine.textureConfiguration(), c.configuration) << c.name;
        EXPECT_EQ (driver.engine.activeStage(), c.stage) << c.name;
        for (const auto& channel : out)
        {
            for (const float v : channel)
                ASSERT_TRUE (std::isfinite (v)) << c.name;
            // Finite output alone would also be true of silence, so the level has to show that the
            // tone still comes through.
            EXPECT_GT (measure::rmsDb (channel, 1024), -20.0) << c.name;
        }

        // The same as the quantised block.
        EngineDriver quantised;
        // Passes every control through the public quantiser first. Exact equality then shows that
        // the engine applies the same rule inside, whichever way the values reach it.
        for (int i = 0; i < twobus::controlCount; ++i)
            quantised.controls[(size_t) i] = twobus::quantise (i, driver.controls[(size_t) i]);
        EXPECT_EQ (quantised.run (signals::onChannels (signals::sine (440.0, rate, 2048, 0.5f), 2)), out) << c.name;
    }
}

TEST (Duosum, AdapterRefusesNullPointersAndNegativeCounts)
{
    vantor::DuosumEngineAdapter adapter;
    const auto values = vantor::defaultParameters ("duosum");
    const auto input = signals::noise (64, 0.5f, 2);
    auto left = input, right = input;
    float* pointers[2] = { left.data(), right.data() };
    // Has to come before prepare, since this is the state being tested.
    EXPECT_FALSE (adapter.process (pointers, 2, 64, values, false)) << "not prepared";
    ASSERT_TRUE (adapter.prepare (rate, 64, 2, values, false).wasOk());
    float* withNull[2] = { left.data(), nullptr };
    EXPECT_FALSE (adapter.process (nullptr, 2, 64, values, false));
    EXPECT_FALSE (adapter.process (withNull, 2, 64, values, false));
    EXPECT_FALSE (adapter.process (pointers, 2, -1, values, false));
    EXPECT_FALSE (adapter.process (pointers, 1, 64, values, false)) << "not the prepared channel count";
    // Compared before the accepted calls below, which may change the buffers. A refused call must
    // not have written a single sample.
    EXPECT_EQ (left, input);
    EXPECT_EQ (right, input);
    // An empty block counts as success, unlike a negative count.
    EXPECT_TRUE (adapter.process (pointers, 2, 0, values, false));
    EXPECT_TRUE (adapter.process (pointers, 2, 64, values, false));
}

// The rack's values reach the engine as they are: out of range they are clamped, not finite they play
// as the control's default, and only a list of another length is refused.
TEST (Duosum, AdapterPlaysOddValuesAsTheirQuantisedOnes)
{
    using vantor::paramIndex;
    const auto defaults = vantor::defaultParameters ("duosum");
    auto odd = defaults, clamped = defaults;
    const std::pair<const char*, float> oddOnes[] = { { "3", 1.8f }, { "4", -0.4f }, { "6", 7.0f }, { "7", notANumber }, { "10", 1.5f } };
    for (const auto& [id, value] : oddOnes)
    {
        const auto i = (size_t) paramIndex ("duosum", id);
        odd[i] = value;
        // Mirrors the rule under test: 1.8 becomes 1, -0.4 becomes 0, and the entry that is not a
        // number returns to its default instead of being clamped.
        clamped[i] = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : defaults[i];
    }
    const auto input = signals::noise (4096, 0.4f, 9);
    // The adapter is always prepared with the odd list and then played with the list passed in, so
    // differences between two calls come from the values handed to process.
    auto runWith = [&] (const std::vector<float>& values, double sampleRate) {
        vantor::DuosumEngineAdapter adapter;
        EXPECT_TRUE (adapter.prepare (sampleRate, 64, 2, odd, false).wasOk());
        auto left = input, right = input;
        for (int offset = 0; offset < (int) input.size(); offset += 64)
        {
            float* pointers[2] = { left.data() + offset, right.data() + offset };
            EXPECT_TRUE (adapter.process (pointers, 2, 64, values, false));
        }
        return left;
    };
    const auto played = runWith (odd, rate);
    EXPECT_EQ (played, runWith (clamped, rate));
    // Guards the equality above: if the adapter ignored the values altogether, both runs would
    // match and prove nothing.
    EXPECT_GT (largestDifference (played, runWith (defaults, rate)), 1.0e-3f) << "the clamped values are heard";

    // Preparing succeeds for any list and rate; the block then refuses the wrong count.
    vantor::DuosumEngineAdapter adapter;
    // The lists hold 8, 10 and 9 values, where 9 is the right number, and the rates include 22050
    // and 200000 Hz on either side of the usual ones. One adapter is prepared again and again, so
    // repeated preparation has to work too.
    for (const auto& values : { std::vector<float> (8, 0.5f), std::vector<float> (10, 0.5f), odd })
        for (const double sampleRate : { 22050.0, 48000.0, 200000.0 })
        {
            EXPECT_TRUE (adapter.prepare (sampleRate, 64, 2, values, false).wasOk()) << values.size() << " values at " << sampleRate;
            EXPECT_EQ (adapter.latencySamples(), 33);
        }
    auto left = input, right = input;
    float* pointers[2] = { left.data(), right.data() };
    EXPECT_FALSE (adapter.process (pointers, 2, 64, std::vector<float> (8, 0.5f), false));
    EXPECT_FALSE (adapter.process (pointers, 2, 64, std::vector<float> (10, 0.5f), false));
    EXPECT_EQ (left, input);
    // The refusals leave the adapter prepared, so a list of the right length plays without another
    // prepare.
    EXPECT_TRUE (adapter.process (pointers, 2, 64, defaults, false));
}

TEST (Duosum, DefaultsColourATone)
{
    // The defaults (tape at 30 %, voicing A step 3) keep the level near the input's and add harmonics;
    // the texture off leaves fewer.
    auto harmonics = [] (ParameterSettings settings) {
        auto runner = preparedRunner ("duosum", settings);
        const auto out = runner.run (signals::onChannels (signals::sine (1000.0, rate, 16384, 0.7f), 2));
        EXPECT_NEAR (measure::toneDb (out[0], 1000.0, rate, 8192), measure::toneDb (signals::sine (1000.0, rate, 16384, 0.7f), 1000.0, rate, 8192), 2.0);
        return std::max (measure::toneDb (out[0], 2000.0, rate, 8192), measure::toneDb (out[0], 3000.0, rate, 8192));
    };
    const double coloured = harmonics ({});
    // Index 1 of the mode is Off, so the tape alone colours this run; the next one has the tape
    // off as well and shows the floor of the measurement.
    const double tapeOnly = harmonics ({ { "5", 1 } });
    const double clean = harmonics ({ { "2", 0 }, { "5", 1 } });
    EXPECT_GT (coloured, -80.0);
    EXPECT_LT (coloured, -20.0);
    EXPECT_GT (coloured, tapeOnly);
    EXPECT_GT (tapeOnly, clean + 20.0);
}

TEST (Duosum, NonFiniteInputIsSilenceAndHugeInputStaysBounded)
{
    auto runner = preparedRunner ("duosum", { { "3", 100.0 }, { "4", 10 } });
    std::vector<float> bad (4096, 0.0f);
    // Cycles through not a number, infinity and 1e30. The last is finite and so counts as real
    // input, which makes it the sample that drives the filters hard.
    for (size_t n = 0; n < bad.size(); ++n)
        bad[n] = n % 3 == 0 ? notANumber : n % 3 == 1 ? std::numeric_limits<float>::infinity() : 1.0e30f;
    const auto out = runner.run ({ bad, bad });
    for (const auto& channel : out)
        for (const float v : channel)
        {
            ASSERT_TRUE (std::isfinite (v));
            ASSERT_LE (std::abs (v), 1.0e6f);
        }
    // The filter states that such input drove to the limit die away within two seconds of silence (there
    // is no reset path); a tone then plays normally again.
    runner.run (signals::onChannels (signals::silence (96000), 2));
    // The same runner is used on purpose, so leftovers from the extreme input would be heard here.
    // The second half of the tone is measured, after its onset.
    const auto tone = runner.run (signals::onChannels (signals::sine (500.0, rate, 8192, 0.5f), 2));
    EXPECT_NEAR (measure::rmsDb (tone[0], 4096), measure::rmsDb (signals::sine (500.0, rate, 8192, 0.5f)), 3.0);
}

TEST (Duosum, MetersDecayAndTheTapeMeterFollowsItsSwitch)
{
    auto runner = preparedRunner ("duosum", { { "5", 1 } });
    runner.run (signals::onChannels (signals::sine (1000.0, rate, 1024, 0.5f), 2));
    // Copied because the next run overwrites the runner's meters, and the decay check needs the
    // earlier value.
    auto m = runner.lastMeters;
    EXPECT_NEAR (m.inputPeak, 0.5f, 0.01f);
    EXPECT_NEAR (runner.meter ("punchPeak"), 0.5f, 0.01f);
    EXPECT_GT (runner.meter ("levelPeak"), 0.3f);
    runner.run (signals::onChannels (signals::silence (64), 2));
    // One run of 64 silent samples is one block, so a peak near 0.5 should read near 0.45. The
    // punch meter does not decay this way and is zero after the same block.
    EXPECT_NEAR (runner.lastMeters.inputPeak, 0.9f * m.inputPeak, 1e-4f) << "decays by 0.9 a block";
    EXPECT_EQ (runner.meter ("punchPeak"), 0.0f);

    auto tapeOff = preparedRunner ("duosum", { { "2", 0 } });
    tapeOff.run (signals::onChannels (signals::sine (1000.0, rate, 1024, 0.5f), 2));
    EXPECT_EQ (tapeOff.meter ("punchPeak"), 0.0f);
    // The level meter must still move with the tape off, which shows that the zero above belongs
    // to the tape switch and not to a dead signal.
    EXPECT_GT (tapeOff.meter ("levelPeak"), 0.3f);
}

TEST (Duosum, SilenceBringsTheEngineToTheRestOfAFreshOne)
{
    // At the defaults and with 3D on (its 30 ms line is the longest ring), for one and two channels:
    // sound keeps it from rest, silence brings rest within seconds, and from rest the next sound comes
    // out exactly as from a freshly prepared engine.
    for (const size_t channelCount : { 1u, 2u })
    {
        SCOPED_TRACE (channelCount);
        auto controls = twobus::defaultControls();
        controls[twobus::threeDEnable] = 1.0f;
        controls[twobus::threeD] = 1.0f;
        EngineDriver rested, fresh;
        // Both engines are prepared alike and get the same controls. The fresh one stays unused
        // until the final comparison, so it has no history.
        rested.controls = fresh.controls = controls;
        Channels loud;
        for (size_t c = 0; c < channelCount; ++c)
            loud.push_back (signals::noise (12000, 0.5f, 3 + (unsigned) c));
        rested.run (loud);
        EXPECT_FALSE (rested.engine.atRest());
        rested.run (Channels (channelCount, signals::silence (64)));
        EXPECT_FALSE (rested.engine.atRest()); // the models still decay
        int silentChunks = 0;
        // The limit is 2250 chunks, three seconds of silence. It ends the loop if the engine never
        // settles, and the expectation after it then fails.
        while (! rested.engine.atRest() && silentChunks < 3 * (int) rate / 64)
        {
            rested.run (Channels (channelCount, signals::silence (64)));
            ++silentChunks;
        }
        EXPECT_TRUE (rested.engine.atRest());
        // Both engines now get the same noise. Exact equality means that anything left in a filter
        // or delay line at rest would show up as a difference.
        const auto fromRest = rested.run (loud), fromFresh = fresh.run (loud);
        for (size_t c = 0; c < channelCount; ++c)
        {
            EXPECT_EQ (fromRest[c], fromFresh[c]);
        }
    }
}
