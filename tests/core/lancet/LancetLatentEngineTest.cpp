// The engine with its latent stages: natural-phase correction, linear-phase convolution and spectral
// dynamics, as the plan places them.
#include "Core/Lancet/LancetEngine.h"

#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vantor::eq;
namespace measure = vantor::test::measure;
namespace signals = vantor::test::signals;

namespace
{
Band bell (double hz, double gainDb, int placement = Placement::stereo)
{
    Band b;
    b.enabled = true;
    b.shape = Shape::bell;
    b.frequencyHz = hz;
    b.gainDb = gainDb;
    b.q = 2.0;
    b.placement = placement;
    return b;
}

/** A band that the spectral stage takes (spectral switch, dynamics) yet leaves the signal alone. */
Band quietSpectralBand()
{
    // With 0 dB of gain and, below, a range of 0 dB, neither the static bell nor the dynamics can
    // change the level. What remains is the latency of the spectral stage.
    Band b = bell (1000.0, 0.0);
    b.dynamic = true;
    b.spectral = true;
    b.rangeDb = 0.0;
    return b;
}

// Processes both channels in place without a sidechain; r must be at least as long as l, and the
// last block may be shorter. The ASSERT inside needs a void function and leaves only this helper,
// so the calling test carries on after a failure.
void run (Engine& e, std::vector<float>& l, std::vector<float>& r, int block = 64)
{
    for (size_t at = 0; at < l.size(); at += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, l.size() - at);
        float* ch[2] = { l.data() + at, r.data() + at };
        ASSERT_TRUE (e.process (ch, 2, n, nullptr, 0));
    }
}

// A sine of amplitude A has an RMS of A divided by the root of 2: 0.25 gives about -15.05 dB.
// Subtracting this from a measured level leaves the gain of the engine.
double sineRmsDb (double amplitude) { return 20.0 * std::log10 (amplitude / std::sqrt (2.0)); }
} // namespace

TEST (LancetLatentEngine, AnEngineWithoutBandsDelaysByExactlyItsLatency)
{
    struct Case
    {
        const char* name;
        int mode, resolution;
        double rate;
        bool spectral;
        int latency;
    };
    // The natural-phase latency grows with the sample rate, 64 samples for each 48 kHz. The linear
    // values at 48 kHz are a power of two plus 1024, such as 8192 + 1024 = 9216, and double at 96
    // kHz. A spectral band adds 4096 samples to natural phase at medium resolution but nothing to
    // the linear cases.
    const Case cases[] = {
        { "natural 48k", PhaseMode::naturalPhase, 1, 48000.0, false, 64 },
        { "natural 96k", PhaseMode::naturalPhase, 1, 96000.0, false, 128 },
        { "natural 192k", PhaseMode::naturalPhase, 1, 192000.0, false, 256 },
        { "linear low", PhaseMode::linearPhase, 0, 48000.0, false, 3072 },
        { "linear medium", PhaseMode::linearPhase, 1, 48000.0, false, 5120 },
        { "linear high", PhaseMode::linearPhase, 2, 48000.0, false, 9216 },
        { "linear very high", PhaseMode::linearPhase, 3, 48000.0, false, 17408 },
        { "linear maximum", PhaseMode::linearPhase, 4, 48000.0, false, 66560 },
        { "linear high 96k", PhaseMode::linearPhase, 2, 96000.0, false, 18432 },
        { "linear spectral low", PhaseMode::linearPhase, 0, 48000.0, true, 3072 },
        { "linear spectral medium", PhaseMode::linearPhase, 1, 48000.0, true, 5120 },
        { "natural spectral medium", PhaseMode::naturalPhase, 1, 48000.0, true, 64 + 4096 },
        { "zero latency spectral low", PhaseMode::zeroLatency, 0, 48000.0, true, 2048 },
    };
    for (const auto& c : cases)
    {
        Config config;
        config.phaseMode = c.mode;
        config.resolution = c.resolution;
        if (c.spectral)
            config.bands[5] = quietSpectralBand();
        Engine e;
        ASSERT_TRUE (e.prepare (c.rate, 2, config)) << c.name;
        ASSERT_EQ (e.latencySamples(), c.latency) << c.name;
        // The extra 4096 samples leave room to see that silence follows the delayed impulse.
        std::vector<float> l ((size_t) c.latency + 4096), r (l.size());
        l[0] = 1.0f;
        // The right impulse differs in place, sign and size, so swapped or mixed channels would
        // show.
        r[7] = -0.5f;
        run (e, l, r);
        for (size_t i = 0; i < l.size(); ++i)
        {
            // Each sample is compared, not just the peak, so an impulse that arrives one sample
            // off or smeared over its neighbours fails.
            ASSERT_NEAR (l[i], i == (size_t) c.latency ? 1.0f : 0.0f, 1.0e-5f) << c.name << " at " << i;
            ASSERT_NEAR (r[i], i == (size_t) c.latency + 7 ? -0.5f : 0.0f, 1.0e-5f) << c.name << " at " << i;
        }
    }
}

