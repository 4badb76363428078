/*
 * Checks an in-place complex FFT against a direct O(n^2) sum and against signals whose spectrum is
 * known in closed form. A test first calls setOrder, which fixes the length at 2^order, then hands
 * perform a buffer of that length, which it overwrites with the result. Neither direction scales,
 * so forward followed by inverse multiplies the data by n. The last test runs the same transform
 * in budgeted slices, with a Slice carrying the progress from call to call, and compares it with
 * the whole one. Random inputs come from fixed seeds, so a failure repeats.
 */
#include "Shared/Fft.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>
#include <random>
#include <vector>

using vantor::Fft;
using Complex = std::complex<double>;

namespace
{
// Sums the definition term by term and, like perform, leaves out any 1/n factor. Reducing j * k
// modulo n keeps the angle within one turn, where it loses no precision: for n = 8, j = 3, k = 5
// it uses 7/8 of a turn instead of 15/8.
std::vector<Complex> directDft (const std::vector<Complex>& x, bool inverse)
{
    const auto n = x.size();
    std::vector<Complex> y (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            y[k] += x[j] * std::polar (1.0, sign * 2.0 * std::numbers::pi * (double) ((j * k) % n) / (double) n);
    return y;
}

// The braces fix the order of the two draws, real part first, so one seed and size give the same
// data on every run.
std::vector<Complex> randomData (size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    std::vector<Complex> x (n);
    for (auto& v : x)
        v = { value (generator), value (generator) };
    return x;
}

double maxDifference (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}
} // namespace

TEST (Fft, OrdersOutsideTheRangeAreRefusedAndChangeNothing)
{
    Fft fft;
    ASSERT_TRUE (fft.setOrder (4));
    for (int order : { 0, -1, 23, 40 })
    {
        EXPECT_FALSE (fft.setOrder (order)) << order;
        EXPECT_EQ (fft.getOrder(), 4);
        EXPECT_EQ (fft.getSize(), 16);
    }
    // An impulse transformed after the refused calls shows that the order 4 setup still works, not
    // only that the getters report it.
    std::vector<Complex> data (16);
    data[0] = 1.0;
    fft.perform (data.data(), false);
    for (const auto& v : data)
        EXPECT_EQ (v, Complex (1.0, 0.0));

    EXPECT_TRUE (fft.setOrder (1));
    EXPECT_EQ (fft.getSize(), 2);
}

TEST (Fft, ImpulseAndConstantTransformExactly)
{
    for (int order : { 1, 2, 5, 12 })
    {
        Fft fft;
        ASSERT_TRUE (fft.setOrder (order));
        const auto n = (size_t) fft.getSize();

        std::vector<Complex> impulse (n);
        impulse[0] = 1.0;
        fft.perform (impulse.data(), false);
        // Exact equality is fair here: the only non-zero input sits at index 0, so it reaches each
        // bin with a factor of 1 and is added to zeros.
        for (const auto& v : impulse)
            ASSERT_EQ (v, Complex (1.0, 0.0)) << order;

        std::vector<Complex> ones (n, Complex (1.0, 0.0));
        fft.perform (ones.data(), true);
        EXPECT_NEAR (ones[0].real(), (double) n, 1.0e-12 * (double) n) << order;
        for (size_t i = 1; i < n; ++i)
            ASSERT_LT (std::abs (ones[i]), 1.0e-12 * (double) n) << order << " " << i;
    }
}

TEST (Fft, AgreesWithTheDirectTransformBothWays)
{
    for (int order : { 1, 3, 6, 9 })
    {
        Fft fft;
        ASSERT_TRUE (fft.setOrder (order));
        const auto x = randomData ((size_t) fft.getSize(), (unsigned) order);
        for (bool inverse : { false, true })
        {
            auto y = x;
            fft.perform (y.data(), inverse);
            EXPECT_LT (maxDifference (y, directDft (x, inverse)), 1.0e-10) << order << " inverse " << inverse;
        }
    }
}

TEST (Fft, RoundTripMultipliesBySize)
{
    for (int order : { 4, 10, 16 })
    {
        Fft fft;
        ASSERT_TRUE (fft.setOrder (order));
        const auto x = randomData ((size_t) fft.getSize(), 99u);
        auto y = x;
        fft.perform (y.data(), false);
        fft.perform (y.data(), true);
        for (auto& v : y)
            v /= (double) fft.getSize();
        EXPECT_LT (maxDifference (x, y), 1.0e-12) << order;
    }
}

TEST (Fft, SineLandsInItsBin)
{
    Fft fft;
    ASSERT_TRUE (fft.setOrder (8));
    const int n = fft.getSize();
    std::vector<Complex> data ((size_t) n);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = std::cos (2.0 * std::numbers::pi * 10.0 * i / n);
    fft.perform (data.data(), false);
    // Ten periods in 256 samples split the cosine between bins 10 and 246, each with half of n,
    // which is 128.
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR (std::abs (data[(size_t) k]), (k == 10 || k == n - 10) ? n / 2.0 : 0.0, 1.0e-9) << k;
}

TEST (Fft, SlicedTransformAgreesWithTheWholeOneForAnyBudget)
{
    for (int order : { 1, 2, 7, 12 })
    {
        Fft fft;
        ASSERT_TRUE (fft.setOrder (order));
        const auto x = randomData ((size_t) fft.getSize(), 5u + (unsigned) order);
        for (bool inverse : { false, true })
        {
            auto whole = x;
            fft.perform (whole.data(), inverse);
            for (int budget : { 1, 3, 64, 1000, 1 << 20 })
            {
                auto sliced = x;
                // One Slice belongs to one transform: each run starts with a new one and passes
                // the same buffer and direction until it is finished.
                Fft::Slice slice;
                long long spent = 0;
                int calls = 0;
                // The cap on calls turns a transform that makes no progress into a failure instead
                // of an endless loop.
                while (! slice.finished && calls < 1 << 22)
                {
                    const int units = fft.performSlice (sliced.data(), inverse, slice, budget);
                    ASSERT_GT (units, 0);
                    // A budget below reorderUnits may be exceeded up to that amount, so a budget
                    // of 1 is still allowed a reordering step.
                    ASSERT_LE (units, std::max (budget, Fft::reorderUnits)) << "a slice keeps to its budget";
                    spent += units;
                    ++calls;
                }
                ASSERT_TRUE (slice.finished);
                EXPECT_LE (spent, fft.sliceUnits() + calls) << order << " budget " << budget;
                // The whole transform runs radix-4 passes, the slices radix-2 stages: equal within rounding.
                EXPECT_LT (maxDifference (sliced, whole), 1.0e-13 * fft.getSize() * order) << order << " budget " << budget;
            }
        }
    }
}
