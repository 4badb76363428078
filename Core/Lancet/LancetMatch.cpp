/*
 * Approximates a target curve in dB with a few equaliser bands. fitBands repeatedly finds the
 * largest smoothed deviation, places a bell or shelf there and tunes that band alone; at the end
 * it tunes the bands together. The tuning in optimiseBands is damped least squares over gain, log
 * frequency and log Q, with BandFit carrying the responses, error and damping between iterations.
 * fitToParameters then writes the found bands into free equaliser slots as normalised values.
 * Grids are expected in ascending frequency, since array positions decide between low shelf, bell
 * and high shelf.
 */
#include "Core/Lancet/LancetMatch.h"

#include "Core/Lancet/LancetBandDesign.h"
#include "Core/Lancet/LancetSections.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::eq
{
namespace
{
    constexpr int maxFitBands = (int) bandCount;
    constexpr int soloIterations = 12;
    constexpr int jointIterations = 20;
    constexpr int attemptsPerIteration = 6;
    constexpr double startLambda = 0.01;
    constexpr double smallestLambda = 1.0e-6;
    // Pivots at or below this count as zero, which makes solve give up instead of dividing by
    // them.
    constexpr double pivotFloor = 1.0e-12;
    constexpr double gainLimitDb = 30.0;
    constexpr double lowestHz = 10.0, highestHz = 22000.0;
    constexpr double residualWindowOctaves = 1.0 / 12.0;
    constexpr int parametersPerBand = 3; // gain dB, log2 frequency, log2 Q
    // Finite-difference steps in the units of the parameters: dB for gain, octaves for frequency
    // and Q.
    constexpr std::array<double, parametersPerBand> differenceSteps { 0.001, 0.0001, 0.0001 };

    struct QBounds
    {
        double low, high;
    };

    // Bells may become narrow or very broad; the other shapes are held to a moderate Q range.
    QBounds qBoundsOf (int shape) noexcept { return shape == Shape::bell ? QBounds { 0.1, 20.0 } : QBounds { 0.3, 2.0 }; }

    // Frequency and Q are optimised as logarithms, so equal steps mean equal ratios and neither
    // value can turn negative on the way back through exp2.
    std::array<double, parametersPerBand> parametersOf (const Band& band) noexcept
    {
        return { band.gainDb, std::log2 (band.frequencyHz), std::log2 (band.q) };
    }

    /** The band with the given parameters, each put back inside its bounds. */
    Band withParameters (Band band, const std::array<double, parametersPerBand>& p) noexcept
    {
        const auto qBounds = qBoundsOf (band.shape);
        band.gainDb = std::clamp (p[0], -gainLimitDb, gainLimitDb);
        band.frequencyHz = std::clamp (std::exp2 (p[1]), lowestHz, highestHz);
        band.q = std::clamp (std::exp2 (p[2]), qBounds.low, qBounds.high);
        return band;
    }

    std::vector<double> responseOf (std::span<const double> grid, const Band& band, double sampleRate)
    {
        // Lives until the return, so it covers both the design and the evaluation of the band.
        const AnalysisOnlyScope analysisOnly;
        return analogResponseDb (designBand (band, sampleRate, 0.0, false), grid);
    }

    // Bands in series multiply their gains, so their dB responses simply add up to the model.
    double squaredError (std::span<const double> target, const std::vector<std::vector<double>>& responses)
    {
        double error = 0.0;
        for (size_t i = 0; i < target.size(); ++i)
        {
            double model = 0.0;
            for (const auto& r : responses)
                model += r[i];
            const double d = target[i] - model;
            error += d * d;
        }
        return error;
    }

    /** Solves a x = b in place by Gaussian elimination with partial pivoting; false on a vanishing pivot. */
    bool solve (std::vector<double>& a, std::vector<double>& b, size_t n)
    {
        for (size_t col = 0; col < n; ++col)
        {
            size_t pivot = col;
            for (size_t row = col + 1; row < n; ++row)
                if (std::abs (a[row * n + col]) > std::abs (a[pivot * n + col]))
                    pivot = row;
            // Written as a negated comparison so that a NaN pivot is rejected as well.
            if (! (std::abs (a[pivot * n + col]) > pivotFloor))
                return false;
            if (pivot != col)
            {
                for (size_t k = 0; k < n; ++k)
                    std::swap (a[col * n + k], a[pivot * n + k]);
                std::swap (b[col], b[pivot]);
            }
            // Clears the column below the pivot. The same row operations are applied to b, so no
            // separate factorisation is kept.
            for (size_t row = col + 1; row < n; ++row)
            {
                const double factor = a[row * n + col] / a[col * n + col];
                if (factor == 0.0)
                    continue;
                for (size_t k = col; k < n; ++k)
                    a[row * n + k] -= factor * a[col * n + k];
                b[row] -= factor * b[col];
            }
        }
        // Back substitution from the last unknown upwards; b[k] for k > col already holds solved
        // values, and b ends up as the solution.
        for (size_t col = n; col-- > 0;)
        {
            double sum = b[col];
            for (size_t k = col + 1; k < n; ++k)
                sum -= a[col * n + k] * b[k];
            b[col] = sum / a[col * n + col];
        }
        return std::all_of (b.begin(), b.end(), [] (double x) { return std::isfinite (x); });
    }

    // Averages the residual over the grid points within 1/12 octave to either side, so that one
    // ragged point does not decide where a band goes. The window is measured in octaves, so it
    // holds more points where the grid is denser.
    std::vector<double> residualWindowMean (std::span<const double> grid, std::span<const double> residual)
    {
        std::vector<double> smoothed (grid.size());
        for (size_t i = 0; i < grid.size(); ++i)
        {
            double sum = 0.0;
            int count = 0;
            for (size_t j = 0; j < grid.size(); ++j)
                if (std::abs (std::log2 (grid[j] / grid[i])) <= residualWindowOctaves)
                {
                    sum += residual[j];
                    ++count;
                }
            // A point normally falls into its own window. At 0 Hz the ratio 0/0 is NaN and fails
            // the comparison, so the raw residual is kept.
            smoothed[i] = count > 0 ? sum / count : residual[i];
        }
        return smoothed;
    }
} // namespace

Band fittedBand (int shape, double frequencyHz, double gainDb, double q)
{
    Band band;
    band.enabled = true;
    band.shape = shape;
    band.placement = Placement::stereo;
    band.frequencyHz = frequencyHz;
    band.gainDb = gainDb;
    band.q = q;
    band.slopeDbPerOct = 12.0;
    band.rackCurve = false;
    return band;
}

std::vector<double> summedResponseDb (std::span<const double> grid, std::span<const Band> bands, double sampleRate)
{
    std::vector<double> sum (grid.size(), 0.0);
    for (const auto& band : bands)
    {
        const auto response = responseOf (grid, band, sampleRate);
        for (size_t i = 0; i < grid.size(); ++i)
            sum[i] += response[i];
    }
    return sum;
}

namespace
{
    /** What a damped least-squares run over some of the bands carries from one iteration to the next. */
    struct BandFit
    {
        std::span<const double> grid, target;
        double sampleRate;
        // Bands outside this list stay fixed, but their responses still count in the model.
        std::vector<size_t> optimised;  // the bands that move
        std::vector<std::vector<double>> responses; // every band's response on the grid
        // lambda is the damping: small values give nearly a Gauss-Newton step, large ones a short,
        // cautious step. It carries over between iterations.
        double error, lambda;
        size_t unknowns;
        // The Jacobian is stored row by row, one row per grid point and one column per unknown,
        // with three neighbouring columns for each moving band.
        std::vector<double> jacobian, normal, gradient, residual;
    };

    void computeResidual (BandFit& fit)
    {
        for (size_t i = 0; i < fit.grid.size(); ++i)
        {
            double model = 0.0;
            for (const auto& r : fit.responses)
                model += r[i];
            fit.residual[i] = fit.target[i] - model;
        }
    }

    /** Forward differences; at an upper bound the forward step would be clamped away and leave a zero
        column, so the step goes backwards there. */
    void computeJacobian (BandFit& fit, const std::vector<Band>& bands)
    {
        const size_t points = fit.grid.size();
        for (size_t o = 0; o < fit.optimised.size(); ++o)
        {
            const auto& band = bands[fit.optimised[o]];
            const auto p = parametersOf (band);
            for (int k = 0; k < parametersPerBand; ++k)
            {
                double step = differenceSteps[(size_t) k];
                auto moved = p;
                moved[(size_t) k] += step;
                Band perturbed = withParameters (band, moved);
                // The clamp swallowed the step. A band at +30 dB would move to 30.001 and come
                // back as 30, so 29.999 is tried instead; dividing by the negative step keeps the
                // sign of the slope right.
                if (parametersOf (perturbed)[(size_t) k] == p[(size_t) k])
                {
                    step = -step;
                    moved[(size_t) k] = p[(size_t) k] + step;
                    perturbed = withParameters (band, moved);
                }
                // Since the model is a sum, moving one band changes just its own response.
                // Comparing that with its stored response gives the derivative without evaluating
                // the other bands.
                const auto response = responseOf (fit.grid, perturbed, fit.sampleRate);
                const size_t column = o * parametersPerBand + (size_t) k;
                for (size_t i = 0; i < points; ++i)
                    fit.jacobian[i * fit.unknowns + column] = (response[i] - fit.responses[fit.optimised[o]][i]) / step;
            }
        }
    }

    /** The normal equations J^T J and the gradient J^T r. */
    void formNormalEquations (BandFit& fit)
    {
        const size_t points = fit.grid.size(), unknowns = fit.unknowns;
        for (size_t r = 0; r < unknowns; ++r)
        {
            double g = 0.0;
            for (size_t i = 0; i < points; ++i)
                g += fit.jacobian[i * unknowns + r] * fit.residual[i];
            fit.gradient[r] = g;
            // The matrix is symmetric, so the upper half is computed and mirrored.
            for (size_t c = r; c < unknowns; ++c)
            {
                double sum = 0.0;
                for (size_t i = 0; i < points; ++i)
                    sum += fit.jacobian[i * unknowns + r] * fit.jacobian[i * unknowns + c];
                fit.normal[r * unknowns + c] = fit.normal[c * unknowns + r] = sum;
            }
        }
    }

    /** One damped step at the current lambda: taken when it lowers the error, else lambda grows tenfold. */
    bool tryDampedStep (BandFit& fit, std::vector<Band>& bands)
    {
        const size_t unknowns = fit.unknowns;
        // Works on copies, because a rejected step must leave the normal equations intact for the
        // next attempt with more damping.
        auto damped = fit.normal;
        auto delta = fit.gradient;
        for (size_t d = 0; d < unknowns; ++d)
        {
            auto& diagonal = damped[d * unknowns + d];
            // A parameter that moves nothing on the grid has an empty column: keep it where it is
            // rather than let it make the whole system singular.
            diagonal = diagonal > 0.0 ? diagonal * (1.0 + fit.lambda) : 1.0;
        }
        if (! solve (damped, delta, unknowns))
        {
            fit.lambda *= 10.0;
            return false;
        }

        auto candidateResponses = fit.responses;
        std::vector<Band> candidates = bands;
        for (size_t o = 0; o < fit.optimised.size(); ++o)
        {
            auto p = parametersOf (bands[fit.optimised[o]]);
            for (int k = 0; k < parametersPerBand; ++k)
                p[(size_t) k] += delta[o * parametersPerBand + (size_t) k];
            // Clamping happens before the error is measured, so a step is judged by the bounded
            // band it really produces, not by the raw solution.
            candidates[fit.optimised[o]] = withParameters (bands[fit.optimised[o]], p);
            candidateResponses[fit.optimised[o]] = responseOf (fit.grid, candidates[fit.optimised[o]], fit.sampleRate);
        }
        const double candidateError = squaredError (fit.target, candidateResponses);
        // Equal error is refused too. Accepted steps therefore strictly lower the error, and a run
        // that has stopped improving ends.
        if (! std::isfinite (candidateError) || candidateError >= fit.error)
        {
            fit.lambda *= 10.0;
            return false;
        }
        bands = std::move (candidates);
        fit.responses = std::move (candidateResponses);
        fit.error = candidateError;
        // Success loosens the damping, for example from 0.01 to about 0.0033. The floor keeps a
        // little of it after a long run of good steps.
        fit.lambda = std::max (smallestLambda, fit.lambda / 3.0);
        return true;
    }
} // namespace

// Adjusts the bands in place to bring their summed response closer to the target. A negative
// onlyIndex moves every band, otherwise just that one moves. Mismatched sizes, an empty band list
// or an index past the end leave the bands as they are.
void optimiseBands (std::span<const double> grid, std::span<const double> target, std::vector<Band>& bands,
                    int onlyIndex, double sampleRate, int iterations)
{
    if (bands.empty() || grid.size() != target.size() || onlyIndex >= (int) bands.size())
        return;

    BandFit fit { grid, target, sampleRate, {}, {}, 0.0, startLambda, 0, {}, {}, {}, {} };
    if (onlyIndex >= 0)
        fit.optimised.push_back ((size_t) onlyIndex);
    else
        for (size_t b = 0; b < bands.size(); ++b)
            fit.optimised.push_back (b);

    const size_t points = grid.size();
    fit.unknowns = fit.optimised.size() * parametersPerBand;
    // Responses are needed for the fixed bands too, as the residual is taken against the whole
    // sum.
    for (const auto& band : bands)
        fit.responses.push_back (responseOf (grid, band, sampleRate));
    fit.error = squaredError (target, fit.responses);
    fit.jacobian.resize (points * fit.unknowns);
    fit.normal.resize (fit.unknowns * fit.unknowns);
    fit.gradient.resize (fit.unknowns);
    fit.residual.resize (points);

    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        computeResidual (fit);
        computeJacobian (fit, bands);
        formNormalEquations (fit);

        bool accepted = false;
        // Residual and Jacobian stay valid while steps are refused, so the retries merely raise
        // the damping. Starting at 0.01, six failures try 0.01, 0.1, 1, 10, 100 and 1000.
        for (int attempt = 0; attempt < attemptsPerIteration && ! accepted; ++attempt)
            accepted = tryDampedStep (fit, bands);
        // Even heavily damped steps no longer help, so further iterations would repeat the same
        // failure.
        if (! accepted)
            return;
    }
}

