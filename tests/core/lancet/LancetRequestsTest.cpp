/*
 * Sends JSON queries to LancetRequests and checks the replies: the spectrum display, the response
 * curves it caches, band listening, and the learn, capture, match and sketch operations. Module
 * joins an Analyser, the requests that read it, a clock and one vector of normalised parameter
 * values. A test pushes audio into the analyser, edits values or the clock, and then asks. Order
 * matters for learning: audio is pushed first, a spectrum query with learn set then adds it to the
 * sums, and a capture turns a sum into the reference and clears the sums. Expected levels follow
 * from sines and bells of known gain.
 */
#include "Core/Lancet/LancetAnalyser.h"
#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetParameters.h"
#include "Core/Lancet/LancetRequests.h"

#include "Shared/Xorshift32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace vantor::eq;

namespace
{
// Used both to prepare the module and to generate the sines, so a tone really lies at the
// frequency a test looks up on the grid.
constexpr double rate = 48000.0;
constexpr int measureFrames = 8192; // one "spectrum" at the default resolution, 48 kHz

/** An analyser and its requests on a clock the test moves. */
struct Module
{
    // The analyser must be declared before requests, which is constructed from it and keeps
    // reading it. The clock lambda captures this, so a Module must stay where it was built: a
    // copy's clock would still read the first object's time.
    Analyser analyser;
    // Seconds. It stands still until a test adds to it, so two queries in a row see no time pass.
    double now = 100.0;
    LancetRequests requests { analyser, [this] { return now; } };
    // One normalised value per parameter spec, in spec order. The length matters: a vector one
    // value short gets no answer.
    std::vector<float> values;

    Module()
    {
        for (const auto& spec : buildParameterSpecs())
            values.push_back (spec.defaultNormalised);
        // Both sides get the same rate before any audio or query. One test leaves this out on
        // purpose and builds its own pair.
        analyser.prepare (rate);
        requests.prepare (rate);
    }

    // Text that does not parse becomes a void var and still reaches handle. The values go along as
    // they stand now, so an edit takes effect with the next query.
    juce::var ask (const juce::String& json) { return requests.handle (juce::JSON::parse (json), values); }

    // Takes plain units and a band counted from zero, while queries and replies count from one:
    // band 2 here shows up as "3" in bandCurves.
    void setBand (size_t band, int shape, int placement, double hz, double gainDb, double q = 1.0)
    {
        const auto& specs = buildParameterSpecs();
        values[position (band, FilterField::enabled)] = 1.0f;
        // A choice is stored as its index divided by the last index, so shape 8 and placement 4
        // both become 1.0. If a choice gains an entry, these divisors must change with it.
        values[position (band, FilterField::shape)] = (float) shape / 8.0f;
        values[position (band, FilterField::placement)] = (float) placement / 4.0f;
        // The continuous values go through their spec's own mapping, so the tests need not repeat
        // its range or curve.
        values[position (band, FilterField::frequency)] = specs[position (band, FilterField::frequency)].normalise (hz);
        values[position (band, FilterField::gain)] = specs[position (band, FilterField::gain)].normalise (gainDb);
        values[position (band, FilterField::q)] = specs[position (band, FilterField::q)].normalise (q);
    }

    // Only the length of left is passed on, so right must hold at least as many samples.
    void push (Tap tap, const std::vector<float>& left, const std::vector<float>& right)
    {
        const float* channels[] = { left.data(), right.data() };
        analyser.push (tap, channels, 2, (int) left.size());
    }
};

// Starts at phase zero. With amplitude 1.0 the display reads about 0 dB at the tone, the level the
// other expectations are counted from.
std::vector<float> sine (double hz, double amplitude, int frames = measureFrames)
{
    std::vector<float> out ((size_t) frames);
    for (size_t j = 0; j < out.size(); ++j)
        out[j] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) j / rate));
    return out;
}

