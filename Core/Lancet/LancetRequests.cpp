/*
 * Answers the page's queries by op: listening to a band, the spectrum display, and the steps of
 * matching and sketching. A spectrum request reads the analyser, feeds its learning when asked,
 * and returns response curves from a cache that stands until a parameter value changes or the
 * object is prepared again. The curves come from designing the enabled bands and multiplying their
 * 2 x 2 channel matrices at each display frequency. Matching needs an order of calls: learn,
 * capture a reference, learn the programme, then fit; an external target replaces the capture, and
 * a sketch needs no learning at all.
 */
#include "Core/Lancet/LancetRequests.h"

#include <atomic>

#include "Core/Lancet/LancetBandDesign.h"
#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetMatch.h"
#include "Core/Lancet/LancetSections.h"
#include "Core/Lancet/LancetTargets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace vantor::eq
{
namespace
{
    using Complex = std::complex<double>;

    // Indexed by the placement number 0 to 4. The same names key the channel curves and are what a
    // query's "placement" is looked up by, so a rename has to be made in channelCurves too.
    constexpr const char* placementNames[] = { "Stereo", "Left", "Right", "Mid", "Side" };

    namespace text
    {
        constexpr const char* invalidBand = "Invalid band number.";
        constexpr const char* nothingToCapture = "Nothing learned yet: play the reference with LEARN on.";
        constexpr const char* noFreeBand = "No free band: disable a band to receive the fit.";
        constexpr const char* noProgramme = "Nothing learned yet: play the programme with LEARN on.";
        constexpr const char* noExternal
            = "No external spectrum learned: connect the host sidechain and play it with LEARN on.";
        constexpr const char* noReference = "No reference captured yet.";
        constexpr const char* tooFewPoints = "Draw at least two points.";
    } // namespace text

    // Two decimals keep the replies short: 3.14159 becomes 3.14.
    double rounded (double x) { return std::round (x * 100.0) / 100.0; }

    // Booleans and numeric text are not numbers here, so numberField answers "3" with its default.
    bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

    /** A numeric field clamped to its range; absent, not a number or not finite: the default. */
    double numberField (const juce::var& query, const char* name, double fallback, double low, double high)
    {
        // A missing property reads as a void var, which isNumber refuses, so absence and a wrong
        // type take the same path.
        const auto& v = query[name];
        if (! isNumber (v) || ! std::isfinite ((double) v))
            return fallback;
        return std::clamp ((double) v, low, high);
    }

    // Rounding comes after the clamp and the limits are whole, so the result stays in range: with
    // 0..3, 2.6 gives 3 and 7 gives 3.
    int choiceField (const juce::var& query, const char* name, int fallback, int low, int high)
    {
        return (int) std::round (numberField (query, name, fallback, low, high));
    }

    // Text counts as off, even "true", and so does a missing field; a number is on unless it is 0.
    bool switchField (const juce::var& query, const char* name)
    {
        const auto& v = query[name];
        if (v.isBool())
            return (bool) v;
        return isNumber (v) && (double) v != 0.0;
    }

    juce::var roundedArray (std::span<const double> values)
    {
        juce::Array<juce::var> out;
        out.ensureStorageAllocated ((int) values.size());
        for (double v : values)
            out.add (rounded (v));
        return out;
    }

    juce::var error (const char* message)
    {
        // The Ptr holds the new object until the returned var takes its own reference; without it
        // the object would have no owner in between.
        juce::DynamicObject::Ptr reply = new juce::DynamicObject();
        reply->setProperty ("error", juce::String (message));
        return juce::var (reply.get());
    }

    // The floor puts silence at -180 dB instead of minus infinity. The argument order matters:
    // std::max returns its first argument when the second is NaN, so a response that could not be
    // divided out also reads -180.
    double dbOf (double magnitude) { return 20.0 * std::log10 (std::max (1.0e-9, magnitude)); }

    using Matrix = std::array<Complex, 4>; // row-major 2 x 2

    // Applied to a (left, right) column, the product acts as b first and then a.
    Matrix multiply (const Matrix& a, const Matrix& b)
    {
        return { a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3] };
    }

    constexpr Matrix identity { Complex (1.0), Complex (0.0), Complex (0.0), Complex (1.0) };

    /** How a band's response h reaches the two channels by its placement. */
    Matrix channelMatrix (int placement, Complex h)
    {
        const Complex one (1.0);
        switch (placement)
        {
            case Placement::left: return { h, 0.0, 0.0, one };
            case Placement::right: return { one, 0.0, 0.0, h };
            // The band acts on the sum of the channels and leaves their difference alone. With h =
            // 3 the rows are (2, 1) and (1, 2): equal inputs (1, 1) give (3, 3), opposite inputs
            // (1, -1) stay (1, -1).
            case Placement::mid: return { (h + one) / 2.0, (h - one) / 2.0, (h - one) / 2.0, (h + one) / 2.0 };
            // The mirror case: with h = 3 the rows are (2, -1) and (-1, 2), so (1, -1) becomes (3,
            // -3) and (1, 1) is unchanged.
            case Placement::side: return { (one + h) / 2.0, (one - h) / 2.0, (one - h) / 2.0, (one + h) / 2.0 };
            default: return { h, 0.0, 0.0, h };
        }
    }

    struct DesignedBand
    {
        // Counted from 1, unlike the index into the config's bands.
        int number = 0;
        int placement = Placement::stereo;
        bool spectral = false;
        // Set where the filter is designed for its analog response; its curve must then be read
        // with analogResponseAt, not digitalResponseAt.
        bool analysisOnly = false;
        BandFilter filter;
    };

    /** The enabled bands' filters as the curves show them, and the placements they use. */
    struct DesignedBands
    {
        std::vector<DesignedBand> bands;
        std::array<bool, 5> placementUsed {};
        // It names a channel that channelCurves produces: a Left band brings the Left and Right
        // curves, and with no such band the Stereo curve exists.
        juce::String defaultPlacement { "Stereo" }; // the first enabled band's placement other than stereo
    };

    DesignedBands designBands (const Config& config, double sampleRate)
    {
        DesignedBands out;
        bool defaultChosen = false;
        for (size_t b = 0; b < bandCount; ++b)
        {
            // A copy, because the gain is rescaled below and the config must keep the set value.
            Band band = config.bands[b];
            if (! band.enabled)
                continue;
            // The clamp keeps the number a valid index for both placementNames and placementUsed.
            const int placement = std::clamp ((int) band.placement, 0, 4);
            // Marked before the section count is known, so an enabled band that yields no sections
            // still calls for its channels' curves.
            out.placementUsed[(size_t) placement] = true;
            if (placement != Placement::stereo && ! defaultChosen)
            {
                out.defaultPlacement = placementNames[placement];
                defaultChosen = true;
            }

            DesignedBand d;
            d.number = (int) b + 1;
            d.placement = placement;
            d.spectral = runsSpectral (band, config);
            // The scale applies after runsSpectral has seen the unscaled gain. At 50 percent, 12
            // dB becomes 6; at 200 percent, 20 dB would be 40 and is held at 30.
            if (isGainScaledShape (band.shape))
                band.gainDb = std::clamp (config.gainScalePercent * band.gainDb / 100.0, -30.0, 30.0);
            // This must agree with the choice of response in channelCurves, which reads the
            // digital one for non-spectral bands outside the linear and natural phase modes.
            d.analysisOnly = config.phaseMode != PhaseMode::zeroLatency || d.spectral;
            if (d.analysisOnly)
            {
                // The scope object has to be alive during designBand and gone before the next
                // band, hence a block of its own and the same call in both branches.
                const AnalysisOnlyScope analysisOnly; // its digital sections are never heard here
                d.filter = designBand (band, sampleRate, 0.0, false);
            }
            else
            {
                d.filter = designBand (band, sampleRate, 0.0, false);
            }
            // A band without sections adds no factor to the product and gets no curve of its own.
            if (d.filter.sectionCount > 0)
                out.bands.push_back (d);
        }
        return out;
    }

    /** The whole equaliser's response per channel the placements in use call for: Stereo alone, or
        Left and Right, Mid and Side. */
    juce::var channelCurves (const DesignedBands& designed, const Config& config, const std::vector<double>& grid,
                             double sampleRate)
    {
        const auto& used = designed.placementUsed;
        const bool leftRight = used[Placement::left] || used[Placement::right];
        const bool midSide = used[Placement::mid] || used[Placement::side];
        // Left and Mid bands together give all four curves and no Stereo one.
        const bool stereoOnly = ! leftRight && ! midSide; // also when no band is enabled

        std::vector<double> stereo, left, right, mid, side;
        for (double f : grid)
        {
            // Spectral bands are gathered apart because they act after all the others. Matrices of
            // different placements, such as Left and Mid, do not commute, so one product in band
            // order would give other curves.
            Matrix spectral = identity, others = identity;
            for (const auto& d : designed.bands)
            {
                Complex h;
                // Taking the magnitude makes h real, with no phase. This shows in Mid and Side
                // bands, where h is added to or subtracted from 1 and its phase changes the
                // result.
                if (config.phaseMode == PhaseMode::linearPhase || d.spectral)
                    h = std::abs (analogResponseAt (d.filter, f));
                else if (config.phaseMode == PhaseMode::naturalPhase)
                    h = analogResponseAt (d.filter, f);
                else
                    h = digitalResponseAt (d.filter, f, sampleRate);
                auto& product = d.spectral ? spectral : others;
                // The new band multiplies from the left, so within each group later bands act on
                // the output of earlier ones.
                product = multiply (channelMatrix (d.placement, h), product);
            }
            const auto t = multiply (spectral, others);
            // With stereo bands alone the matrix is diagonal with two equal entries, so the first
            // one speaks for both channels.
            if (stereoOnly)
                stereo.push_back (dbOf (std::abs (t[0])));
            // These are the diagonal gains, left to left and right to right; what Mid or Side
            // bands pass across the channels is not in them.
            if (leftRight)
            {
                left.push_back (dbOf (std::abs (t[0])));
                right.push_back (dbOf (std::abs (t[3])));
            }
            if (midSide)
            {
                // Equal inputs of 1 give the row sums as outputs, and half their total is the mid
                // gain. One Mid band with h = 3 gives (2 + 1 + 1 + 2) / 2 = 3, while the side line
                // gives (2 - 1 - 1 + 2) / 2 = 1, or 0 dB.
                mid.push_back (dbOf (std::abs ((t[0] + t[1] + t[2] + t[3]) / 2.0)));
                side.push_back (dbOf (std::abs ((t[0] - t[1] - t[2] + t[3]) / 2.0)));
            }
        }

        juce::DynamicObject::Ptr channels = new juce::DynamicObject();
        if (stereoOnly)
            channels->setProperty ("Stereo", roundedArray (stereo));
        if (leftRight)
        {
            channels->setProperty ("Left", roundedArray (left));
            channels->setProperty ("Right", roundedArray (right));
        }
        if (midSide)
        {
            channels->setProperty ("Mid", roundedArray (mid));
            channels->setProperty ("Side", roundedArray (side));
        }
        return juce::var (channels.get());
    }

    /** Each designed band's own response, by band number. */
    juce::var bandCurvesOf (const std::vector<DesignedBand>& designed, const std::vector<double>& grid, double sampleRate)
    {
        juce::DynamicObject::Ptr curves = new juce::DynamicObject();
        for (const auto& d : designed)
        {
            std::vector<double> own;
            own.reserve (grid.size());
            // The placement plays no part here: a Left band shows its full gain, not its share in
            // a channel.
            for (double f : grid)
                own.push_back (dbOf (std::abs (d.analysisOnly ? analogResponseAt (d.filter, f)
                                                              : digitalResponseAt (d.filter, f, sampleRate))));
            curves->setProperty (juce::Identifier (juce::String (d.number)), roundedArray (own));
        }
        return juce::var (curves.get());
    }
} // namespace