FitResult fitBands (std::span<const double> grid, std::span<const double> target, const FitOptions& options,
                    double sampleRate)
{
    FitResult result;
    // Curves of unequal length are cut to their common part; with no points at all the default
    // result is returned.
    const size_t n = std::min (grid.size(), target.size());
    grid = grid.first (n);
    target = target.first (n);
    if (n == 0)
        return result;

    // At least one band is allowed even when maxBands is zero or negative, and never more than the
    // equaliser has.
    const int bandLimit = std::min (std::max (1, options.maxBands), maxFitBands);
    std::vector<double> fitted (n, 0.0), residual (n);

    while ((int) result.bands.size() < bandLimit)
    {
        double largest = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            residual[i] = target[i] - fitted[i];
            largest = std::max (largest, std::abs (residual[i]));
        }
        // The peak is searched in the smoothed residual, while largest above keeps the raw maximum
        // for the stop test.
        const auto smoothed = residualWindowMean (grid, residual);
        size_t o = 0;
        for (size_t i = 1; i < n; ++i)
            if (std::abs (smoothed[i]) > std::abs (smoothed[o]))
                o = i;
        // Stops once no raw deviation reaches stopDb. A narrow spike that smoothing flattens
        // therefore still keeps the search going.
        if (std::abs (residual[o]) < options.stopDb && largest < options.stopDb)
            break;

        // The region around the peak where the deviation keeps at least half its height, same sign.
        const double v = smoothed[o];
        const auto holds = [&] (size_t j) { return std::abs (smoothed[j]) > std::abs (v) / 2.0 && (smoothed[j] > 0.0) == (v > 0.0); };
        // Both walks end on the first point that fails the test, or at the edge of the grid, so lo
        // and hi usually lie just outside the region.
        size_t lo = o;
        while (lo > 0 && holds (lo))
            --lo;
        size_t hi = o;
        while (hi < n - 1 && holds (hi))
            ++hi;

        const double gain = std::clamp (v, -gainLimitDb, gainLimitDb);
        Band band;
        // A deviation that runs to the end of the grid and peaks in the outer quarter becomes a
        // shelf, with its corner at the region's inner edge. With 200 points that means a peak
        // index below 50 or above 150. Anything else becomes a bell whose Q follows from the
        // width: one octave gives 1.4, two octaves 0.7, and very narrow regions end at 12.
        if (lo == 0 && o < n / 4)
            band = fittedBand (Shape::lowShelf, grid[hi], gain, 1.0);
        else if (hi == n - 1 && o > 3 * n / 4)
            band = fittedBand (Shape::highShelf, grid[lo], gain, 1.0);
        else
            band = fittedBand (Shape::bell, grid[o], gain,
                               std::clamp (1.4 / std::max (0.1, std::log2 (grid[hi] / grid[lo])), 0.2, 12.0));
        result.bands.push_back (band);
        // Earlier bands stay put while the new one settles, so the next search sees what this band
        // really leaves over.
        optimiseBands (grid, target, result.bands, (int) result.bands.size() - 1, sampleRate, soloIterations);
        fitted = summedResponseDb (grid, result.bands, sampleRate);
    }

    if (! result.bands.empty())
    {
        // Neighbouring bands overlap, and each was tuned before the later ones existed; moving
        // them together lets them share the curve anew.
        optimiseBands (grid, target, result.bands, -1, sampleRate, jointIterations);
        fitted = summedResponseDb (grid, result.bands, sampleRate);
    }

    // Errors are taken from the raw curve, not the smoothed one. If no band was needed they
    // describe the target itself.
    double worst = 0.0, squares = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = target[i] - fitted[i];
        worst = std::max (worst, std::abs (d));
        squares += d * d;
    }
    result.worstErrorDb = worst;
    result.rmsErrorDb = std::sqrt (squares / (double) n);
    return result;
}

