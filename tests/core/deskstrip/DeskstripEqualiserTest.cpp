/*
 * Checks the equaliser in two stages: the lookups that turn a band's frequency, gain and Q into
 * fitted correction factors, and the filters designed from those factors. Table tests compare fits
 * with known grid values and probe interpolation, symmetry and the behaviour past the grid ends.
 * Filter tests fill a pair of banks from one settings record, then either measure a filter's gain
 * with a sine or compare coefficients directly. The last argument of the design call is the ramp
 * length in samples, and zero makes the new coefficients apply at once.
 */
#include "Core/Deskstrip/DeskstripEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vantor::deskstrip;

namespace
{
// A tolerance of 0.0 turns this into an exact comparison, which the symmetry test relies on. The
// label is printed on failure, since the failing line alone would not tell which row was at fault.
void expectFit (const BandFit& got, const BandFit& want, const std::string& what, double tolerance = 1e-12)
{
    EXPECT_NEAR (got.frequencyScale, want.frequencyScale, tolerance) << what;
    EXPECT_NEAR (got.gainScale, want.gainScale, tolerance) << what;
    EXPECT_NEAR (got.q, want.q, tolerance) << what;
    EXPECT_NEAR (got.tiltScale, want.tiltScale, tolerance) << what;
}

/** Steady-state gain (dB) of a biquad for a sine, by correlation. */
double gainDb (vantor::dsp::RampedBiquad filter, double f, double fs)
{
    // The filter arrives by value, so clearing and running it leaves the caller's bank untouched.
    filter.reset();
    double c = 0.0, s = 0.0;
    // The first half second is thrown away so that the start-up transient has died down. The
    // one-second window then holds a whole number of cycles for integer frequencies, and nearly so
    // for the others.
    const int settle = (int) fs / 2, window = (int) fs;
    for (int n = 0; n < settle + window; ++n)
    {
        const double phase = 2.0 * M_PI * f * n / fs;
        const double y = filter.process (std::sin (phase));
        if (n >= settle)
        {
            c += y * std::cos (phase);
            s += y * std::sin (phase);
        }
    }
    // Over the window a unit sine correlates with itself to window / 2, so the factor 2 / window
    // restores the amplitude. The hypotenuse of both parts makes the result independent of the
    // filter's phase shift.
    return 20.0 * std::log10 (2.0 / window * std::hypot (c, s));
}

// The order matches the revision number in the settings, where 1 selects the second entry.
const auto& brown = revisionFits[0];
const auto& black = revisionFits[1];
} // namespace