TEST (LancetLatentEngine, EveryModeCarriesTheBandGains)
{
    struct Case
    {
        const char* name;
        int mode;
        bool spectralBand;
    };
    for (const auto& c : { Case { "natural", PhaseMode::naturalPhase, false }, Case { "linear", PhaseMode::linearPhase, false },
                           Case { "linear with spectral", PhaseMode::linearPhase, true },
                           Case { "natural with spectral", PhaseMode::naturalPhase, true } })
    {
        Config config;
        config.phaseMode = c.mode;
        config.resolution = 1;
        config.bands[0] = bell (300.0, 8.0);
        // Placed on the left only: at 3 kHz the left channel must drop by 10 dB while the right
        // stays at 0 dB. That shows the placement survives in each mode.
        config.bands[1] = bell (3000.0, -10.0, Placement::left);
        if (c.spectralBand)
            config.bands[9] = quietSpectralBand();
        Engine e;
        ASSERT_TRUE (e.prepare (48000.0, 2, config)) << c.name;
        // Both tones use the same engine without a reset, so the second run begins with the tail
        // of the first still in the delay.
        for (const auto& [hz, leftDb, rightDb] : { std::tuple { 300.0, 8.0, 8.0 }, std::tuple { 3000.0, -10.0, 0.0 } })
        {
            auto l = signals::sine (hz, 48000.0, 48000, 0.25f), r = l;
            run (e, l, r);
            // The margin of 0.25 dB leaves room for the small gain that each bell still has at the
            // centre of the other.
            EXPECT_NEAR (measure::rmsDb (l, 24000) - sineRmsDb (0.25), leftDb, 0.25) << c.name << " " << hz;
            EXPECT_NEAR (measure::rmsDb (r, 24000) - sineRmsDb (0.25), rightDb, 0.25) << c.name << " " << hz;
        }
    }
}

TEST (LancetLatentEngine, LinearPhaseChangeBuildsInTheBackgroundAndFadesIn)
{
    Config config;
    config.phaseMode = PhaseMode::linearPhase;
    config.resolution = 0;
    config.bands[0] = bell (1000.0, 6.0);
    Engine e;
    ASSERT_TRUE (e.prepare (48000.0, 2, config));
    // After prepare the first kernel is already in place; only later changes build in the
    // background.
    EXPECT_FALSE (e.isTransitionPending());

    Config next = config;
    next.bands[0].gainDb = -6.0;
    ASSERT_TRUE (e.applyInPlace (next, false));
    EXPECT_TRUE (e.isTransitionPending()) << "the kernel builds over the next chunks";
    // A second change must be refused while the first is pending. The same configuration is
    // offered again at the end, so the two answers differ only by the state of the engine.
    Config another = next;
    another.bands[0].gainDb = 2.0;
    EXPECT_FALSE (e.applyInPlace (another, false)) << "busy: the adapter retries";

    // One second of audio carries the kernel build and the fade to their end, as processing drives
    // both.
    auto l = signals::sine (1000.0, 48000.0, 48000, 0.25f), r = l;
    run (e, l, r);
    EXPECT_FALSE (e.isTransitionPending());
    // A level of -6 dB proves that the accepted change arrived and that the refused one, at +2 dB,
    // left no trace.
    EXPECT_NEAR (measure::rmsDb (l, 36000) - sineRmsDb (0.25), -6.0, 0.2);
    EXPECT_TRUE (e.applyInPlace (another, false));
}