// Builds an object of parameter ids and normalised values. Bands and free slots are paired in
// order, so surplus bands are dropped and surplus slots are not mentioned. Entries of freeBands
// are used as slot indices without a range check, so they must be valid.
juce::var fitToParameters (const FitResult& result, std::span<const int> freeBands)
{
    const auto& specs = buildParameterSpecs();
    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    const size_t count = std::min (result.bands.size(), freeBands.size());
    for (size_t k = 0; k < count; ++k)
    {
        const auto slot = (size_t) freeBands[k];
        const auto& band = result.bands[k];
        const auto normalised = [&] (FilterField field, double plain) { return (double) specs[position (slot, field)].normalise (plain); };
        const auto put = [&] (FilterField field, double value) {
            parameters->setProperty (juce::Identifier (specs[position (slot, field)].id), value);
        };
        // Enabled, shape and placement are written directly as normalised values; a shape index of
        // 2 becomes 0.25. The fields below go through their parameter's own normalisation.
        put (FilterField::enabled, 1.0);
        put (FilterField::shape, band.shape * 0.125);
        put (FilterField::placement, 0.0);
        // These limits are no tighter than the optimiser's, so values it has bounded pass
        // unchanged.
        put (FilterField::frequency, normalised (FilterField::frequency, std::clamp (band.frequencyHz, 10.0, 30000.0)));
        put (FilterField::gain, normalised (FilterField::gain, std::clamp (band.gainDb, -30.0, 30.0)));
        put (FilterField::q, normalised (FilterField::q, std::clamp (band.q, 0.05, 40.0)));
        // The same 12 dB per octave that fittedBand gave the band during the fit; another slope
        // could change the curve.
        put (FilterField::slope, normalised (FilterField::slope, 12.0));
    }
    // The var takes its own reference to the object, which keeps it alive after the local pointer
    // goes.
    return juce::var (parameters.get());
}
} // namespace vantor::eq
