#include "Core/Chorwell/ChorwellEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantor::test;
namespace harmony = vantor::harmony;

namespace
{
constexpr double rate = 48000.0;
constexpr int window = 2400;

double midiHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

std::vector<float> sawtooth (double frequencyHz, int numSamples, float amplitude = 0.3f)
{
    return signals::sawtooth (frequencyHz, rate, numSamples, amplitude);
}

/** Median frequency the tracker hears in x[from, to). */
double measuredPitch (const std::vector<float>& x, size_t from, size_t to)
{
    return measure::median (measure::voicedPitches (x, rate, from, to));
}

double semitonesBetween (double f, double reference) { return 12.0 * std::log2 (f / reference); }

/** One harmony voice, no timing offset, harmony at full amount. */
EngineRunner oneVoice (ParameterSettings settings, int channels = 2)
{
    EngineRunner runner ("chorwell");
    runner.set ("voice", 0).set ("mix", 100.0).set ("voice.1.timing", 0.0).set ("voice.1.pan", 0.0).set (settings);
    EXPECT_TRUE (runner.prepare (rate, channels).wasOk());
    return runner;
}
} // namespace

TEST (ChorwellIntervals, ThirdsAndFifthsAreCountedInScaleSteps)
{
    struct Case { int mask; int pitchClass; bool below; int third; int fifth; };
    const Case cases[] = {
        { 0xab5, 0, false, 4, 7 },  // major: above the tonic
        { 0xab5, 2, false, 3, 7 },  // above the second degree
        { 0xab5, 11, false, 3, 6 }, // above the seventh
        { 0xab5, 0, true, -3, -7 }, // below the tonic
        { 0x5ad, 3, false, 4, 7 },  // minor: above the third degree
        { 0x5ad, 0, false, 3, 7 },
        { 0xfff, 5, false, 4, 7 },  // chromatic: fixed intervals
        { 0xfff, 5, true, -4, -7 },
        { 0x091, 0, false, 7, 12 }, // three-note mask: the second mask note up, no fourth within the octave
    };
    for (const auto& c : cases)
    {
        harmony::IntervalTable table;
        table.build (0, c.mask);
        const auto& row = (c.below ? table.below : table.above)[(size_t) c.pitchClass];
        EXPECT_EQ (row[0], 0) << std::hex << c.mask << " " << c.pitchClass;
        EXPECT_EQ (row[1], c.third) << std::hex << c.mask << " " << c.pitchClass;
        EXPECT_EQ (row[2], c.fifth) << std::hex << c.mask << " " << c.pitchClass;
        EXPECT_EQ (row[3], c.below ? -12 : 12);
    }
}

TEST (ChorwellIntervals, SnapOffsetsStayOnTheirSide)
{
    // Masks without the key's own class among them: "down" must still point at or below the note.
    for (int mask : { 0xab5, 0x5ad, 0x091, 0x0a4, 0x800, 0x002, 0x6d4 })
    {
        harmony::IntervalTable table;
        table.build (3, mask);
        for (int i = 0; i < 12; ++i)
        {
            const int down = table.snapDown[(size_t) i], up = table.snapUp[(size_t) i];
            EXPECT_GE (down, -11) << std::hex << mask << " class " << i;
            EXPECT_LE (down, 0) << std::hex << mask << " class " << i;
            EXPECT_GE (up, 1) << std::hex << mask << " class " << i;
            EXPECT_LE (up, 12) << std::hex << mask << " class " << i;
            EXPECT_TRUE ((mask >> ((i + down + 12) % 12)) & 1) << std::hex << mask << " class " << i;
            EXPECT_TRUE ((mask >> ((i + up) % 12)) & 1) << std::hex << mask << " class " << i;
            EXPECT_EQ (down == 0, ((mask >> i) & 1) != 0);
        }
    }
    harmony::IntervalTable table;
    table.build (0, 0x0a4); // D, F, G only
    EXPECT_EQ (table.snapDown[0], -5); // C snaps down to the G below
    EXPECT_EQ (table.snapUp[0], 2);
}

