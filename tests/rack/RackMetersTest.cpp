// Meter snapshots (take semantics, RMS, per-type fields, loudness), module captures (spectrum and
// waveform) and the pass-through of module queries, including the IR reverb's engine reload.
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "Core/TapeEcho/TapeEchoMeters.h"
#include "framework/ParamSpec.h"

#include <cmath>

using namespace vantor;
using namespace vantor::test;

namespace
{
// The loudness reading when nothing has been measured, as opposed to a very low level.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// One scripted module in a prepared rack. The factory is declared before the rack, so it is
// constructed first and destroyed last.
struct OneModuleRack
{
    OneModuleRack (const char* type, ScriptedFactory::Configure configure = {}, int channels = 2, double rate = 48000.0)
        : factory (std::move (configure))
    {
        // The module has to be in place before prepare, since adding one later drops the engine
        // slots.
        EXPECT_TRUE (rack.addModule (type, &uuid).wasOk()) << type;
        const auto result = rack.prepare (rate, channels);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    ScriptedFactory factory;
    RackRuntime rack;
    juce::String uuid;
};

// Phase starts at 0 in each buffer and is computed in double, so long tones do not drift in pitch.
Signal sine (double frequency, double rate, int n, float amplitude)
{
    Signal x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
    return x;
}

// Centres of 72 bands spaced evenly in log frequency: band 0 is 20 Hz, band 71 is 20 kHz, and each
// is about 1.10 times the one below.
double bandCentre (int band) { return 20.0 * std::pow (1000.0, band / 71.0); }
} // namespace

TEST (RackMeters, RmsAccumulatorReadsTheRmsSinceTheLastTake)
{
    RmsAccumulator rms;
    EXPECT_EQ (rms.take(), 0.0f);
    // The first argument is a sum of squares, not a level: 64 from this chunk and 0 from the next
    // over 128 samples give 0.5, and its root is about 0.707.
    rms.add (64.0f, 64); // 64 samples of full scale
    rms.add (0.0f, 64);
    EXPECT_FLOAT_EQ (rms.take(), std::sqrt (0.5f));
    EXPECT_EQ (rms.take(), 0.0f) << "a take restarts";

    // A NaN that entered the sum would stay there and spoil later readings, so the whole chunk
    // must be dropped along with its count.
    rms.add (std::numeric_limits<float>::quiet_NaN(), 64);
    rms.add (5.0f, 0);
    EXPECT_EQ (rms.take(), 0.0f) << "non-finite sums and empty chunks are ignored";

    // Past 2^24 samples the count and the sum are halved, so the reading holds its value.
    for (int i = 0; i < 300000; ++i)
        rms.add (64.0f * 0.25f, 64); // level 0.5
    // 300000 chunks of 64 are 19.2 million samples, past the 16777216 limit. Each chunk adds 16 to
    // the sum, so halving sum and count together keeps the ratio at 16 / 64 = 0.25 and the level
    // at 0.5.
    EXPECT_NEAR (rms.take(), 0.5f, 1.0e-4);
}

TEST (RackMeters, ModuleRmsOfASquareWaveAndOfSilence)
{
    OneModuleRack r ("gluebox");
    // A square wave of height 1 has an RMS of 1 wherever it is cut, so chunks of 333 samples that
    // do not line up with its 50-sample half periods must not matter.
    Signals square = constantSignals (2, 4096, 1.0f);
    for (int i = 0; i < 4096; ++i)
        square[0][(size_t) i] = square[1][(size_t) i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    runRack (r.rack, square, 333);
    auto m = r.rack.moduleMeters (r.uuid);
    EXPECT_FLOAT_EQ (m.inputRms, 1.0f);
    EXPECT_FLOAT_EQ (m.outputRms, 1.0f);

    // The read above restarted the accumulators. Without that, 4096 loud and 1000 silent samples
    // would still read about 0.9 here.
    runRack (r.rack, constantSignals (2, 1000, 0.0f));
    m = r.rack.moduleMeters (r.uuid);
    EXPECT_EQ (m.inputRms, 0.0f);
    EXPECT_EQ (m.outputRms, 0.0f);
}

TEST (RackMeters, SnapshotsTakeWhatWasGatheredSinceTheLastRead)
{
    OneModuleRack r ("headrow", [] (EngineScript& s, const std::string&, int) {
        s.outputGain = 0.5f;
        s.latency = 96;
        s.meters.gainReductionDb = 3.0f;
        s.meters.own[tapeecho::recordPeakMeter] = 0.6f;
        s.meters.own[tapeecho::recordRmsMeter] = 0.3f;
    });
    // The spikes differ in size, sign and channel, so swapped channels or a peak without the
    // absolute value would show. They leave the engine 96 samples late, at 396 and 397, still
    // within the 512 samples run.
    auto input = constantSignals (2, 512, 0.2f);
    input[0][300] = 0.8f;
    input[1][301] = -0.6f;
    runRack (r.rack, input);

    const auto first = r.rack.moduleMeters (r.uuid);
    EXPECT_FLOAT_EQ (first.peakL, 0.4f);
    EXPECT_FLOAT_EQ (first.peakR, 0.3f);
    // The larger of the two channel peaks: 0.8 * 0.5 = 0.4 against 0.6 * 0.5 = 0.3.
    EXPECT_FLOAT_EQ (first.outputPeak, 0.4f);
    EXPECT_FLOAT_EQ (first.gainReductionDb, 3.0f);
    EXPECT_FLOAT_EQ (first.field ("tapeRecordPeak"), 0.6f);
    EXPECT_FLOAT_EQ (first.field ("tapeRecordRms"), 0.3f);
    // 96 samples at 48000 Hz are 2 ms.
    EXPECT_DOUBLE_EQ (first.latencyMs, 2.0);
    EXPECT_EQ (first.integratedLufs, minusInfinity) << "only the limiter measures loudness";
    EXPECT_EQ (first.shortTermLufs, minusInfinity);
    EXPECT_GT (first.outputRms, 0.0f);

    // No audio runs between the two reads, so whatever is taken reads 0 now, while latency and the
    // record RMS stay.
    const auto second = r.rack.moduleMeters (r.uuid);
    EXPECT_EQ (second.peakL, 0.0f);
    EXPECT_EQ (second.peakR, 0.0f);
    EXPECT_EQ (second.outputPeak, 0.0f);
    EXPECT_EQ (second.gainReductionDb, 0.0f);
    EXPECT_EQ (second.field ("tapeRecordPeak"), 0.0f);
    EXPECT_EQ (second.outputRms, 0.0f);
    EXPECT_FLOAT_EQ (second.field ("tapeRecordRms"), 0.3f) << "the record RMS is the last value, not taken";
    EXPECT_DOUBLE_EQ (second.latencyMs, 2.0);

    const auto none = r.rack.moduleMeters ("no-such-uuid");
    // A latency of -1 marks an unknown module, which 0 could not do because a module may have no
    // latency.
    EXPECT_EQ (none.latencyMs, -1.0);
    EXPECT_EQ (none.integratedLufs, minusInfinity);
}

TEST (RackMeters, EachTypeReportsOnlyItsOwnFields)
{
    // The engine fills every own slot (5, 6, 7, 8 in order) and a gain reduction of 9; the type's meter
    // table decides which slots the rack takes and under which key they show.
    struct Case
    {
        const char* type;
        bool bypassed;
        float compressor, gate, sibilance, truePeak, punch, level, reduction;
        // How many leading entries of own this type claims; the entries from this index on must
        // read 0.
        size_t slotsTaken;
    };
    // The same slot shows under a different key per type: the 5 in slot 0 is compressorDb for
    // deskstrip, sibilance for sibilex and truePeak for brimlock. Bypass clears the readings of
    // duosum and deskstrip, but a bypassed brimlock still reports its true peak and loses only the
    // gain reduction.
    const Case cases[] = {
        { "gluebox", false, 0, 0, 0, 0, 0, 0, 9, 0 },
        { "deskstrip", false, 5, 6, 0, 0, 0, 0, 9, 2 },
        { "sibilex", false, 0, 0, 5, 0, 0, 0, 9, 1 },
        { "brimlock", false, 0, 0, 0, 5, 0, 0, 9, 1 },
        { "duosum", false, 0, 0, 0, 0, 5, 6, 9, 2 },
        { "duosum", true, 0, 0, 0, 0, 0, 0, 0, 0 },
        { "deskstrip", true, 0, 0, 0, 0, 0, 0, 0, 0 },
        { "brimlock", true, 0, 0, 0, 5, 0, 0, 0, 1 },
    };
    for (const auto& c : cases)
    {
        OneModuleRack r (c.type, [] (EngineScript& s, const std::string&, int) {
            s.meters = { 1, 2, 9, { 5, 6, 7, 8 } };
        });
        ASSERT_TRUE (r.rack.setModuleBypass (r.uuid, c.bypassed).wasOk());
        runRack (r.rack, constantSignals (2, 128, 0.1f));
        const auto m = r.rack.moduleMeters (r.uuid);
        const auto what = std::string (c.type) + (c.bypassed ? " bypassed" : "");
        EXPECT_EQ (m.field ("compressorDb"), c.compressor) << what;
        EXPECT_EQ (m.field ("gateDb"), c.gate) << what;
        EXPECT_EQ (m.field ("sibilance"), c.sibilance) << what;
        EXPECT_EQ (m.field ("truePeak"), c.truePeak) << what;
        EXPECT_EQ (m.field ("punchPeak"), c.punch) << what;
        EXPECT_EQ (m.field ("levelPeak"), c.level) << what;
        EXPECT_EQ (m.gainReductionDb, c.reduction) << what;
        EXPECT_EQ (m.field ("tapeRecordPeak"), 0.0f) << what;
        EXPECT_EQ (m.field ("tapeRecordRms"), 0.0f) << what;
        // The engine filled all four slots, so a zero here means that the rack left the slot out,
        // not that the engine had nothing to report.
        for (size_t slot = c.slotsTaken; slot < m.own.size(); ++slot)
            EXPECT_EQ (m.own[slot], 0.0f) << what << ": slot " << slot << " is no field the rack takes";
    }
}

TEST (RackMeters, LoudnessOfAMinus20DbfsReference)
{
    OneModuleRack r ("brimlock");
    const double rate = 48000.0;
    const int subBlock = 4800;
    // Amplitude 0.1 is a mean square of 0.005 per channel. Loudness adds the channels, which gives
    // 0.01 or -20, and near 1 kHz the weighting filter's gain cancels the formula's constant
    // offset.
    const auto tone = sine (997.0, rate, subBlock, 0.1f); // -20 dBFS, a whole number of samples per sub-block
    Signals chunk { tone, tone };

    // Each pass adds 100 ms. Integrated loudness needs a full 400 ms block, so it appears at pass
    // 4; the short-term window is 3 s, so it appears at pass 30.
    for (int block = 1; block <= 31; ++block)
    {
        runRack (r.rack, chunk, 480);
        // Reading on every pass also shows that loudness is not taken like the peaks: a read that
        // restarted it would never let 400 ms build up.
        const auto m = r.rack.moduleMeters (r.uuid);
        if (block < 4)
        {
            EXPECT_EQ (m.integratedLufs, minusInfinity) << block;
        }
        else
        {
            EXPECT_NEAR (m.integratedLufs, -20.0, 0.1) << block;
        }
        if (block < 30)
        {
            EXPECT_EQ (m.shortTermLufs, minusInfinity) << block;
        }
        else
        {
            EXPECT_NEAR (m.shortTermLufs, -20.0, 0.1) << block;
        }
    }
}

TEST (RackMeters, LoudnessIgnoresSilenceBelowTheAbsoluteGate)
{
    OneModuleRack r ("brimlock");
    // A second of silence fills several 400 ms blocks, but all fall below the gate, so the result
    // stays minus infinity.
    runRack (r.rack, constantSignals (2, 48000, 0.0f), 480);
    EXPECT_EQ (r.rack.moduleMeters (r.uuid).integratedLufs, minusInfinity);

    const auto tone = sine (997.0, 48000.0, 48000 * 4, 0.1f);
    runRack (r.rack, Signals { tone, tone }, 480);
    runRack (r.rack, constantSignals (2, 48000 * 2, 0.0f), 480);
    // Blocks of 400 ms start every 100 ms. The tone fills 37 of them, and three at each edge hold
    // 1/4, 1/2 and 3/4 of its energy, which adds up to 40 blocks' worth over 43 counted: 10 *
    // log10 (40 / 43) is about -0.3 dB.
    const auto m = r.rack.moduleMeters (r.uuid);
    // The 400 ms blocks that straddle the tone's edges read a little lower; silent ones are never counted.
    EXPECT_NEAR (m.integratedLufs, -20.3, 0.1);
    // The short-term value has no gate, so the 2 s of silence count in full and pull it down by
    // 4.8 dB to about -24.8.
    EXPECT_NEAR (m.shortTermLufs, -20.0 + 10.0 * std::log10 (1.0 / 3.0), 0.1) << "the last 3 s hold 1 s of tone";
}

TEST (RackMeters, SpectrumOfASineAtABandCentreAndOfSilence)
{
    OneModuleRack r ("gluebox", [] (EngineScript& s, const std::string&, int) { s.outputGain = 0.1f; });
    // Read before any audio has run: an empty capture still gives all bands, each at the -140 dB
    // floor.
    const auto silentScope = r.rack.moduleScope (r.uuid, 48000.0);
    ASSERT_TRUE (silentScope.isObject());
    const auto* silent = silentScope["pre"].getArray();
    ASSERT_NE (silent, nullptr);
    ASSERT_EQ (silent->size(), 72);
    for (const auto& band : *silent)
        EXPECT_EQ ((double) band, -140.0);

    // Band 50 is centred near 2592 Hz. A full-scale sine there reads 0 dB, and the scripted gain
    // of 0.1 puts the output at -20 dB.
    const int band = 50;
    const auto tone = sine (bandCentre (band), 48000.0, 8192, 1.0f);
    runRack (r.rack, Signals { tone, tone });
    const auto scope = r.rack.moduleScope (r.uuid, 48000.0);
    const auto& pre = *scope["pre"].getArray();
    const auto& post = *scope["post"].getArray();
    EXPECT_NEAR ((double) pre[band], 0.0, 0.1);
    EXPECT_NEAR ((double) post[band], -20.0, 0.1) << "the module's output, 20 dB down";
    // Band 20 lies at about 140 Hz, more than four octaves below the tone, so this bounds the
    // leakage of the analysis.
    EXPECT_LT ((double) pre[20], -60.0) << "far from the tone";
    EXPECT_EQ ((double) scope["rate"], 48000.0);

    // A tone in one channel only reads the same: each band takes the louder channel.
    Signals oneSide { tone, Signal (8192, 0.0f) };
    runRack (r.rack, oneSide);
    // Averaging the samples of both channels instead would read about 6 dB lower.
    EXPECT_NEAR ((double) (*r.rack.moduleScope (r.uuid, 48000.0)["pre"].getArray())[band], 0.0, 0.1);
}

TEST (RackMeters, ScopeAtRateZeroUses48k)
{
    OneModuleRack r ("gluebox");
    const auto tone = sine (1000.0, 48000.0, 8192, 0.5f);
    runRack (r.rack, Signals { tone, tone });
    const auto zero = r.rack.moduleScope (r.uuid, 0.0);
    // No audio runs between the two scopes, so equal spectra also show that reading a capture does
    // not use it up.
    const auto reference = r.rack.moduleScope (r.uuid, 48000.0);
    EXPECT_EQ ((double) zero["rate"], 48000.0);
    EXPECT_EQ (juce::JSON::toString (zero["pre"]), juce::JSON::toString (reference["pre"]));
    EXPECT_TRUE (r.rack.moduleScope ("missing", 48000.0).isVoid());
}

TEST (RackMeters, WaveOverviewHoldsMinimaAndMaximaOfTheLast2400Frames)
{
    OneModuleRack r ("gluebox", [] (EngineScript& s, const std::string&, int) { s.outputGain = 0.5f; });
    // The channels hold different constants, so each group's minimum comes from the right channel
    // and its maximum from the left: the overview merges both into one range.
    Signals input { Signal (4096, 0.25f), Signal (4096, -0.5f) };
    for (int i = 4096 - 2400; i < 4096 - 2380; ++i)
        input[0][(size_t) i] = 0.91234f; // the oldest group of the overview
    input[1][4095] = -0.7776f;           // the newest
    runRack (r.rack, input);

    const auto scope = r.rack.moduleScope (r.uuid, 48000.0);
    const auto& in = *scope["waveIn"].getArray();
    const auto& out = *scope["waveOut"].getArray();
    // 2400 frames in 120 groups of 20, each stored as a minimum at the even index and a maximum at
    // the odd one after it.
    ASSERT_EQ (in.size(), 240);
    ASSERT_EQ (out.size(), 240);
    EXPECT_DOUBLE_EQ ((double) in[0], -0.5);
    // Values are rounded to three decimals: 0.91234 becomes 0.912, and -0.7776 becomes -0.778
    // below.
    EXPECT_DOUBLE_EQ ((double) in[1], 0.912);
    // The maximum of the second group is back at 0.25, so the 20 raised frames fill exactly the
    // first group.
    EXPECT_DOUBLE_EQ ((double) in[3], 0.25);
    // Index 238 is the minimum of group 119, the last one, which a single frame at the very end is
    // enough to set.
    EXPECT_DOUBLE_EQ ((double) in[238], -0.778);
    EXPECT_DOUBLE_EQ ((double) out[100], -0.25);
    EXPECT_DOUBLE_EQ ((double) out[101], 0.125);

    // Everything positive: the minimum includes 0.
    runRack (r.rack, constantSignals (2, 4096, 0.3f));
    const auto positive = r.rack.moduleScope (r.uuid, 48000.0);
    EXPECT_DOUBLE_EQ ((double) (*positive["waveIn"].getArray())[10], 0.0);
    // Rounding to three decimals also removes the float error of 0.3f, which would otherwise fail
    // a comparison in double.
    EXPECT_DOUBLE_EQ ((double) (*positive["waveIn"].getArray())[11], 0.3);
}

TEST (RackMeters, BandSpectrumAndWaveOverviewOfShortCaptures)
{
    // Frames missing from a short capture count as silence.
    std::vector<StereoFrame> few (10, StereoFrame { 0.5f, -0.5f });
    const auto bands = bandSpectrum (few, 48000.0);
    ASSERT_EQ (bands.size(), 72);
    const auto wave = waveOverview (few);
    ASSERT_EQ (wave.size(), 240);
    // The first group is silent, so the missing frames are filled in at the old end and the ten
    // real ones count as the newest. Placed at the front, they would give -0.5 here.
    EXPECT_EQ ((double) wave[0], 0.0);
}

TEST (RackMeters, ModuleQueriesPassThroughWithOverrides)
{
    OneModuleRack r ("gluebox");
    const auto defaults = defaultParameters ("gluebox");
    // Picks a value that differs from the default whatever the default is, so a reply built from
    // the old model cannot pass by chance.
    const float published = defaults[1] == 0.0f ? 1.0f : 0.0f;
    ASSERT_EQ (r.rack.setParameterRealtime (0, 1, published), RackRuntime::applied);

    EXPECT_TRUE ((bool) r.rack.moduleStatus (r.uuid, true)["restart"]);
    EXPECT_TRUE (r.rack.moduleStatus ("missing", false).isVoid());

    auto* query = new juce::DynamicObject();
    query->setProperty ("op", "display");
    // The var takes shared ownership of the object, so the raw pointer needs no delete.
    const juce::var request (query);
    // Pairs of parameter index and value. Index 2 exists; -1 and 99 do not and must be skipped
    // without changing the size of the reply.
    const std::pair<int, float> overrides[] = { { 2, 0.75f }, { -1, 0.5f }, { 99, 0.5f } };
    const auto reply = r.rack.moduleRequest (r.uuid, request, overrides);
    EXPECT_EQ (reply["op"].toString(), "display");
    const auto& values = *reply["values"].getArray();
    ASSERT_EQ (values.size(), (int) defaults.size());
    EXPECT_EQ ((float) values[1], published) << "the published value, not the stale model";
    EXPECT_EQ ((float) values[2], 0.75f) << "an override in range";
    EXPECT_EQ ((float) values[0], defaults[0]);
    EXPECT_TRUE (r.rack.moduleRequest ("missing", request, {}).isVoid());
}

TEST (RackMeters, IrReverbReloadSwapsAnEngineOfTheSameLatencyOnly)
{
    // The lambda holds these two by reference and runs for each engine created, so setting them
    // before a request scripts the engine which that request creates. Engine 0 comes from prepare,
    // engine 1 from the first reload and engine 2 from the second.
    int latencyOfNextEngine = 64;
    bool refuseNext = false;
    OneModuleRack r ("wraith", [&] (EngineScript& s, const std::string&, int) {
        s.latency = latencyOfNextEngine;
        s.outputGain = 0.5f;
        if (refuseNext)
            s.prepareRefusal = "Invalid Wraith configuration";
    });
    auto* query = new juce::DynamicObject();
    query->setProperty ("op", "reload-ir");
    const juce::var reload (query);

    auto reply = r.rack.moduleRequest (r.uuid, reload, {});
    ASSERT_TRUE (reply.isObject());
    EXPECT_FALSE (reply.hasProperty ("error"));
    ASSERT_EQ (r.factory.created().size(), 2u);
    runRack (r.rack, constantSignals (2, 256, 0.1f));
    EXPECT_GT (r.factory.engine (1).processCalls.load(), 0) << "the new engine runs and the rack was resumed";
    // The first reload comes before any audio, so the engine it replaced must never have processed
    // a chunk.
    EXPECT_EQ (r.factory.engine (0).processCalls.load(), 0);

    // A single sample of difference is enough to refuse the swap, because the rack's delay
    // compensation was built for 64.
    latencyOfNextEngine = 65;
    reply = r.rack.moduleRequest (r.uuid, reload, {});
    EXPECT_EQ (reply["error"].toString(), "The synced IR length changed. Update RISE to rebuild the delay compensation.");
    runRack (r.rack, constantSignals (2, 256, 0.1f));
    EXPECT_EQ (r.factory.engine (2).processCalls.load(), 0) << "the engine of another latency was dropped";

    // Back to the matching latency, so that only the refused prepare can cause the next error, and
    // its text must reach the reply unchanged.
    latencyOfNextEngine = 64;
    refuseNext = true;
    reply = r.rack.moduleRequest (r.uuid, reload, {});
    EXPECT_EQ (reply["error"].toString(), "Invalid Wraith configuration");
    runRack (r.rack, constantSignals (2, 64, 0.1f));
}

TEST (RackMeters, ReloadWithoutAnEngineSlotAnswersNothing)
{
    ScriptedFactory factory;
    RackRuntime rack;
    juce::String uuid;
    ASSERT_TRUE (rack.addModule ("wraith", &uuid).wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk()); // drops the slots: nothing to reload
    auto* query = new juce::DynamicObject();
    query->setProperty ("op", "reload-ir");
    // The module still exists in the model but has no engine. The answer is void rather than an
    // object with an error, which keeps this case apart from a refused reload.
    EXPECT_TRUE (rack.moduleRequest (uuid, juce::var (query), {}).isVoid());
}