TEST (DeskstripEqualiser, TellingRowsComeBackExactlyAtTheirGridPoints)
{
    struct Row
    {
        const char* what;
        BandFit got;
        BandFit want;
    };
    // These frequencies, gains and Qs sit on grid points, so the lookup has to return the stored
    // cell without any blending. Pairs at +15 and -15 dB expect the same values because the gain
    // scale multiplies a signed gain.
    const Row rows[] = {
        { "HF bell BROWN 1500 Hz 7.5 dB", fitHighBell (brown, 1500.0, 7.5), { 0.841181, 0.900851, 0.322011, 0.210395 } },
        { "HF bell BROWN 1500 Hz 15 dB", fitHighBell (brown, 1500.0, 15.0), { 0.776784, 1.08151, 0.264012, 0.331988 } },
        { "HF bell BROWN 16000 Hz 15 dB", fitHighBell (brown, 16000.0, 15.0), { 0.494135, 1.01956, 0.349073, 0.830666 } },
        { "HF bell BLACK 1500 Hz 7.5 dB", fitHighBell (black, 1500.0, 7.5), { 0.88349, 1.03578, 0.434726, 0.199083 } },
        { "HF shelf BROWN 1500 Hz +15", fitShelf (brown.highShelf, grids::highShelfHz, 1500.0, 15.0), { 0.300273, 0.956968, 0.461596, 0.0 } },
        { "HF shelf BROWN 1500 Hz -15", fitShelf (brown.highShelf, grids::highShelfHz, 1500.0, -15.0), { 0.300273, 0.956968, 0.461596, 0.0 } },
        { "HF shelf BROWN 1500 Hz -7.5", fitShelf (brown.highShelf, grids::highShelfHz, 1500.0, -7.5), { 0.394584, 0.777635, 0.494799, 0.0 } },
        { "HMF BROWN 600 Hz Q 3 +15", fitMidBell (brown.highMidBell, grids::highMidHz, 600.0, 15.0, 3.0), { 1.07975, 1.03167, 0.453313, 0.0 } },
        { "HMF BROWN 600 Hz Q 3 -7.5", fitMidBell (brown.highMidBell, grids::highMidHz, 600.0, -7.5, 3.0), { 1.07476, 0.757459, 0.604497, 0.0 } },
        { "HMF BROWN 600 Hz Q 1.5 -15", fitMidBell (brown.highMidBell, grids::highMidHz, 600.0, -15.0, 1.5), { 1.09014, 1.01396, 0.289724, 0.0 } },
        { "LMF BROWN 200 Hz Q 3 +15", fitMidBell (brown.lowMidBell, grids::lowMidHz, 200.0, 15.0, 3.0), { 1.03258, 0.939032, 0.451121, 0.0 } },
        { "LMF BROWN 200 Hz Q 3 +7.5", fitMidBell (brown.lowMidBell, grids::lowMidHz, 200.0, 7.5, 3.0), { 1.02571, 0.718927, 0.5898, 0.0 } },
        { "LF bell BROWN 30 Hz +15", fitLowBell (brown, 30.0, 15.0), { 1.23315, 0.965696, 0.327489, 0.0 } },
        { "LF bell BROWN 30 Hz -15", fitLowBell (brown, 30.0, -15.0), { 1.23315, 0.965696, 0.327489, 0.0 } },
        { "LF bell BROWN 30 Hz +7.5", fitLowBell (brown, 30.0, 7.5), { 1.2364, 0.760616, 0.438325, 0.0 } },
        { "LF bell BLACK 30 Hz -15", fitLowBell (black, 30.0, -15.0), { 1.22257, 1.34603, 0.885378, 0.0 } },
        { "LF shelf BROWN 30 Hz +15", fitShelf (brown.lowShelf, grids::lowShelfHz, 30.0, 15.0), { 2.49054, 0.977963, 0.451819, 0.0 } },
        { "LF shelf BROWN 30 Hz -7.5", fitShelf (brown.lowShelf, grids::lowShelfHz, 30.0, -7.5), { 1.88546, 0.769929, 0.487469, 0.0 } },
        { "LF shelf BLACK 30 Hz +15", fitShelf (black.lowShelf, grids::lowShelfHz, 30.0, 15.0), { 4.09036, 1.0731, 0.44178, 0.0 } },
    };
    for (const auto& row : rows)
        expectFit (row.got, row.want, row.what);

    // The shelf's measured gain scale at 8 kHz, read between its gain rows.
    EXPECT_NEAR (fitShelf (brown.highShelf, grids::highShelfHz, 8000.0, 12.0).gainScale, 0.852423, 1e-6);
    // A cut has to use the same scale as the boost above. 12 dB lies 0.6 of the way from the 7.5
    // dB row to the 15 dB row.
    EXPECT_NEAR (fitShelf (brown.highShelf, grids::highShelfHz, 8000.0, -12.0).gainScale, 0.852423, 1e-6);
}