TEST (ChorwellIntervals, NotesSnapToTheNearestAllowedOneTiesDown)
{
    struct Case { double midi; int key; int mask; int expected; };
    const Case cases[] = {
        { 64.0, 0, 0x5ad, 63 },  // E in C minor: 1 from E-flat and from F, the tie goes down
        { 64.3, 0, 0x5ad, 65 },
        { 63.7, 0, 0x5ad, 63 },
        { 61.0, 0, 0xab5, 60 },  // C# in C major: tie between C and D
        { 61.2, 0, 0xab5, 62 },
        { 66.0, 2, 0xab5, 66 },  // F# belongs to D major
        { 65.0, 2, 0xab5, 64 },  // F in D major: E or F#, tie down
        { 59.6, 0, 0x091, 60 },  // C E G: B is nearer C
        { 58.0, 0, 0x091, 60 },  // B-flat: 3 from G, 2 from C
        { 57.5, 0, 0x091, 55 },  // 2.5 from either: down
        { 61.5, 0, 0xfff, 62 },  // chromatic: nearest, halves away from zero
        { 61.49, 0, 0xfff, 61 },
    };
    for (const auto& c : cases)
    {
        harmony::IntervalTable table;
        table.build (c.key, c.mask);
        EXPECT_EQ (harmony::snapToScale (c.midi, c.key, c.mask, table), c.expected) << c.midi << " key " << c.key;
    }
}