/** White noise with its top octaves lowered by a one-pole low-pass when dull is set. */
std::vector<float> noise (uint32_t seed, bool dull, int frames = measureFrames)
{
    std::vector<float> out ((size_t) frames);
    // The generator advances this state in place, so a seed gives the same noise on each run. A
    // plain xorshift never leaves zero, which is why the seeds used here start at 1.
    uint32_t state = seed;
    double lowPassed = 0.0;
    for (auto& x : out)
    {
        // Spreads a fraction in 0..1 over -1..1, so the noise is centred on zero.
        const double white = 2.0 * vantor::dsp::unitFraction (vantor::dsp::xorshift32 (state)) - 1.0;
        // The filter runs even when its output is not used. At 48 kHz a factor of 0.35 puts the
        // corner near 3.3 kHz and leaves 15 kHz about 12 dB below 200 Hz, which is the difference
        // the match tests rely on.
        lowPassed += 0.35 * (white - lowPassed);
        x = (float) (0.25 * (dull ? lowPassed : white));
    }
    return out;
}

// JUCE keeps properties in the order they were added, so joining the keys also checks their order.
// Anything but an object gives an empty list, so an empty reply object needs a separate isObject
// check.
juce::StringArray keysOf (const juce::var& reply)
{
    juce::StringArray keys;
    if (auto* object = reply.getDynamicObject())
        for (const auto& p : object->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Compares ratios, not differences in Hz, so the distance is measured in octaves. Grid and hz must
// be above zero and the grid must not be empty; on a tie the lower index stays.
size_t nearestIndex (const std::vector<double>& grid, double hz)
{
    size_t best = 0;
    for (size_t i = 1; i < grid.size(); ++i)
        if (std::abs (std::log (grid[i] / hz)) < std::abs (std::log (grid[best] / hz)))
            best = i;
    return best;
}

// The argument must be an array, since getArray is dereferenced unchecked. The small tolerance is
// needed because a rounded value such as 0.07 times 100 is not exactly 7 in a double. An empty
// array passes.
bool roundedToHundredths (const juce::var& array)
{
    for (const auto& v : *array.getArray())
        if (std::abs ((double) v * 100.0 - std::round ((double) v * 100.0)) > 1.0e-6)
            return false;
    return true;
}
} // namespace

// Three ways to get a void reply: an unknown op, a query that is not an object, and a wrong number
// of values. This differs from a refusal, which is an object with an error text.
TEST (LancetRequests, MalformedQueriesAndUnknownOpsGetNoAnswer)
{
    Module m;
    EXPECT_TRUE (m.ask ("{\"op\": \"display\"}").isVoid());
    EXPECT_TRUE (m.requests.handle (juce::var ("spectrum"), m.values).isVoid());
    // One value short with an otherwise good query, so the length alone causes the missing answer.
    std::vector<float> short_ (m.values.begin(), m.values.end() - 1);
    EXPECT_TRUE (m.requests.handle (juce::JSON::parse ("{\"op\": \"spectrum\"}"), short_).isVoid());
}

// The query counts bands from 1 and listenBand from 0, so 3 gives 2 and 24 gives 23. Band 0 ends
// listening, reported as -1.
TEST (LancetRequests, BandListenTakesOnlyWholeBandNumbers)
{
    // The band is JSON text pasted into the query, so its type is tested too: 7.0 passes as a
    // whole number, while the string "4" and true are refused although they could be converted.
    // The listen value of a refused row is not read.
    static const struct { const char* band; int listen; bool refused; } cases[] = {
        { "3", 2, false }, { "24", 23, false }, { "0", -1, false }, { "7.0", 6, false },
        { "2.5", -1, true }, { "-1", -1, true }, { "25", -1, true }, { "\"4\"", -1, true }, { "true", -1, true },
    };
    for (const auto& c : cases)
    {
        Module m;
        // Listening starts at band 9, index 8, so an ignored query can be told from one that
        // switched listening off.
        m.ask ("{\"op\": \"band-listen\", \"band\": 9}");
        const auto reply = m.ask (juce::String ("{\"op\": \"band-listen\", \"band\": ") + c.band + "}");
        if (c.refused)
        {
            EXPECT_EQ (reply["error"].toString(), "Invalid band number.") << c.band;
            EXPECT_EQ (m.requests.listenBand(), 8) << c.band; // a refusal changes nothing
        }
        else
        {
            // Success is an object without keys. The next check is needed because a void reply has
            // no keys either.
            EXPECT_TRUE (keysOf (reply).isEmpty()) << c.band;
            EXPECT_TRUE (reply.isObject()) << c.band;
            EXPECT_EQ (m.requests.listenBand(), c.listen) << c.band;
        }
    }
    Module m;
    // A missing band is an error and is not read as 0, which would end listening.
    EXPECT_EQ (m.ask ("{\"op\": \"band-listen\"}")["error"].toString(), "Invalid band number.");
}

TEST (LancetRequests, SpectrumReplyKeysComeInOrderAndRounded)
{
    Module m;
    // The channels differ on purpose. The display is expected near 0 dB, the level of the louder
    // one; averaging the two powers would give about -2 dB. Tilt 0 keeps the slope out of the
    // reading.
    m.push (Tap::pre, sine (1000.0, 1.0), sine (1000.0, 0.5));
    const auto reply = m.ask ("{\"op\": \"spectrum\", \"tilt\": 0}");
    EXPECT_EQ (keysOf (reply).joinIntoString (","),
               "hz,pre,post,external,responseRevision,eq,eqChannels,bandCurves,learned,referenceReady");
    ASSERT_EQ (reply["hz"].size(), 241);
    // Compared exactly: rounding must leave the ends of the grid at 20 and 20000.
    EXPECT_EQ ((double) reply["hz"][0], 20.0);
    EXPECT_EQ ((double) reply["hz"][240], 20000.0);
    EXPECT_TRUE (roundedToHundredths (reply["hz"]));
    EXPECT_TRUE (roundedToHundredths (reply["pre"]));
    EXPECT_TRUE (roundedToHundredths (reply["eq"]));
    EXPECT_TRUE (reply["external"].isVoid()); // no key ever
    EXPECT_EQ (reply["eq"].size(), 241);

    const auto grid = displayGrid();
    EXPECT_NEAR ((double) reply["pre"][(int) nearestIndex (grid, 1000.0)], 0.0, 0.3);
    // Audio was pushed, but no query asked to learn, so the count stays at zero.
    EXPECT_EQ ((int) reply["learned"], 0);
    EXPECT_FALSE ((bool) reply["referenceReady"]);

    // A key that plays shows; one that goes silent does not.
    m.push (Tap::external, sine (500.0, 0.5), sine (500.0, 0.5));
    const auto keyed = m.ask ("{\"op\": \"spectrum\", \"tilt\": 0}");
    ASSERT_EQ (keyed["external"].size(), 241);
    // Half of full scale is 20 log10 (0.5), or -6.02 dB.
    EXPECT_NEAR ((double) keyed["external"][(int) nearestIndex (grid, 500.0)], -6.02, 0.3);
    // A push without channels reports 64 frames in which there is no key, and that is enough to
    // take the curve out of the next reply.
    m.analyser.push (Tap::external, nullptr, 0, 64);
    EXPECT_TRUE (m.ask ("{\"op\": \"spectrum\"}")["external"].isVoid());
}

// Neither object is prepared here, so Module cannot be used. The reply still has its full shape,
// with 241 exact zeros for each of the two taps and no external curve.
TEST (LancetRequests, SpectrumBeforePrepareReportsZerosForPreAndPost)
{
    Analyser unprepared;
    LancetRequests requests { unprepared, [] { return 1.0; } };
    std::vector<float> values;
    for (const auto& spec : buildParameterSpecs())
        values.push_back (spec.defaultNormalised);
    const auto reply = requests.handle (juce::JSON::parse ("{\"op\": \"spectrum\"}"), values);
    ASSERT_EQ (reply["pre"].size(), 241);
    for (const auto& v : *reply["pre"].getArray())
        EXPECT_EQ ((double) v, 0.0);
    for (const auto& v : *reply["post"].getArray())
        EXPECT_EQ ((double) v, 0.0);
    EXPECT_TRUE (reply["external"].isVoid());
}

TEST (LancetRequests, DisplayFallIsTimedByTheClockAndCapped)
{
    // The first request falls by 0.1 s, later ones by the time since the previous request, at most 1 s.
    static const struct { double firstGap, secondGap, expectedDt; } cases[] = {
        { 0.0, 0.25, 0.25 }, { 0.0, 5.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        // A new module per case, since both the held display and the time of the last query carry
        // over between requests.
        Module m;
        const auto at1k = (int) nearestIndex (displayGrid(), 1000.0);
        m.push (Tap::post, sine (1000.0, 1.0), sine (1000.0, 1.0));
        // This query also sets the time from which the next one is measured. Speed 2 falls in 0.75
        // s, as does the query without a speed at the end of this test.
        const double loud = (double) m.ask ("{\"op\": \"spectrum\", \"tilt\": 0, \"speed\": 2}")["post"][at1k];

        // Silence now: the display falls from loud toward -200 dB with a fall time of 0.75 s.
        m.push (Tap::post, std::vector<float> (measureFrames), std::vector<float> (measureFrames));
        // Only the clock moves between the queries. The amount of audio pushed plays no part in
        // the expected fall.
        m.now += c.secondGap;
        const double fallen = (double) m.ask ("{\"op\": \"spectrum\", \"tilt\": 0, \"speed\": 2}")["post"][at1k];
        // An exponential approach to -200 dB. From 0 dB, 0.25 s gives about -57 dB. A gap of 5 s
        // counts as 1 s and gives about -147 dB; without the cap it would be nearly -200 dB.
        const double expected = loud + (-200.0 - loud) * (1.0 - std::exp (-c.expectedDt / 0.75));
        // Both levels come from replies rounded to hundredths, so the tolerance must cover two
        // roundings.
        EXPECT_NEAR (fallen, expected, 0.02) << c.secondGap;
    }

    // The very first request falls by 0.1 s: the display was filled by a loud measurement beforehand.
    Module m;
    const auto& grid = displayGrid();
    const auto at1k = (int) nearestIndex (grid, 1000.0);
    m.push (Tap::post, sine (1000.0, 1.0), sine (1000.0, 1.0));
    std::vector<double> held (grid.size());
    Analyser::DisplayOptions flat;
    flat.tiltDbPerOctave = 0.0;
    // Asks the analyser directly, so the display holds the tone while requests has not yet had a
    // query to measure time from.
    ASSERT_TRUE (m.analyser.display (Tap::post, flat, grid, held, 0.0));
    const double loud = held[(size_t) at1k];
    m.push (Tap::post, std::vector<float> (measureFrames), std::vector<float> (measureFrames));
    const double first = (double) m.ask ("{\"op\": \"spectrum\", \"tilt\": 0}")["post"][at1k];
    // With 0.1 s and a start at 0 dB the first reply shows about -25 dB.
    EXPECT_NEAR (first, loud + (-200.0 - loud) * (1.0 - std::exp (-0.1 / 0.75)), 0.02);
}

// The revision counts rebuilds of the curves. It is followed through the whole test as an offset
// from the first reply, so inserting a query that rebuilds shifts the later expectations.
TEST (LancetRequests, CurvesAreCachedByRevision)
{
    Module m;
    const auto first = m.ask ("{\"op\": \"spectrum\"}");
    const int revision = (int) first["responseRevision"];

    // Same values, page current: no curves sent, no rebuild.
    const auto again = m.ask ("{\"op\": \"spectrum\", \"responseRevision\": " + juce::String (revision) + "}");
    EXPECT_EQ ((int) again["responseRevision"], revision);
    // Leaving the keys out tells the page to keep the curves it already has.
    EXPECT_FALSE (again.hasProperty ("eq"));
    EXPECT_FALSE (again.hasProperty ("eqChannels"));
    EXPECT_FALSE (again.hasProperty ("bandCurves"));

    // A stale page revision gets them again, still without a rebuild.
    const auto stale = m.ask ("{\"op\": \"spectrum\", \"responseRevision\": " + juce::String (revision - 1) + "}");
    EXPECT_EQ ((int) stale["responseRevision"], revision);
    EXPECT_TRUE (stale.hasProperty ("eqChannels"));

    // Changed values rebuild, even when the page names the old revision.
    m.setBand (2, Shape::bell, Placement::stereo, 1000.0, 6.0);
    const auto changed = m.ask ("{\"op\": \"spectrum\", \"responseRevision\": " + juce::String (revision) + "}");
    EXPECT_EQ ((int) changed["responseRevision"], revision + 1);
    EXPECT_TRUE (changed.hasProperty ("eq"));
    // Only the enabled band has a curve, under its number counted from one.
    EXPECT_EQ (keysOf (changed["bandCurves"]).joinIntoString (","), "3");
    const auto at1k = (int) nearestIndex (displayGrid(), 1000.0);
    EXPECT_NEAR ((double) changed["eq"][at1k], 6.0, 0.2);
    EXPECT_NEAR ((double) changed["bandCurves"]["3"][at1k], 6.0, 0.2);
    // The first grid point is 20 Hz, far enough below the bell to stay near 0 dB.
    EXPECT_NEAR ((double) changed["eq"][0], 0.0, 0.1);

    // A NaN among the values never counts as current.
    m.values[300] = std::numeric_limits<float>::quiet_NaN();
    m.ask ("{\"op\": \"spectrum\"}");
    // NaN is unequal even to itself, so a comparison with the cached values fails each time. The
    // two queries rebuild twice, from revision + 1 to revision + 3.
    EXPECT_EQ ((int) m.ask ("{\"op\": \"spectrum\"}")["responseRevision"], revision + 3);

    // Prepare drops the cache; the revision keeps counting.
    m.values[300] = 0.0f;
    m.requests.prepare (rate);
    // Had the count started again, a page could take new curves for the ones it already holds
    // under the same number.
    EXPECT_EQ ((int) m.ask ("{\"op\": \"spectrum\"}")["responseRevision"], revision + 4);
}

// The channel curves sent depend on the placements of the enabled bands. Left or right brings in
// that pair, mid or side the other, and Stereo stands alone only when neither pair is in use.
TEST (LancetRequests, ChannelCurvesFollowThePlacementsInUse)
{
    struct BandSetting
    {
        size_t band;
        int placement;
    };
    static const struct
    {
        std::vector<BandSetting> bands;
        const char* keys;
        const char* defaultPlacement;
    } cases[] = {
        { {}, "Stereo", "Stereo" },
        { { { 0, Placement::stereo } }, "Stereo", "Stereo" },
        { { { 0, Placement::stereo }, { 1, Placement::right } }, "Left,Right", "Right" },
        { { { 0, Placement::mid } }, "Mid,Side", "Mid" },
        { { { 3, Placement::side }, { 5, Placement::left } }, "Left,Right,Mid,Side", "Side" },
    };
    const auto at1k = (int) nearestIndex (displayGrid(), 1000.0);
    for (const auto& c : cases)
    {
        Module m;
        for (const auto& b : c.bands)
            m.setBand (b.band, Shape::bell, b.placement, 1000.0, 6.0);
        // A placement name that does not exist is no error; the reply still carries a full eq
        // curve.
        const auto reply = m.ask ("{\"op\": \"spectrum\", \"placement\": \"Nowhere\"}");
        EXPECT_EQ (keysOf (reply["eqChannels"]).joinIntoString (","), c.keys);
        EXPECT_EQ (reply["eq"].toString(), reply["eqChannels"][c.defaultPlacement].toString()) << c.keys;
        EXPECT_EQ (reply["eq"].size(), 241) << c.keys;
    }

    // Measured: a Left bell lifts only the left channel; a Mid bell only the mid signal.
    Module left;
    left.setBand (0, Shape::bell, Placement::left, 1000.0, 6.0);
    auto reply = left.ask ("{\"op\": \"spectrum\", \"placement\": \"Right\"}");
    EXPECT_NEAR ((double) reply["eqChannels"]["Left"][at1k], 6.0, 0.2);
    // The tolerance is much tighter than for the boosted channel, since a bell on the other side
    // must leave this one at 0 dB and not just close to it.
    EXPECT_NEAR ((double) reply["eqChannels"]["Right"][at1k], 0.0, 0.01);
    EXPECT_EQ (reply["eq"].toString(), reply["eqChannels"]["Right"].toString()); // the page's choice
    reply = left.ask ("{\"op\": \"spectrum\", \"placement\": \"Mid\"}"); // not in use: the default
    EXPECT_EQ (reply["eq"].toString(), reply["eqChannels"]["Left"].toString());

    Module mid;
    mid.setBand (0, Shape::bell, Placement::mid, 1000.0, 6.0);
    reply = mid.ask ("{\"op\": \"spectrum\"}");
    EXPECT_NEAR ((double) reply["eqChannels"]["Mid"][at1k], 6.0, 0.2);
    EXPECT_NEAR ((double) reply["eqChannels"]["Side"][at1k], 0.0, 0.01);
    // Band curves ignore placement.
    EXPECT_NEAR ((double) reply["bandCurves"]["1"][at1k], 6.0, 0.2);
}

TEST (LancetRequests, GainScaleActsOnTheCurves)
{
    Module m;
    m.setBand (0, Shape::bell, Placement::stereo, 1000.0, 8.0);
    // The normalised 0.25 halves the band's gain, so the 8 dB bell must show as 4 dB.
    m.values[position (OutputSetting::gainScale)] = 0.25f; // 50 %
    const auto at1k = (int) nearestIndex (displayGrid(), 1000.0);
    EXPECT_NEAR ((double) m.ask ("{\"op\": \"spectrum\"}")["eq"][at1k], 4.0, 0.2);
}

TEST (LancetRequests, EveryRefusalHasItsTextAndChangesNothing)
{
    Module m;
    // The rows run on an untouched module. In the second sketch only (100, 0) counts: a frequency
    // of zero or below, a single number and a string are dropped, which leaves one point where two
    // are needed.
    static const struct { const char* query; const char* text; } cases[] = {
        { "{\"op\": \"match-capture\"}", "Nothing learned yet: play the reference with LEARN on." },
        { "{\"op\": \"match-capture\", \"tap\": \"post\"}", "Nothing learned yet: play the reference with LEARN on." },
        { "{\"op\": \"match\"}", "Nothing learned yet: play the programme with LEARN on." },
        { "{\"op\": \"sketch\", \"points\": [[100, 0]]}", "Draw at least two points." },
        { "{\"op\": \"sketch\", \"points\": [[100, 0], [0, 3], [-5, 1], [200], \"x\"]}", "Draw at least two points." },
        { "{\"op\": \"sketch\"}", "Draw at least two points." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (m.ask (c.query)["error"].toString(), c.text) << c.query;

    // Programme learned, no reference yet; the external error wins when the key is asked for.
    m.push (Tap::pre, noise (1, false), noise (2, false));
    // Adds the pushed programme to the learned sum. Without this query the match would fail for
    // want of a programme and never reach the reference check.
    m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    EXPECT_EQ (m.ask ("{\"op\": \"match\"}")["error"].toString(), "No reference captured yet.");
    EXPECT_EQ (m.ask ("{\"op\": \"match\", \"target\": \"external\"}")["error"].toString(),
               "No external spectrum learned: connect the host sidechain and play it with LEARN on.");

    // Capture the programme as a reference, learn again: the external error still wins over the reference.
    ASSERT_TRUE ((bool) m.ask ("{\"op\": \"match-capture\"}")["referenceReady"]);
    // The capture cleared the sum, so the programme is learned once more. The analyser still holds
    // the audio, so no new push is needed.
    m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    const auto before = m.ask ("{\"op\": \"spectrum\"}");
    EXPECT_EQ (m.ask ("{\"op\": \"match\", \"target\": \"external\"}")["error"].toString(),
               "No external spectrum learned: connect the host sidechain and play it with LEARN on.");
    // Audio only ever went to pre, so post has nothing to capture, and the reference taken earlier
    // must survive the refusal.
    EXPECT_EQ (m.ask ("{\"op\": \"match-capture\", \"tap\": \"post\"}")["error"].toString(),
               "Nothing learned yet: play the reference with LEARN on.");
    const auto after = m.ask ("{\"op\": \"spectrum\"}");
    EXPECT_EQ ((int) after["learned"], (int) before["learned"]);
    EXPECT_EQ ((int) after["learned"], 1);
    EXPECT_TRUE ((bool) after["referenceReady"]);

    // No free band refuses both fits first.
    for (size_t b = 0; b < bandCount; ++b)
        m.values[position (b, FilterField::enabled)] = 1.0f;
    // Programme, reference and both sketch points are in place by now, so the lack of a free band
    // is the only thing left to refuse.
    EXPECT_EQ (m.ask ("{\"op\": \"match\"}")["error"].toString(), "No free band: disable a band to receive the fit.");
    EXPECT_EQ (m.ask ("{\"op\": \"sketch\", \"points\": [[100, 0], [1000, 6]]}")["error"].toString(),
               "No free band: disable a band to receive the fit.");
}

// A reset clears the learned sums but keeps the reference unless clearReference is given.
TEST (LancetRequests, MatchResetClearsLearningAndOptionallyTheReference)
{
    Module m;
    m.push (Tap::pre, noise (1, false), noise (2, false));
    m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    m.ask ("{\"op\": \"match-capture\"}");
    // Learns again because the capture left the count at zero, and a reset of nothing would prove
    // nothing.
    m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    ASSERT_EQ ((int) m.ask ("{\"op\": \"spectrum\"}")["learned"], 1);

    auto reply = m.ask ("{\"op\": \"match-reset\"}");
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "learned,referenceReady");
    EXPECT_EQ ((int) reply["learned"], 0);
    EXPECT_TRUE ((bool) reply["referenceReady"]);
    // Asks the analyser itself, so the zero in the reply is known to be more than a reply value.
    EXPECT_EQ (m.analyser.learnCount (Tap::pre), 0);

    reply = m.ask ("{\"op\": \"match-reset\", \"clearReference\": true}");
    EXPECT_FALSE ((bool) reply["referenceReady"]);
}

TEST (LancetRequests, CaptureThenMatchProposesTheDifference)
{
    // The reference is bright noise captured from post; the programme the same noise made dull. The fit
    // proposes a lift of the highs, into the free slots only.
    Module m;
    m.push (Tap::post, noise (11, false), noise (12, false));
    for (int i = 0; i < 3; ++i)
    {
        // Each round uses other seeds, so the learned sum averages several stretches of noise and
        // is smoother than a single one.
        m.push (Tap::post, noise (11 + (uint32_t) i, false), noise (12 + (uint32_t) i, false));
        m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    }
    EXPECT_EQ (m.analyser.learnCount (Tap::pre), 0); // nothing on pre yet
    // The tap must be named: without it the capture takes pre, as the other tests do.
    auto capture = m.ask ("{\"op\": \"match-capture\", \"tap\": \"post\"}");
    EXPECT_EQ (keysOf (capture).joinIntoString (","), "referenceReady,learned");
    EXPECT_EQ (m.analyser.learnCount (Tap::post), 0); // capture clears every sum

    for (int i = 0; i < 3; ++i)
    {
        m.push (Tap::pre, noise (21 + (uint32_t) i, true), noise (22 + (uint32_t) i, true));
        m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    }
    // Bands 1..22 are in use: the fit may write only bands 23 and 24.
    for (size_t b = 0; b < 22; ++b)
        m.setBand (b, Shape::bell, Placement::stereo, 1000.0, 0.0);

    // Six bands are allowed but two slots are free, so the free slots set the limit. The 22 others
    // have 0 dB gain and still count as used, because being enabled is what matters.
    const auto reply = m.ask ("{\"op\": \"match\", \"maxBands\": 6, \"smoothing\": 0.5}");
    ASSERT_FALSE (reply.hasProperty ("error")) << reply["error"].toString();
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "parameters,bands,worstErrorDb,hz,curve,fitted");
    const int bands = (int) reply["bands"];
    EXPECT_GE (bands, 1);
    EXPECT_LE (bands, 2);
    for (const auto& key : keysOf (reply["parameters"]))
        EXPECT_TRUE (key.startsWith ("band.23.") || key.startsWith ("band.24.")) << key;
    // A fitted band is written as seven parameters, so the list must grow by whole bands.
    EXPECT_EQ (keysOf (reply["parameters"]).size(), 7 * bands);
    // The lowest free slot is filled first, so even a fit of one band writes band 23.
    EXPECT_EQ ((double) reply["parameters"]["band.23.enabled"], 1.0);

    const auto grid = matchGrid();
    const auto curve = reply["curve"];
    const auto fitted = reply["fitted"];
    ASSERT_EQ (curve.size(), 121);
    EXPECT_TRUE (roundedToHundredths (curve));
    EXPECT_TRUE (roundedToHundredths (fitted));
    // Judging the difference between two frequencies cancels any offset in overall level. The
    // low-pass sets them about 12 dB apart, which leaves room for smoothing and the randomness of
    // the noise.
    const auto hi = (int) nearestIndex (grid, 15000.0), lo = (int) nearestIndex (grid, 200.0);
    EXPECT_GT ((double) curve[hi] - (double) curve[lo], 6.0);  // the reference is brighter
    EXPECT_GT ((double) fitted[hi] - (double) fitted[lo], 4.0); // and the fit lifts the highs
    const double worst = (double) reply["worstErrorDb"];
    EXPECT_EQ (worst * 100.0, std::round (worst * 100.0));

    // Learning stays for another match; the reference too.
    EXPECT_GT (m.analyser.learnCount (Tap::pre), 0);
    EXPECT_FALSE (m.ask ("{\"op\": \"match\"}").hasProperty ("error"));
}

TEST (LancetRequests, MatchAgainstTheLearnedKey)
{
    Module m;
    for (int i = 0; i < 2; ++i)
    {
        // Both taps are filled before the one learn query, which adds to both sums. The programme
        // is dull and the key bright, so the wanted curve is far larger than 1 dB before it is
        // limited.
        m.push (Tap::pre, noise (31 + (uint32_t) i, true), noise (32 + (uint32_t) i, true));
        m.push (Tap::external, noise (41 + (uint32_t) i, false), noise (42 + (uint32_t) i, false));
        m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    }
    // No reference was captured: with the external target the learned key takes its place.
    const auto reply = m.ask ("{\"op\": \"match\", \"target\": \"external\", \"amount\": 500, \"limit\": 0}");
    ASSERT_FALSE (reply.hasProperty ("error"));
    // amount clamps to 200 %, limit to 1 dB: the target stays within +-1 dB.
    for (const auto& v : *reply["curve"].getArray())
        EXPECT_LE (std::abs ((double) v), 1.0);
}

TEST (LancetRequests, SketchUsesTheValidPointsAndMaxBands)
{
    Module m;
    // Two points count, (100, 0) and (1000, 6). The one at 0 Hz and the one with three numbers are
    // skipped without an error.
    const auto reply = m.ask ("{\"op\": \"sketch\", \"maxBands\": 0, \"points\": [[100, 0], [0, 3], [1000, 6], [2000, 1, 2]]}");
    ASSERT_FALSE (reply.hasProperty ("error"));
    EXPECT_EQ ((int) reply["bands"], 1); // maxBands 0 still fits one band
    const auto grid = matchGrid();
    // Beyond the drawn points the curve holds the end values, so the last grid point keeps the 6
    // dB drawn at 1 kHz.
    EXPECT_EQ ((double) reply["curve"][0], 0.0);
    EXPECT_EQ ((double) reply["curve"][120], 6.0);
    // 316 Hz lies halfway between 100 and 1000 on a logarithmic axis, hence 3 dB. Interpolating
    // over plain Hz would give about 1.4 dB.
    EXPECT_NEAR ((double) reply["curve"][(int) nearestIndex (grid, 316.0)], 3.0, 0.05);
    EXPECT_EQ (keysOf (reply["parameters"]).size(), 7);
    EXPECT_TRUE (keysOf (reply["parameters"])[0] == "band.1.enabled");

    // A flat sketch places nothing.
    const auto flat = m.ask ("{\"op\": \"sketch\", \"points\": [[100, 0.2], [1000, 0.2]]}");
    // A fit of no bands is a success with an empty parameter list, not a refusal.
    EXPECT_EQ ((int) flat["bands"], 0);
    EXPECT_TRUE (keysOf (flat["parameters"]).isEmpty());
}

// First puts both kinds of state in place and confirms the reference, so that the values after
// prepare show a change.
TEST (LancetRequests, PrepareForgetsListeningAndTheReference)
{
    Module m;
    m.ask ("{\"op\": \"band-listen\", \"band\": 5}");
    m.push (Tap::pre, noise (1, false), noise (2, false));
    m.ask ("{\"op\": \"spectrum\", \"learn\": true}");
    m.ask ("{\"op\": \"match-capture\"}");
    ASSERT_TRUE ((bool) m.ask ("{\"op\": \"spectrum\"}")["referenceReady"]);

    m.requests.prepare (rate);
    EXPECT_EQ (m.requests.listenBand(), -1);
    EXPECT_FALSE ((bool) m.ask ("{\"op\": \"spectrum\"}")["referenceReady"]);
}