TEST (LancetLatentEngine, PrimingRefusesAFirPlanAndAnotherPlan)
{
    Config linear;
    linear.phaseMode = PhaseMode::linearPhase;
    linear.bands[0] = bell (1000.0, 6.0);
    Engine withFir;
    ASSERT_TRUE (withFir.prepare (48000.0, 2, linear));
    // Refused even though the configuration is the very one the engine was prepared with: the plan
    // decides here, not the difference.
    EXPECT_FALSE (withFir.primeForCrossfade (linear, -1, 0)) << "a linear-phase FIR is never primed";

    Config spectral = linear;
    // Adding a spectral band to the same linear-phase setup makes priming possible, as the
    // accepted call below shows.
    spectral.bands[1] = quietSpectralBand();
    Engine e;
    ASSERT_TRUE (e.prepare (48000.0, 2, spectral));
    Config otherResolution = spectral;
    otherResolution.resolution = 2;
    EXPECT_FALSE (e.primeForCrossfade (otherResolution, -1, 0)) << "another resolution is another plan";
    // A new gain keeps the plan, so this priming succeeds. The hop phase of 700 lies below the hop
    // of 1024 and is kept without wrapping.
    Config changed = spectral;
    changed.bands[0].gainDb = -3.0;
    EXPECT_TRUE (e.primeForCrossfade (changed, -1, 700));
    EXPECT_EQ (e.latent().spectralHopCounter(), 700) << "the frames keep the hop phase the primer asked for";
    EXPECT_EQ (e.latent().spectralHop(), 1024);
}

TEST (LancetLatentEnginePair, WithASpectralStageTheCrossfadeStartsOneFadeAfterTheLatency)
{
    Config before;
    before.phaseMode = PhaseMode::naturalPhase;
    before.resolution = 0;
    before.bands[0] = bell (1000.0, 6.0);
    before.bands[1] = quietSpectralBand();
    Config after = before;
    after.bands[0].gainDb = -6.0;
    after.outputLevelDb = -2.0;

    EnginePair pair;
    // Both engines are prepared with the same configuration, so that the idle one has the plan
    // that priming requires.
    ASSERT_TRUE (pair.engineA.prepare (48000.0, 2, before));
    auto second = std::make_unique<Engine>();
    ASSERT_TRUE (second->prepare (48000.0, 2, before));
    pair.resetSecond (std::move (second));
    pair.reset (48000.0);
    const int latency = pair.active().latencySamples();
    ASSERT_EQ (latency, 64 + 2048);

    // Only the running engine gets these 150 blocks, which fill its latency and move its hop
    // counter on while the idle engine stands still.
    std::vector<float> warm (9600, 0.25f), warmR = warm;
    run (pair.engineA, warm, warmR);
    const auto& running = pair.active().latent();
    const int hop = running.spectralHop();
    // Half a hop ahead of the running counter, wrapped into one hop. With a hop of 1024 and a
    // counter of 700 this would be (512 + 700) % 1024 = 188.
    const int offset = (hop / 2 + running.spectralHopCounter()) % hop;
    ASSERT_TRUE (pair.idle()->primeForCrossfade (after, -1, offset));
    // Adding hop before the remainder keeps the difference from going negative: 188 - 700 + 1024 =
    // 512, half a hop.
    EXPECT_EQ ((pair.idle()->latent().spectralHopCounter() - running.spectralHopCounter() + hop) % hop, hop / 2)
        << "the new engine's frames fall half a hop after the running engine's";
    // Priming has to come first, since the fade brings in the idle engine with whatever
    // configuration it holds.
    pair.startCrossfade();

    // A constant input: the old engine gives 0.25 (the band is at 1 kHz), the new one 0.25 x -2 dB
    // once its latency has passed. The fade starts at latency + 960 and lasts 960 samples.
    std::vector<float> l (latency + 3000, 0.25f), r = l;
    for (size_t at = 0; at < l.size(); at += 64)
    {
        float* ch[2] = { l.data() + at, r.data() + at };
        ASSERT_TRUE (pair.process (ch, 2, (int) std::min<size_t> (64, l.size() - at), nullptr, 0));
    }
    // The latency is 2112, so the fade runs from sample 3072 to 4032, well inside the 5112 samples
    // rendered.
    const int start = latency + 960;
    EXPECT_NEAR (l[(size_t) start - 1], 0.25f, 2.0e-3f) << "the old engine alone up to the start";
    const float target = 0.25f * (float) std::pow (10.0, -2.0 / 20.0);
    // Sample 479 is the 480th of 960, the middle of a linear fade. The target is about 0.1986, so
    // the level here is about 0.2243.
    EXPECT_NEAR (l[(size_t) start + 479], 0.25f + (target - 0.25f) * 0.5f, 2.0e-3f);
    EXPECT_NEAR (l[(size_t) start + 960], target, 2.0e-3f);
    EXPECT_FALSE (pair.isCrossfading());
}