TEST (Chorwell, HarmonyFollowsKeyAndScale)
{
    // Voice 1's offset from the sung pitch; the ratio applies to the input's own pitch, so a note off the
    // scale keeps its detuning from the snapped note.
    struct Case { const char* name; int key; int scale; int interval; int below; double sungMidi; double expected; };
    const Case cases[] = {
        { "C major tonic, third", 0, 0, 1, 0, 60.0, 4.0 },
        { "C major second degree, third", 0, 0, 1, 0, 62.0, 3.0 },
        { "C major seventh, fifth", 0, 0, 2, 0, 71.0, 6.0 },
        { "C major tonic, third below", 0, 0, 1, 1, 60.0, -3.0 },
        { "C major tonic, fifth below", 0, 0, 2, 1, 60.0, -7.0 },
        { "C minor E-flat, third", 0, 1, 1, 0, 63.0, 4.0 },
        { "C minor flat E, snapped to E-flat", 0, 1, 1, 0, 63.7, 4.0 },
        { "C minor sharp E, snapped to F", 0, 1, 1, 0, 64.3, 3.0 },
        { "D major D, third", 2, 0, 1, 0, 62.0, 4.0 },
        { "D major E, third", 2, 0, 1, 0, 64.0, 3.0 },
        { "A minor A, third", 9, 1, 1, 0, 57.0, 3.0 },
        { "chromatic, third", 5, 2, 1, 0, 61.0, 4.0 },
        { "chromatic, fifth", 5, 2, 2, 0, 61.0, 7.0 },
        { "octave above", 0, 0, 3, 0, 57.0, 12.0 },
        { "octave below", 0, 0, 3, 1, 64.0, -12.0 },
        { "unison", 0, 1, 0, 0, 62.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        auto runner = oneVoice ({ { "key", c.key }, { "scale", c.scale }, { "interval", c.interval }, { "voice.1.direction", c.below } });
        const double sung = midiHz (c.sungMidi);
        const auto input = sawtooth (sung, (int) rate);
        const auto out = runner.run (signals::onChannels (input, 2));
        const auto wet = measure::withoutDelayedDry (out[0], input, window);
        const double heard = measuredPitch (wet, window + 9600, out[0].size());
        EXPECT_NEAR (semitonesBetween (heard, sung), c.expected, 0.1) << c.name;
    }
}

TEST (Chorwell, MelodyMovesTheHarmonyAndTheAnalysis)
{
    // C D E G in C major with a third above: E F G B.
    auto runner = oneVoice ({ { "key", 0 }, { "scale", 0 }, { "interval", 1 } });
    const auto before = runner.get().analysis (false);
    EXPECT_FALSE ((bool) before["voiced"]);
    EXPECT_EQ ((double) before["inputMidi"], -1.0);
    EXPECT_EQ ((double) before["correctedMidi"], -1.0);

    const int noteLength = 19200; // 0.4 s
    struct Note { int midi; int harmony; };
    const Note melody[] = { { 60, 64 }, { 62, 65 }, { 64, 67 }, { 67, 71 } };
    std::vector<float> input;
    for (const auto& note : melody)
    {
        const auto tone = sawtooth (midiHz (note.midi), noteLength);
        input.insert (input.end(), tone.begin(), tone.end());
    }
    input.resize (input.size() + (size_t) window, 0.0f);

    std::vector<float> left;
    for (size_t start = 0, k = 0; k < 4; ++k, start += (size_t) noteLength)
    {
        const std::vector<float> segment (input.begin() + (long) start, input.begin() + (long) (start + (size_t) noteLength));
        const auto out = runner.run (signals::onChannels (segment, 2));
        left.insert (left.end(), out[0].begin(), out[0].end());
        const auto reply = runner.get().analysis (false);
        EXPECT_TRUE ((bool) reply["voiced"]) << k;
        EXPECT_EQ ((double) reply["inputMidi"], melody[k].midi) << k;
        EXPECT_EQ ((double) reply["correctedMidi"], melody[k].midi) << k;
    }
    const auto wet = measure::withoutDelayedDry (left, input, window);
    for (size_t k = 0; k < 4; ++k)
    {
        // The tracker needs a full ring and the ratio a few glide times to settle on each note.
        const size_t from = k * (size_t) noteLength + (size_t) window + 4800;
        const double heard = measuredPitch (wet, from, from + (size_t) noteLength - 4800);
        EXPECT_NEAR (semitonesBetween (heard, midiHz (melody[k].harmony)), 0.0, 0.1) << k;
    }

    // Silence: the verdict goes unvoiced, the analysis answers -1.
    runner.run (signals::onChannels (signals::silence (9600), 2));
    const auto after = runner.get().analysis (true);
    EXPECT_FALSE ((bool) after["voiced"]);
    EXPECT_EQ ((double) after["inputMidi"], -1.0);
    auto* object = after.getDynamicObject();
    ASSERT_NE (object, nullptr);
    EXPECT_EQ (object->getProperties().size(), 3);
}

TEST (Chorwell, LinkedNotesReplaceTheScaleOnlyWhileLinked)
{
    // C, E, G from linked instances: the "third" above C is G.
    for (int link : { 0, 1 })
    {
        auto runner = oneVoice ({ { "key", 0 }, { "scale", 0 }, { "interval", 1 }, { "key-link", link }, { "linked-notes", 0x091 } });
        const auto input = sawtooth (midiHz (60.0), (int) rate);
        const auto out = runner.run (signals::onChannels (input, 2));
        const double heard = measuredPitch (measure::withoutDelayedDry (out[0], input, window), window + 9600, out[0].size());
        EXPECT_NEAR (semitonesBetween (heard, midiHz (60.0)), link == 1 ? 7.0 : 4.0, 0.1) << link;
    }
}

TEST (Chorwell, DryPassesUntouchedWhenNoHarmonyIsAdded)
{
    // "key-set" NO silences every voice; "mix" 0 adds nothing: either way the output is the clamped input
    // delayed by the window, sample for sample.
    auto input = sawtooth (220.0, 24000, 0.5f);
    input[5000] = 100.0f;
    input[6000] = std::numeric_limits<float>::quiet_NaN();
    for (auto setting : { std::pair { "key-set", 0.0 }, std::pair { "mix", 0.0 } })
    {
        EngineRunner runner ("chorwell");
        runner.set (setting.first, setting.second).set ("mix", setting.first == std::string ("mix") ? 0.0 : 100.0);
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        EXPECT_EQ (runner.get().latencySamples(), window);
        const auto out = runner.run (signals::onChannels (input, 2));
        for (size_t n = 0; n < out[0].size(); ++n)
        {
            const float x = n >= (size_t) window ? input[n - (size_t) window] : 0.0f;
            const float expected = std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f;
            ASSERT_EQ (out[0][n], expected) << setting.first << " " << n;
            ASSERT_EQ (out[1][n], expected) << setting.first << " " << n;
        }
    }

    EngineRunner runner ("chorwell");
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    runner.run (signals::onChannels (signals::impulse (64, 10, 100.0f), 2));
    EXPECT_EQ (runner.lastMeters.inputPeak, 64.0f);
}

TEST (Chorwell, LatencyAndLowLatencyMode)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        EngineRunner runner ("chorwell");
        ASSERT_TRUE (runner.prepare (sampleRate, 2).wasOk());
        const int expected = (int) std::lround (0.05 * sampleRate);
        EXPECT_EQ (runner.get().latencySamples(), expected);
        EXPECT_EQ (runner.measureLatency (8192), expected) << sampleRate;
        EXPECT_DOUBLE_EQ (runner.get().tailSeconds(), 0.25);
    }

    // Low latency: the flag waits for the next preparation; then the dry is not delayed and the harmony
    // (an unvoiced click is copied) lags it by the 20 ms window.
    EngineRunner runner ("chorwell");
    runner.set ("voice", 0).set ("mix", 100.0).set ("voice.1.timing", 0.0).set ("voice.1.pan", 0.0);
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    runner.get().setLowLatency (true);
    EXPECT_EQ (runner.get().latencySamples(), window);
    ASSERT_TRUE (runner.get().prepare (rate, 64, 2, runner.parameters(), false).wasOk());
    EXPECT_EQ (runner.get().latencySamples(), 0);
    const auto input = signals::impulse (4096, 100, 0.5f);
    const auto out = runner.run (signals::onChannels (input, 2));
    EXPECT_EQ (out[0][100], 0.5f);
    const auto wet = measure::withoutDelayedDry (out[0], input, 0);
    EXPECT_EQ (measure::peakIndex (wet), 100 + 960);
    EXPECT_NEAR (measure::peak (wet), 0.5f, 0.01f);
}