TEST (DeskstripEqualiser, EveryTableIsSymmetricInGainAndTiltsOnlyInTheHighBell)
{
    for (const auto& fits : revisionFits)
    {
        // Each table is flat, with one run of gains per row, ordered from the deepest cut to the
        // highest boost. Cell g is matched with its mirror image: in a row of four, 0 with 3 and 1
        // with 2.
        auto symmetric = [] (std::span<const BandFit> table, size_t rowLength, const char* what) {
            for (size_t row = 0; row < table.size() / rowLength; ++row)
                for (size_t g = 0; g < rowLength / 2; ++g)
                    expectFit (table[row * rowLength + g], table[row * rowLength + rowLength - 1 - g], what, 0.0);
        };
        symmetric (fits.highShelf, 4, "HF shelf");
        symmetric (fits.highMidBell, 4, "HMF");
        symmetric (fits.lowMidBell, 4, "LMF");
        symmetric (fits.lowShelf, 4, "LF shelf");
        // A row here holds -15, +7.5 and +15 dB, so only the outer two have a partner and the
        // general check above would not fit.
        for (size_t row = 0; row < 3; ++row) // the LF bell's -15 and +15 rows
            expectFit (fits.lowBell[row * 3], fits.lowBell[row * 3 + 2], "LF bell", 0.0);

        // Spans let tables of different sizes share one loop.
        for (std::span<const BandFit> table : { std::span<const BandFit> (fits.highShelf), std::span<const BandFit> (fits.highMidBell),
                                                 std::span<const BandFit> (fits.lowMidBell), std::span<const BandFit> (fits.lowBell),
                                                 std::span<const BandFit> (fits.lowShelf) })
            for (const auto& cell : table)
                EXPECT_EQ (cell.tiltScale, 0.0);
        for (const auto& cell : fits.highBell)
        {
            EXPECT_GT (cell.tiltScale, 0.0);
            EXPECT_GT (cell.q, 0.0);
        }
        // Q is interpolated geometrically, through a ratio of neighbouring cells, so a zero or
        // negative entry would break the lookup and not merely sound wrong.
        for (std::span<const BandFit> table : { std::span<const BandFit> (fits.highShelf), std::span<const BandFit> (fits.highMidBell),
                                                 std::span<const BandFit> (fits.lowMidBell), std::span<const BandFit> (fits.lowBell),
                                                 std::span<const BandFit> (fits.lowShelf) })
            for (const auto& cell : table)
            {
                EXPECT_GT (cell.frequencyScale, 0.0);
                EXPECT_GT (cell.gainScale, 0.0);
                EXPECT_GT (cell.q, 0.0);
            }
    }
    // The revisions are voiced differently wherever one was measured.
    EXPECT_NE (fitHighBell (brown, 1500.0, 7.5).q, fitHighBell (black, 1500.0, 7.5).q);
}