TEST (LancetLatentEngine, ProcessingChangesAndPrimingStayRealtimeSafe)
{
    struct Case
    {
        const char* name;
        int mode, resolution;
        bool spectralBand;
    };
    for (const auto& c : { Case { "natural", PhaseMode::naturalPhase, 1, false }, Case { "linear", PhaseMode::linearPhase, 0, false },
                           Case { "linear spectral", PhaseMode::linearPhase, 0, true },
                           Case { "zero latency spectral", PhaseMode::zeroLatency, 0, true } })
    {
        Config config;
        config.phaseMode = c.mode;
        config.resolution = c.resolution;
        config.bands[0] = bell (500.0, 4.0, Placement::mid);
        config.bands[1] = bell (4000.0, -4.0);
        if (c.spectralBand)
        {
            config.bands[2] = quietSpectralBand();
            // A range of -6 dB replaces the neutral 0, so the dynamics have real work to do,
            // driven by the key signal.
            config.bands[2].rangeDb = -6.0;
            config.bands[2].externalSidechain = true;
        }
        EnginePair pair;
        pair.reset (48000.0);
        ASSERT_TRUE (pair.engineA.prepare (48000.0, 2, config)) << c.name;
        auto second = std::make_unique<Engine>();
        ASSERT_TRUE (second->prepare (48000.0, 2, config)) << c.name;
        pair.resetSecond (std::move (second));
        pair.reset (48000.0);

        // Different seeds keep the two channels and the key unrelated. 24000 samples make exactly
        // 375 blocks of 64, so the fixed block size below never runs past the end.
        auto l = signals::noise (24000, 0.25f, 5), r = signals::noise (24000, 0.25f, 6), key = signals::noise (24000, 0.5f, 7);
        Config next = config;
        next.bands[0].gainDb = -3.0;
        next.bands[1].gainDb = 2.0;
        next.outputLevelDb = -1.0;
        // The outcome is noted in flags and checked after the measured section, which keeps the
        // test assertions out of the realtime count.
        bool primed = false, applied = false;
        const auto report = vantor::test::countRealtimeViolations ([&] {
            for (size_t at = 0; at < l.size(); at += 64)
            {
                // The change comes after 100 blocks, with the engine already running, and inside
                // the measured section, so priming and applying are counted as well as processing.
                if (at == 6400)
                {
                    // As the adapter decides: a crossfade to the primed idle engine where one is
                    // needed and possible, else the change in place.
                    if (Engine::needsCrossfade (pair, pair.active().configuration(), next) && pair.idle()->primeForCrossfade (next, -1, 0))
                    {
                        // Priming is tried only if a crossfade is needed, and a refusal falls
                        // through to the change in place. The fade therefore never starts with an
                        // unprimed engine.
                        pair.startCrossfade();
                        primed = true;
                    }
                    else
                        applied = pair.active().applyInPlace (next, false);
                }
                float* ch[2] = { l.data() + at, r.data() + at };
                const float* keys[1] = { key.data() + at };
                pair.process (ch, 2, 64, keys, 1);
            }
        });
        EXPECT_TRUE (report.clean()) << c.name << ": " << report.description;
        EXPECT_TRUE (primed || applied) << c.name;
        EXPECT_EQ (primed, c.mode != PhaseMode::linearPhase || c.spectralBand) << c.name << ": only an FIR plan is never primed";
        // Whichever route was taken, the active engine must end up with the new configuration.
        // After a crossfade this means that the pair has switched engines; the zero tolerance asks
        // for the exact value.
        EXPECT_NEAR (pair.active().configuration().outputLevelDb, -1.0, 0.0) << c.name;
    }
}
