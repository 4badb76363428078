#include "Core/Ferrox/FerroxTables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace vantor::tape
{
// Chosen once at start-up rather than through an indirect function, whose resolver would run before a
// sanitizer's runtime is ready.
const bool hostHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

void TransferCurve::evaluate (const CurvePoints& x, CurvePoints& y) const noexcept
{
    if (hostHasAvx2)
        evaluateEightWide (*this, x.data(), y.data());
    else
        evaluateEightNarrow (*this, x.data(), y.data());
}

void TransferCurve::evaluatePair (const TransferCurve& other, const std::array<Quad, 8>& x, std::array<Quad, 8>& y) const noexcept
{
    if (hostHasAvx2)
        evaluatePairWide (*this, other, x.data(), y.data());
    else
        evaluatePairNarrow (*this, other, x.data(), y.data());
}

void TransferCurve::build (double p0, double p1, double p2, double p3)
{
    const double knee = std::max (1.0e-4, p1);
    for (int i = 0; i < segments; ++i)
    {
        const double x = i / (double) (segments - i);
        const double d = x / (x + knee);
        const double u = (1.0 + p0 * d) * x;
        const double f = std::pow (u / p2, p3);
        const double g = std::pow (1.0 + f, -1.0 / p3);
        auto& e = entries[(size_t) i];
        e.value = g * u;
        // d value / d index: the curve's slope in x times dx/di = (x + 1)^2 / 512.
        e.slope = (1.0 + p0 * d * (2.0 - d)) * g / (1.0 + f) * (x + 1.0) * (x + 1.0) / segments;
    }
    entries[segments] = { p2, 0.0, 0.0, 0.0 };
    fitSegments();
}

void TransferCurve::buildLessReference (const TransferCurve& tape, const TransferCurve& reference, double levelRatio)
{
    for (int i = 0; i < segments; ++i)
    {
        const double x = i / (double) (segments - i);
        const double y = x / levelRatio;
        auto& e = entries[(size_t) i];
        e.value = tape.entries[(size_t) i].value - levelRatio * reference.evaluate (y);
        // The reference's slope in its own index coordinate carried to this one, db'/db = (x + 1)^2 / (y + 1)^2 / r,
        // times the ratio r it is scaled by.
        e.slope = tape.entries[(size_t) i].slope - reference.indexSlope (y) * (x + 1.0) * (x + 1.0) / ((y + 1.0) * (y + 1.0));
    }
    entries[segments] = { tape.entries[segments].value - levelRatio * reference.entries[segments].value, 0.0, 0.0, 0.0 };
    fitSegments();
}

void TransferCurve::fitSegments() noexcept
{
    for (int i = 0; i < segments; ++i)
    {
        auto& e = entries[(size_t) i];
        const auto& next = entries[(size_t) i + 1];
        const double rise = next.value - e.value;
        e.c2 = 3.0 * rise - 2.0 * e.slope - next.slope;
        e.c3 = e.slope + next.slope - 2.0 * rise;
    }
}

const CurveTables& curveTables()
{
    // Half a megabyte: kept off every stack and built once for all instances.
    static const std::unique_ptr<const CurveTables> tables = [] {
        auto t = std::make_unique<CurveTables>();
        for (size_t i = 0; i < t->tape.size(); ++i)
        {
            const auto& row = tapeStandardTable[i];
            t->tape[i].build (row[curveP0], row[curveP1], row[curveP2], row[curveP3]);
        }
        for (size_t i = 0; i < t->bias.size(); ++i)
        {
            const auto& row = biasTable[i];
            t->bias[i].build (row.p0, row.p1, row.p2, row.p3);
        }
        for (size_t i = 0; i < t->tape.size(); ++i)
            t->tapeLessReference[i].buildLessReference (t->tape[i], t->bias[referenceBiasRow], levelRatioOf (tapeStandardTable[i]));
        return std::unique_ptr<const CurveTables> (std::move (t));
    }();
    return *tables;
}
} // namespace vantor::tape