TEST (DeskstripEqualiser, LookupsInterpolateOnTheirAxesAndHoldBeyondThem)
{
    // LF bell at -7.5 dB lies a third of the way from the -15 dB row to the +7.5 dB row.
    const auto minus15 = fitLowBell (brown, 30.0, -15.0), plus7 = fitLowBell (brown, 30.0, 7.5);
    // On the gain axis (-7.5 + 15) / (7.5 + 15) = 1/3. The gain scale blends linearly, from
    // 0.965696 towards 0.760616, to 0.897336.
    const auto third = fitLowBell (brown, 30.0, -7.5);
    EXPECT_NEAR (third.gainScale, minus15.gainScale + (plus7.gainScale - minus15.gainScale) / 3.0, 1e-12);
    // The geometric blend gives about 0.3609, where a linear one would give 0.3644, so the tight
    // tolerance tells the two apart.
    EXPECT_NEAR (third.q, minus15.q * std::pow (plus7.q / minus15.q, 1.0 / 3.0), 1e-12); // geometric

    // Frequency on a log axis: the geometric midpoint of two grid points is halfway.
    const auto low = fitHighBell (brown, 1500.0, 15.0), mid = fitHighBell (brown, 8000.0, 15.0);
    // The midpoint is about 3464 Hz. On a linear axis that would lie only 0.3 of the way up, so
    // this fails if the logarithm is lost.
    const auto between = fitHighBell (brown, std::sqrt (1500.0 * 8000.0), 15.0);
    EXPECT_NEAR (between.frequencyScale, (low.frequencyScale + mid.frequencyScale) / 2.0, 1e-12);

    // Outside the grids the end values hold.
    expectFit (fitHighBell (brown, 20000.0, 30.0), fitHighBell (brown, 16000.0, 15.0), "beyond the high bell");
    expectFit (fitMidBell (brown.highMidBell, grids::highMidHz, 600.0, 15.0, 0.2), fitMidBell (brown.highMidBell, grids::highMidHz, 600.0, 15.0, 0.5),
               "below the Q grid");

    // Grid location accepts either direction.
    const double down[] = { 3.0, 1.5, 0.5 };
    // 1.0 lies between 1.5 and 0.5, the segment starting at index 1, and (1.5 - 1.0) / (1.5 - 0.5)
    // = 0.5.
    const auto [k, f] = locateOnGrid (1.0, down, 3);
    EXPECT_EQ (k, 1);
    EXPECT_NEAR (f, 0.5, 1e-12);
    EXPECT_EQ (locateOnGrid (7.0, down, 3), (std::pair<int, double> { 0, 0.0 }));
    // Past the last point the result is the last segment with fraction 1, not the last index with
    // 0, so a caller can still read cell k + 1.
    EXPECT_EQ (locateOnGrid (0.2, down, 3), (std::pair<int, double> { 1, 1.0 }));
    // A grid of one point has no segment, and every value maps to its start.
    EXPECT_EQ (locateOnGrid (7.0, down, 1), (std::pair<int, double> { 0, 0.0 }));
}

TEST (DeskstripEqualiser, FlatSettingsMakeEveryFilterTheIdentity)
{
    std::array<FilterBank, 2> banks;
    Settings s; // all bands 0 dB, high-pass 16 Hz, low-pass 22 kHz
    // The bell switches are turned on so that both outer bands go through their bell designs at 0
    // dB.
    s.hfBell = true;
    s.lfBell = true;
    designFilters (banks, s, 96000.0, 0);
    for (auto& bank : banks)
        for (auto& f : bank.filters)
        {
            // With b0 = 1, b1 = a1 and b2 = a2 the numerator equals the denominator and cancels
            // it. The poles may therefore stay where the design put them, and only the match
            // matters.
            EXPECT_NEAR (f.b0, 1.0, 1e-12);
            EXPECT_NEAR (f.b1, f.a1, 1e-12);
            EXPECT_NEAR (f.b2, f.a2, 1e-12);
        }
}