TEST (Chorwell, VoicesAndTheDisplayReply)
{
    // Four unison voices at 0, -6, -12 and -18 dB: their peaks in the reply keep those ratios. A tone with
    // a period shorter than a block, so every block's peak is the tone's.
    EngineRunner runner ("chorwell");
    runner.set ("voice", 3).set ("interval", 0).set ("voice.2.interval", 0).set ("voice.3.interval", 0).set ("voice.4.interval", 0);
    runner.set ("voice.1.gain", 0.0).set ("voice.2.gain", -6.0).set ("voice.3.gain", -12.0).set ("voice.4.gain", -18.0);
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    const auto tone = signals::sine (1000.0, rate, 24000, 0.5f);
    runner.run (signals::onChannels (tone, 2));

    const auto reply = runner.request ("display");
    auto* object = reply.getDynamicObject();
    ASSERT_NE (object, nullptr);
    EXPECT_EQ (object->getProperties().size(), 1);
    const auto* levels = reply["levels"].getArray();
    ASSERT_NE (levels, nullptr);
    ASSERT_EQ (levels->size(), 4);
    EXPECT_TRUE ((*levels)[0].isDouble());
    const double first = (*levels)[0];
    EXPECT_NEAR (first, 0.5, 0.01);
    for (int v = 1; v < 4; ++v)
        EXPECT_NEAR (measure::toDb ((double) (*levels)[v] / first), -6.0 * v, 0.5) << v;

    // One voice: the others fall silent once their placed grains have played.
    runner.set ("voice", 0);
    runner.run (signals::onChannels (tone, 2));
    const auto single = runner.request ("display");
    EXPECT_GT ((double) single["levels"][0], 0.4);
    for (int v = 1; v < 4; ++v)
        EXPECT_EQ ((double) single["levels"][v], 0.0) << v;

    // Other requests have no reply.
    auto* other = new juce::DynamicObject();
    other->setProperty ("op", "splice");
    EXPECT_TRUE (runner.get().handleRequest (juce::var (other), runner.parameters()).isVoid());
    EXPECT_TRUE (runner.get().handleRequest (juce::var(), runner.parameters()).isVoid());
}

TEST (Chorwell, PanPlacesTheHarmony)
{
    // Pan -50 %: full left, half right.
    auto runner = oneVoice ({ { "voice.1.pan", -50.0 }, { "interval", 0 } });
    const auto input = sawtooth (220.0, 24000);
    const auto out = runner.run (signals::onChannels (input, 2));
    const auto left = measure::withoutDelayedDry (out[0], input, window), right = measure::withoutDelayedDry (out[1], input, window);
    EXPECT_NEAR (measure::rmsDb (right, 12000) - measure::rmsDb (left, 12000), -6.02, 0.05);
    EXPECT_NEAR (measure::rmsDb (left, 12000), measure::rmsDb (input, 12000), 0.5);
}

TEST (Chorwell, MonoTakesTheMeanOfThePannedHarmony)
{
    auto runner = oneVoice ({ { "voice.1.pan", 100.0 }, { "interval", 0 } }, 1);
    const auto input = sawtooth (220.0, 24000);
    const auto out = runner.run ({ input });
    ASSERT_EQ (out.size(), 1u);
    // Hard right: left gain 0, right gain 1, so mono hears half of the voice.
    const auto wet = measure::withoutDelayedDry (out[0], input, window);
    EXPECT_NEAR (measure::rmsDb (wet, 12000) - measure::rmsDb (input, 12000), -6.02, 0.5);
}