double LancetRequests::steadySeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

// The analyser is held by reference and has to outlive this object.
LancetRequests::LancetRequests (Analyser& analyserToAsk, Clock clockToUse)
    : analyser (analyserToAsk), clock (std::move (clockToUse))
{
}

void LancetRequests::prepare (double rate)
{
    sampleRate = rate;
    requestedListenBand.store (-1, std::memory_order_relaxed);
    capturedReference.clear();
    // Zero stands for no earlier request, so the next one uses the fixed first time step.
    lastSpectrumSeconds = 0.0;
    // A void value makes curvesAreCurrent fail, so the curves are rebuilt for the new rate even
    // when no parameter has changed.
    eqChannels = juce::var();
    bandCurves = juce::var();
    curveValues.clear();
}

juce::var LancetRequests::handle (const juce::var& query, std::span<const float> values)
{
    // The length is checked once here; the methods below take the values as complete.
    if (values.size() != parameterCount || ! query.isObject())
        return {};
    const auto op = query["op"].toString();
    if (op == "band-listen")
        return bandListen (query);
    if (op == "spectrum")
        return spectrum (query, values);
    if (op == "match-reset")
        return matchReset (query);
    if (op == "match-capture")
        return matchCapture (query);
    if (op == "match")
        return fit (query, values, false);
    if (op == "sketch")
        return fit (query, values, true);
    return {};
}