TEST (DeskstripEqualiser, BandsReachTheirFittedGains)
{
    constexpr double fs = 96000.0;
    struct Case
    {
        // Each case starts from default settings and changes one band through its captureless
        // lambda, so the other bands stay flat. The slot then picks the filter to measure from the
        // bank.
        const char* what;
        void (*set) (Settings&);
        int slot;
        double frequencyHz;
        double expectedDb;
    };
    // Expected gains are the knob's gain times the fitted scale: the mid bell at 600 Hz and 15 dB
    // should peak at 647.85 Hz with 15.475 dB.
    const Case cases[] = {
        // HF shelf +12 dB at 8 kHz: 0.852423 x 12 dB at high frequencies, unity at DC.
        { "HF shelf top", [] (Settings& s) { s.hfGainDb = 12.0f; }, FilterBank::hf, 40000.0, 12.0 * 0.852423 },
        { "HF shelf bottom", [] (Settings& s) { s.hfGainDb = 12.0f; }, FilterBank::hf, 20.0, 0.0 },
        // Mid bell at its grid point: the fitted peak gain at the fitted frequency.
        { "HMF bell peak", [] (Settings& s) { s.hmfGainDb = 15.0f; s.hmfFrequencyHz = 600.0f; s.hmfQ = 3.0f; }, FilterBank::hmf, 600.0 * 1.07975, 15.0 * 1.03167 },
        { "LMF bell dip", [] (Settings& s) { s.lmfGainDb = -7.5f; s.lmfFrequencyHz = 200.0f; s.lmfQ = 3.0f; }, FilterBank::lmf, 200.0 * 1.02571, -7.5 * 0.718927 },
        { "LF bell peak", [] (Settings& s) { s.lfGainDb = 15.0f; s.lfFrequencyHz = 30.0f; s.lfBell = true; }, FilterBank::lf, 30.0 * 1.23315, 15.0 * 0.965696 },
        // LF shelf: C^2 at DC.
        { "LF shelf bottom", [] (Settings& s) { s.lfGainDb = -15.0f; s.lfFrequencyHz = 30.0f; }, FilterBank::lf, 1.0, -15.0 * 0.977963 },
        { "LF shelf top", [] (Settings& s) { s.lfGainDb = -15.0f; s.lfFrequencyHz = 30.0f; }, FilterBank::lf, 5000.0, 0.0 },
        // HF bell: its peak rides on the tilt's high-frequency gain o^2.
        { "HF bell top", [] (Settings& s) { s.hfGainDb = 15.0f; s.hfFrequencyHz = 1500.0f; s.hfBell = true; }, FilterBank::hf, 40000.0, 15.0 * 0.331988 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        c.set (s);
        std::array<FilterBank, 2> banks;
        designFilters (banks, s, fs, 0);
        EXPECT_NEAR (gainDb (banks[0].filters[(size_t) c.slot], c.frequencyHz, fs), c.expectedDb, 0.25) << c.what;
    }
}

TEST (DeskstripEqualiser, SwitchingRevisionGlidesTheBandsOverTheRamp)
{
    constexpr double fs = 96000.0;
    // 5 ms at 96 kHz is 480 samples.
    const int ramp = (int) (0.005 * fs);
    Settings s;
    s.hfGainDb = 9.0f;
    s.hfBell = true;
    s.hmfGainDb = -6.0f;
    s.lfGainDb = 12.0f;
    s.lfBell = true;
    std::array<FilterBank, 2> banks, target;
    // The order matters: the first call puts the old revision in place at once, and only then can
    // the ramped call glide away from it. The separate target bank is designed without a ramp and
    // shows where the glide has to end.
    designFilters (banks, s, fs, 0);
    s.revision = 1;
    designFilters (target, s, fs, 0);
    designFilters (banks, s, fs, ramp);

    for (auto slot : { FilterBank::hf, FilterBank::hmf, FilterBank::lf })
    {
        auto& f = banks[0][slot];
        EXPECT_EQ (f.rampCount, ramp);
        EXPECT_NE (f.b1, target[0][slot].b1); // it starts where the other revision stood
        for (int n = 0; n < ramp; ++n)
        {
            // Each processed sample moves the coefficients one step, so the loop both runs the
            // filter and advances the ramp. The input is a single impulse.
            f.process (n == 0 ? 1.0 : 0.0);
            // These two conditions are the stability triangle of a second-order filter: while both
            // hold, the poles stay inside the unit circle. They are tested after each step because
            // two stable end points alone do not show what happens between them.
            ASSERT_TRUE (std::abs (f.a2) < 1.0 && std::abs (f.a1) < 1.0 + f.a2) << slot << " at " << n;
        }
        // After exactly 480 steps the glide must have arrived; the tolerance leaves room for
        // rounding gathered along the way.
        EXPECT_NEAR (f.b0, target[0][slot].b0, 1e-9);
        EXPECT_NEAR (f.b1, target[0][slot].b1, 1e-9);
        EXPECT_NEAR (f.a1, target[0][slot].a1, 1e-9);
        EXPECT_NEAR (f.a2, target[0][slot].a2, 1e-9);
    }
}

TEST (DeskstripEqualiser, HighAndLowPassFollowTheirFittedTables)
{
    struct Case
    {
        float highPassHz, lowPassHz;
        double rate;
        int slot;
        double frequencyHz;
        double expectedDb;
    };
    // Traced for the 120 Hz high-pass: the natural frequency is 83.35 Hz, and the level there is
    // -0.365 - 2.422 = -2.787 dB. The low-pass at 7250 Hz gives -2.894 dB at 8740.5 Hz.
    const Case cases[] = {
        // High-pass 120 Hz: natural frequency 0.694571 x 120 Hz, gain -0.364857 dB in the pass band, |H| = gain x Q at the natural frequency.
        { 120.0f, 22000.0f, 96000.0, FilterBank::highPass, 5000.0, -0.364857 },
        { 120.0f, 22000.0f, 96000.0, FilterBank::highPass, 0.694571 * 120.0, -0.364857 + 20.0 * std::log10 (0.756624) },
        { 350.0f, 22000.0f, 96000.0, FilterBank::highPass, 0.852853 * 350.0, -1.30215 + 20.0 * std::log10 (0.742544) },
        // Low-pass 7250 Hz (matched): |H| = Q at its natural frequency 1.20559 x 7250 Hz.
        { 16.0f, 7250.0f, 96000.0, FilterBank::lowPass, 1.20559 * 7250.0, 20.0 * std::log10 (0.716615) },
        { 16.0f, 7250.0f, 96000.0, FilterBank::lowPass, 100.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.highPassHz = c.highPassHz;
        s.lowPassHz = c.lowPassHz;
        std::array<FilterBank, 2> banks;
        designFilters (banks, s, c.rate, 0);
        // The second bank is measured here, while the band test measures the first, so the two
        // together cover both.
        EXPECT_NEAR (gainDb (banks[1].filters[(size_t) c.slot], c.frequencyHz, c.rate), c.expectedDb, 0.1) << c.highPassHz << " / " << c.lowPassHz << " at " << c.frequencyHz;
        // The key filters are the same designs.
        const auto& audio = banks[1].filters[(size_t) c.slot];
        // Picks the detector's counterpart of the slot under test.
        const auto& key = banks[1].filters[(size_t) (c.slot == FilterBank::highPass ? FilterBank::keyHighPass : FilterBank::keyLowPass)];
        EXPECT_EQ (audio.b0, key.b0);
        EXPECT_EQ (audio.a1, key.a1);
    }

    // 20 kHz at 88.2 kHz: 2.13718 x 20 kHz would pass 0.45 fs, so the corner sits at 39690 Hz.
    Settings s;
    // The fitted corner would be 42743.6 Hz, close to the 44100 Hz Nyquist limit, so the cap at
    // 0.45 x 88200 = 39690 Hz takes over.
    s.lowPassHz = 20000.0f;
    std::array<FilterBank, 2> banks;
    designFilters (banks, s, 88200.0, 0);
    vantor::dsp::RampedBiquad capped;
    const double z = 0.45 * 88200.0, q = 0.678854; // beyond the grid's last point its values hold
    // Builds the expected filter by hand from the analogue low-pass z^2 / (s^2 + (z / q) s + z^2),
    // which has unity gain at DC and a gain of q at z. The design call reports success, and the
    // comparison would be meaningless without it.
    ASSERT_TRUE (capped.designMatched ({ 0.0, 0.0, z * z, z / q, z * z }, 88200.0, 0));
    EXPECT_NEAR (banks[0][FilterBank::lowPass].a1, capped.a1, 1e-12);
    EXPECT_NEAR (banks[0][FilterBank::lowPass].a2, capped.a2, 1e-12);
    EXPECT_NEAR (banks[0][FilterBank::lowPass].b0, capped.b0, 1e-12);
}