juce::var LancetRequests::bandListen (const juce::var& query)
{
    const auto& band = query["band"];
    if (! isNumber (band))
        return error (text::invalidBand);
    const double number = (double) band;
    // Written as a negated range test so that NaN is refused too; the floor comparison refuses
    // fractions such as 2.5.
    if (! (number >= 0.0 && number <= (double) bandCount) || std::floor (number) != number)
        return error (text::invalidBand);
    // The page counts from 1 with 0 for none, so 5 is stored as 4 and 0 as -1. Relaxed order is
    // enough, since no other data is published with the number.
    requestedListenBand.store ((int) number - 1, std::memory_order_relaxed);
    // An empty object means accepted; a void var would read as an unanswered query.
    return juce::var (new juce::DynamicObject());
}

// The comparison is exact, so the smallest change rebuilds. Values holding a NaN rebuild on every
// request, each time under a new revision.
bool LancetRequests::curvesAreCurrent (std::span<const float> values) const
{
    if (eqChannels.isVoid() || curveValues.size() != values.size())
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (! (curveValues[i] == values[i])) // a NaN is never current
            return false;
    return true;
}

juce::var LancetRequests::spectrum (const juce::var& query, std::span<const float> values)
{
    Analyser::DisplayOptions options;
    options.resolution = choiceField (query, "resolution", 2, 0, 3);
    options.speed = choiceField (query, "speed", 2, 0, 4);
    options.tiltDbPerOctave = numberField (query, "tilt", 4.5, 0.0, 6.0);
    options.freeze = switchField (query, "freeze");

    const double now = clock();
    // The first request counts as 0.1 s, and a long pause is cut: after 5 s without a request the
    // step is 1 s. All three taps below share this step.
    const double dt = lastSpectrumSeconds > 0.0 ? std::min (1.0, now - lastSpectrumSeconds) : 0.1;
    lastSpectrumSeconds = now;

    const auto& grid = displayGrid();
    std::vector<double> pre (grid.size(), 0.0), post (grid.size(), 0.0), external (grid.size(), 0.0);
    // A tap without a display is sent as a flat zero line, whatever the call left in the buffer.
    if (! analyser.display (Tap::pre, options, grid, pre, dt))
        std::fill (pre.begin(), pre.end(), 0.0);
    if (! analyser.display (Tap::post, options, grid, post, dt))
        std::fill (post.begin(), post.end(), 0.0);
    // Unlike pre and post, a missing external spectrum is sent as a void value, so the page can
    // tell it from a real one.
    const bool hasExternal = analyser.display (Tap::external, options, grid, external, dt);

    // Learning advances by this one call per request, so it depends on the page polling with
    // "learn" on. The count in the reply is read after it.
    if (switchField (query, "learn"))
        analyser.learn (matchGrid(), options.resolution);

    // This has to come before the reply is filled, since a rebuild changes the revision, the
    // default placement and the curves.
    if (! curvesAreCurrent (values))
        rebuildCurves (values);

    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("hz", roundedArray (grid));
    reply->setProperty ("pre", roundedArray (pre));
    reply->setProperty ("post", roundedArray (post));
    reply->setProperty ("external", hasExternal ? roundedArray (external) : juce::var());
    reply->setProperty ("responseRevision", responseRevision);

    const auto& pageRevision = query["responseRevision"];
    // A page that names the current revision already holds the curves and is spared them; a
    // missing or non-numeric revision gets the full set.
    const bool pageIsCurrent = isNumber (pageRevision) && (double) pageRevision == (double) responseRevision;
    if (! pageIsCurrent)
    {
        juce::String placement = defaultPlacement;
        const auto& asked = query["placement"];
        // A placement without a curve falls back to the default: asking for "Side" while every
        // enabled band is stereo gives "Stereo".
        if (asked.isString() && asked.toString().isNotEmpty() && eqChannels.hasProperty (asked.toString()))
            placement = asked.toString();
        reply->setProperty ("eq", eqChannels[juce::Identifier (placement)]);
        reply->setProperty ("eqChannels", eqChannels);
        reply->setProperty ("bandCurves", bandCurves);
    }
    reply->setProperty ("learned", analyser.learnCount (Tap::pre));
    reply->setProperty ("referenceReady", ! capturedReference.empty());
    return juce::var (reply.get());
}

juce::var LancetRequests::matchReset (const juce::var& query)
{
    analyser.clearLearning();
    // The reference survives unless the query asks otherwise, so a new programme can be learned
    // against the same capture.
    if (switchField (query, "clearReference"))
        capturedReference.clear();
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("learned", 0);
    reply->setProperty ("referenceReady", ! capturedReference.empty());
    return juce::var (reply.get());
}

juce::var LancetRequests::matchCapture (const juce::var& query)
{
    const auto tap = query["tap"].toString() == "post" ? Tap::post : Tap::pre;
    // Filled as a local first, so a failed capture leaves the earlier reference in place.
    std::vector<double> reference ((size_t) matchGridSize);
    if (! analyser.learned (tap, reference))
        return error (text::nothingToCapture);
    capturedReference = std::move (reference);
    // Learning starts over, so that the following match compares the reference with a programme
    // learned after it and not with the same sound.
    analyser.clearLearning();
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("referenceReady", true);
    reply->setProperty ("learned", 0);
    return juce::var (reply.get());
}

juce::var LancetRequests::fit (const juce::var& query, std::span<const float> values, bool sketch)
{
    const auto free = freeBands (values);
    // Checked before any target is worked out, because a fit with no band to receive it could not
    // be used.
    if (free.empty())
        return error (text::noFreeBand);

    const auto grid = matchGrid();
    std::vector<double> target;
    if (sketch)
    {
        std::vector<SketchPoint> points;
        if (const auto* items = query["points"].getArray())
            for (const auto& item : *items)
            {
                // A malformed point is skipped and does not refuse the sketch: of [100, 3], [200]
                // and ["1000", "-6"] the first and last remain.
                const auto* pair = item.getArray();
                if (pair == nullptr || pair->size() != 2)
                    continue;
                const auto& hz = pair->getReference (0);
                const auto& db = pair->getReference (1);
                // Numeric text is allowed here, unlike in numberField. Text without a number
                // converts to 0, which the next test refuses as a frequency but accepts as a gain
                // of 0 dB.
                if (! (isNumber (hz) || hz.isString()) || ! (isNumber (db) || db.isString()))
                    continue;
                const double frequency = (double) hz, gain = (double) db;
                if (! (frequency > 0.0) || ! std::isfinite (frequency) || ! std::isfinite (gain))
                    continue;
                points.push_back ({ frequency, std::clamp (gain, -30.0, 30.0) });
            }
        // Counted after the filtering, so unusable points do not help to reach two; a "points"
        // field that is no array ends here as well.
        if (points.size() < 2)
            return error (text::tooFewPoints);
        target = sketchTarget (grid, std::move (points));
    }
    else
    {
        std::vector<double> programme ((size_t) matchGridSize), reference ((size_t) matchGridSize);
        // The programme is taken from the pre tap whatever the target, and its absence is reported
        // before that of a reference.
        if (! analyser.learned (Tap::pre, programme))
            return error (text::noProgramme);
        if (query["target"].toString() == "external")
        {
            if (! analyser.learned (Tap::external, reference))
                return error (text::noExternal);
        }
        else
        {
            // An empty reference fails this size test too, so it also covers a match asked for
            // before any capture.
            if (capturedReference.size() != (size_t) matchGridSize)
                return error (text::noReference);
            // Copied, not moved, so one capture can serve several matches.
            reference = capturedReference;
        }
        TargetShape shape;
        shape.amountPercent = numberField (query, "amount", 100.0, 0.0, 200.0);
        shape.limitDb = numberField (query, "limit", 24.0, 1.0, 30.0);
        shape.smoothingOctaves = numberField (query, "smoothing", 1.0 / 3.0, 0.0, 2.0);
        target = matchTarget (grid, programme, reference, shape);
    }

    FitOptions options;
    const auto& asked = query["maxBands"];
    const double requested = isNumber (asked) && std::isfinite ((double) asked) ? std::floor ((double) asked) : 12.0;
    // The free bands are the ceiling, applied before the narrowing to int: 40 asked with 5 free
    // gives 5. A request of 0.5 floors to 0 and is raised to 1.
    options.maxBands = std::max (1, (int) std::min ((double) free.size(), requested));
    const auto result = fitBands (grid, target, options, sampleRate);

    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    // Nothing is applied here; the reply carries the settings for the free bands and the caller
    // decides what to do with them.
    reply->setProperty ("parameters", fitToParameters (result, free));
    reply->setProperty ("bands", (int) result.bands.size());
    reply->setProperty ("worstErrorDb", rounded (result.worstErrorDb));
    reply->setProperty ("hz", roundedArray (grid));
    reply->setProperty ("curve", roundedArray (target));
    // The sum is taken on the same grid as the target, so "curve" and "fitted" can be compared
    // point by point against "hz".
    reply->setProperty ("fitted", roundedArray (summedResponseDb (grid, result.bands, sampleRate)));
    return juce::var (reply.get());
}

void LancetRequests::rebuildCurves (std::span<const float> values)
{
    const auto config = configFromParameters (values, false);
    const auto& grid = displayGrid();
    const auto designed = designBands (config, sampleRate);
    defaultPlacement = designed.defaultPlacement;
    eqChannels = channelCurves (designed, config, grid, sampleRate);
    bandCurves = bandCurvesOf (designed.bands, grid, sampleRate);

    // Numbered across every engine of the process: an engine that replaces another (a rack rebuilt
    // under a playing page) must not hand out a number the page already holds for other curves.
    static std::atomic<int> lastRevision { 0 };
    // The increment comes first, so numbers start at 1 and the initial 0 never stands for built
    // curves. Being atomic, it gives two engines rebuilding at once different numbers.
    responseRevision = ++lastRevision;
    curveValues.assign (values.begin(), values.end());
}
} // namespace vantor::eq
