// Writes Core/Duosum/DuosumData.cpp, the two-bus module's constant data, to standard output (and the fit
// errors to standard error). From the repository root, after a build:
//     build/tools/duosum/vantor_generate_duosum_data > Core/Duosum/DuosumData.cpp
// (DUOSUM_FIT_DEBUG=1 also prints, per fit, the frequencies where its error grows.) A test checks that
// the committed table is exactly what this writes.
//
// The modal records are least-squares fits: each configuration's target response (a short cascade of
// shelves and bells that states its voicing, below) is matched by a direct gain and a fixed set of damped
// modal poles spread over the audio band, solving for the residues. A few rows were measured on the
// module and are held exactly (PINNED below): the fit then solves only for what is left free. The
// model weights, the two output curves and the 3D taps follow the rules written beside them.
#include "Core/Duosum/DuosumData.h"

#include <array>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace vantor::twobus::data;
using Complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

//==============================================================================
// Measured rows, held exactly.

struct Pinned
{
    int rate;          // index into referenceRates
    int configuration; // 0..22
    int record;        // 0 input, 1 squared term, 2 cubed term
    double directGain;
    int sections;
    bool firstSectionPinned;
    ModalSection first;
};

const Pinned pinnedRows[] = {
    { 0, 0, 0, 0.7344487905502319, 14, true, { 0.9977280970047091, 0.00045061248188490446, -0.003280006284506133, -0.007037783928407083 } },
    { 1, 1, 0, 1.0575981140136719, 13, false, {} },
    { 0, 0, 1, 0.0010571456249842553, 20, false, {} },
};

const Pinned* pinnedFor (int rate, int configuration, int record)
{
    for (const auto& row : pinnedRows)
        if (row.rate == rate && row.configuration == configuration && row.record == record)
            return &row;
    return nullptr;
}

// The 3D path's filter: taps 1..32 measured, 0, 33 and 65 zero, 34..64 the negatives of 32 down to 2.
const double threeDRising[32] = {
    2.1411789101714e-05, 8.82308584252602e-05, 0.00020439712950570929, 0.0003739542897579769, 0.0006010795486729164,
    0.0008901253355716967, 0.0012456744377194792, 0.0016726136836036156, 0.0021762305767411222, 0.0027623399143881762,
    0.003437449272935418, 0.004208976718191843, 0.005085539427830362, 0.006077338805532288, 0.007196672640166951,
    0.008458646501144945, 0.009882154003129825, 0.01149125355357753, 0.013317159577604487, 0.015401176775129847,
    0.017799154939400007, 0.020588430674970182, 0.023879125595100546, 0.02783326503634777, 0.03269896596278086,
    0.038875535183036894, 0.04704803590626704, 0.05849634084833005, 0.07591579199959021, 0.10611350667961982,
    0.17266023040337325, 0.4500000218278718,
};

//==============================================================================
// Target responses: cascades of second-order sections evaluated on the unit circle.

struct Biquad
{
    double b0, b1, b2, a1, a2;
    Complex at (Complex zInverse) const
    {
        return (b0 + zInverse * (b1 + zInverse * b2)) / (1.0 + zInverse * (a1 + zInverse * a2));
    }
};

Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

Biquad bell (double rate, double frequency, double q, double gainDb)
{
    const double a = std::pow (10.0, gainDb / 40.0), w = 2.0 * pi * frequency / rate, alpha = std::sin (w) / (2.0 * q);
    return normalised (1.0 + alpha * a, -2.0 * std::cos (w), 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * std::cos (w), 1.0 - alpha / a);
}

Biquad shelf (double rate, double frequency, double gainDb, bool high)
{
    const double a = std::pow (10.0, gainDb / 40.0), w = 2.0 * pi * frequency / rate, c = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0), root = 2.0 * std::sqrt (a) * alpha;
    if (high)
        return normalised (a * ((a + 1) + (a - 1) * c + root), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - root),
                           (a + 1) - (a - 1) * c + root, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - root);
    return normalised (a * ((a + 1) - (a - 1) * c + root), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - root),
                       (a + 1) + (a - 1) * c + root, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - root);
}

Biquad pass (double rate, double frequency, double q, bool high)
{
    const double w = 2.0 * pi * frequency / rate, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    if (high)
        return normalised ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    return normalised ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

struct Target
{
    double gain = 1.0;
    std::vector<Biquad> stages;
    Complex at (double w) const
    {
        const Complex zInverse = std::polar (1.0, -w);
        Complex h = gain;
        for (const auto& stage : stages)
            h *= stage.at (zInverse);
        return h;
    }
};

bool isVoicingA (int configuration) { return configuration >= 12; }
int stepOf (int configuration) { return configuration == 0 ? 0 : (configuration - 1) % 11; }

/** The linear voicing: the tape's head bump, low dip and top roll-off; "B" a low lift and a soft air
    shelf that deepen with the step; "A" a presence bell and a leaner low end. */
Target inputTarget (int configuration, double rate)
{
    Target t;
    const double k = stepOf (configuration);
    if (configuration == 0)
        t.stages = { bell (rate, 70.0, 1.0, 1.5), bell (rate, 150.0, 1.2, -0.6), pass (rate, 19000.0, 0.7071, false) };
    else if (! isVoicingA (configuration))
        t.stages = { shelf (rate, 9000.0, 0.5 + 0.08 * k, true), bell (rate, 90.0, 0.8, 0.1 * k), bell (rate, 500.0, 0.9, -0.05 * k) };
    else
        t.stages = { bell (rate, 2500.0, 0.7, 0.3 + 0.12 * k), shelf (rate, 12000.0, 0.05 * k, true), shelf (rate, 60.0, -0.05 * k, false) };
    return t;
}

/** The harmonic terms carry no DC and fall off towards the top; "A" leans on the even term, "B" on the odd. */
Target termTarget (int configuration, int record, double rate)
{
    const double k = stepOf (configuration);
    Target t;
    if (record == 1)
    {
        t.gain = configuration == 0 ? 0.0065 : isVoicingA (configuration) ? 0.01 + 0.006 * k : 0.004 + 0.0025 * k;
        t.stages = { pass (rate, 25.0, 0.7, true), pass (rate, 8000.0, 0.7071, false) };
    }
    else
    {
        t.gain = configuration == 0 ? -0.02 : isVoicingA (configuration) ? -(0.012 + 0.006 * k) : -(0.03 + 0.012 * k);
        t.stages = { pass (rate, 15.0, 0.7, true), pass (rate, 10000.0, 0.7071, false) };
    }
    return t;
}

int sectionCountOf (int record) { return record == 0 ? 13 : record == 1 ? 20 : 18; }

//==============================================================================
// Fit: direct gain and residues for fixed poles, weighted least squares on a log grid plus DC.

/** Damped poles (damping 0.45) at log-spaced frequencies over the audio band of the rate. */
std::vector<Complex> polesFor (int count, double rate)
{
    std::vector<Complex> poles;
    const double low = 12.0, high = std::min (21000.0, 0.46 * rate), damping = 0.45;
    for (int i = 0; i < count; ++i)
    {
        const double f = count > 1 ? low * std::pow (high / low, (double) i / (count - 1)) : low;
        const double w = 2.0 * pi * f / rate;
        poles.push_back (std::exp (Complex (-damping * w, w * std::sqrt (1.0 - damping * damping))));
    }
    return poles;
}

/** Solves the square system in place (Gaussian elimination, partial pivoting). */
std::vector<double> solve (std::vector<std::vector<long double>> a, std::vector<long double> b)
{
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c)
    {
        size_t best = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs (a[r][c]) > std::fabs (a[best][c]))
                best = r;
        std::swap (a[c], a[best]);
        std::swap (b[c], b[best]);
        for (size_t r = c + 1; r < n; ++r)
        {
            const long double f = a[r][c] / a[c][c];
            for (size_t k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x (n);
    for (size_t r = n; r-- > 0;)
    {
        long double s = b[r];
        for (size_t k = r + 1; k < n; ++k)
            s -= a[r][k] * x[k];
        x[r] = (double) (s / a[r][r]);
    }
    return x;
}

Complex sectionResponse (const ModalSection& s, Complex z)
{
    const Complex p (s.poleRe, s.poleIm), r (s.residueRe, s.residueIm);
    if (s.poleIm == 0.0)
        return r.real() / (z - p);
    return r / (z - p) + std::conj (r) / (z - std::conj (p));
}

Complex recordResponse (const ModalRecord& record, double w)
{
    const Complex z = std::polar (1.0, w);
    Complex h = record.directGain;
    for (int i = 0; i < (int) record.sectionCount; ++i)
        h += sectionResponse (record.sections[i], z);
    return h;
}

ModalRecord fit (const Target& target, int rateIndex, int configuration, int record, double& worstDb)
{
    const double rate = referenceRates[rateIndex];
    const Pinned* pin = pinnedFor (rateIndex, configuration, record);
    const int count = pin != nullptr ? pin->sections : sectionCountOf (record);
    const int fixedSections = pin != nullptr && pin->firstSectionPinned ? 1 : 0;
    const bool gainFree = pin == nullptr;

    ModalRecord out {};
    out.sectionCount = count;
    if (fixedSections == 1)
        out.sections[0] = pin->first;
    const auto poles = polesFor (count - fixedSections, rate);
    for (size_t i = 0; i < poles.size(); ++i)
        out.sections[(size_t) fixedSections + i] = { poles[i].real(), poles[i].imag(), 0.0, 0.0 };
    out.directGain = gainFree ? 0.0 : pin->directGain;

    // Grid: 400 log-spaced points from 10 Hz to 0.47 of the rate, weighted by the inverse target level
    // (a relative fit), and DC held hard.
    std::vector<double> grid { 0.0 };
    for (int i = 0; i < 400; ++i)
        grid.push_back (2.0 * pi * 10.0 * std::pow (0.47 * rate / 10.0, i / 399.0) / rate);

    const int unknowns = (gainFree ? 1 : 0) + 2 * (int) poles.size();
    std::vector<std::vector<long double>> normal ((size_t) unknowns, std::vector<long double> ((size_t) unknowns, 0.0L));
    std::vector<long double> right ((size_t) unknowns, 0.0L);
    const double scale = std::abs (target.at (2.0 * pi * 1000.0 / rate));
    for (const double w : grid)
    {
        const Complex z = std::polar (1.0, w);
        Complex wanted = target.at (w) - out.directGain;
        for (int i = 0; i < fixedSections; ++i)
            wanted -= sectionResponse (out.sections[i], z);
        std::vector<Complex> columns;
        if (gainFree)
            columns.push_back (1.0);
        for (const auto& p : poles)
        {
            const Complex a = 1.0 / (z - p), b = 1.0 / (z - std::conj (p));
            columns.push_back (a + b);
            columns.push_back (Complex (0.0, 1.0) * (a - b));
        }
        const double weight = w == 0.0 ? 1.0e4 : 1.0 / std::max (std::abs (target.at (w)), 0.05 * scale);
        for (int part = 0; part < 2; ++part)
        {
            auto pick = [part] (Complex c) { return part == 0 ? c.real() : c.imag(); };
            for (int r = 0; r < unknowns; ++r)
            {
                const long double ar = weight * pick (columns[(size_t) r]);
                for (int c = 0; c < unknowns; ++c)
                    normal[(size_t) r][(size_t) c] += ar * weight * pick (columns[(size_t) c]);
                right[(size_t) r] += ar * weight * pick (wanted);
            }
        }
    }
    // Columns scaled to unit norm first, so the small ridge that keeps neighbouring poles from trading
    // huge residues weighs every unknown alike.
    std::vector<long double> norms ((size_t) unknowns);
    for (int i = 0; i < unknowns; ++i)
        norms[(size_t) i] = std::sqrt (normal[(size_t) i][(size_t) i]);
    for (int r = 0; r < unknowns; ++r)
    {
        for (int c = 0; c < unknowns; ++c)
            normal[(size_t) r][(size_t) c] /= norms[(size_t) r] * norms[(size_t) c];
        right[(size_t) r] /= norms[(size_t) r];
        normal[(size_t) r][(size_t) r] += 1.0e-13L;
    }
    auto x = solve (normal, right);
    for (int i = 0; i < unknowns; ++i)
        x[(size_t) i] = (double) (x[(size_t) i] / norms[(size_t) i]);

    size_t next = 0;
    if (gainFree)
        out.directGain = x[next++];
    for (size_t i = 0; i < poles.size(); ++i)
    {
        out.sections[(size_t) fixedSections + i].residueRe = x[next++];
        out.sections[(size_t) fixedSections + i].residueIm = x[next++];
    }

    worstDb = 0.0;
    for (const double w : grid)
    {
        if (w < 2.0 * pi * 20.0 / rate || w > 2.0 * pi * 16000.0 / rate)
            continue;
        const double error = std::abs (recordResponse (out, w) - target.at (w)) / std::max (std::abs (target.at (w)), 0.05 * scale);
        if (20.0 * std::log10 (1.0 + error) > worstDb && std::getenv ("DUOSUM_FIT_DEBUG") != nullptr)
            std::fprintf (stderr, "  %.1f Hz: %.3f dB\n", w * rate / (2.0 * pi), 20.0 * std::log10 (1.0 + error));
        worstDb = std::max (worstDb, 20.0 * std::log10 (1.0 + error));
    }
    return out;
}

//==============================================================================
// Model weights: rules per voicing and step.

TermWeights termWeights (int configuration, bool hot)
{
    const double k = stepOf (configuration) / 10.0;
    TermWeights t {};
    // The memory terms move part of each term's weight onto its smoothed copies, so the harmonics of
    // low notes outweigh those of high ones; the total weight at DC stays 1.
    const double squareShare = configuration == 0 ? 0.2 : isVoicingA (configuration) ? 0.15 + 0.25 * k : 0.1 + 0.1 * k;
    const double cubeShare = configuration == 0 ? 0.3 : isVoicingA (configuration) ? 0.1 + 0.1 * k : 0.2 + 0.3 * k;
    const int squareAt = isVoicingA (configuration) ? 2 : 1, cubeAt = isVoicingA (configuration) ? 3 : 2;
    t.square = 1.0 - squareShare;
    t.squareMemory[squareAt] = 0.6 * squareShare;
    t.squareMemory[squareAt + 1] = 0.4 * squareShare;
    t.cube = 1.0 - cubeShare;
    t.cubeMemory[cubeAt] = 0.7 * cubeShare;
    t.cubeMemory[cubeAt + 1] = 0.3 * cubeShare;
    t.clampExcess[0] = -0.25;
    t.clampExcess[1] = 0.0;
    t.clampExcess[2] = 0.5;
    if (hot)
    {
        // Driven hard the odd term grows and leans on the low smoothers.
        t.cube *= 1.6;
        t.cubeMemory[0] += 0.1;
        t.square *= 1.2;
    }
    return t;
}

ModelWeights weightsFor (int configuration, int rateIndex)
{
    const double k = stepOf (configuration) / 10.0;
    const double rate = referenceRates[rateIndex];
    ModelWeights m {};
    m.normal = termWeights (configuration, false);
    m.hot = termWeights (configuration, true);
    m.envelopeGain = configuration == 0 ? 2.0 : 2.5 + 2.0 * k;
    m.hotPolynomial[0] = -0.01;  // W
    m.hotPolynomial[1] = -0.004; // W^3
    m.hotPolynomial[2 + 2] = -0.005; // the 300 Hz smoother
    // "A" from step 3 on: a short ring of the smoothed terms adds a touch of upper-mid grit. The weights
    // of the even term sum to 0 (no DC); both scale with the rate so the ring's slope stays the same.
    m.ringMemory = isVoicingA (configuration) && stepOf (configuration) >= 3;
    if (m.ringMemory)
    {
        const double perRate = rate / 44100.0, amount = 0.002 * k;
        const double evenShape[ringDepth] = { 1.0, -0.5, -0.25, -0.125, -0.0625, -0.0625 };
        const double oddShape[ringDepth] = { 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.03125 };
        for (int j = 0; j < ringDepth; ++j)
        {
            m.ringWeights[0][j] = amount * perRate * evenShape[j];
            m.ringWeights[1][j] = -amount * oddShape[j];
        }
    }
    // "B" from step 5 on softens its top when driven.
    m.settle = ! isVoicingA (configuration) && configuration != 0 && stepOf (configuration) >= 5 ? 0.05 * (stepOf (configuration) - 4) / 6.0 : 0.0;
    return m;
}

//==============================================================================
// Output curves: identity to 0.45, then 1 - (1 - u)^n from slope 1 to slope 0 at 1.5, where it reaches
// the ceiling and stays.

CurveTable curve (double ceiling)
{
    CurveTable table {};
    const double knee = 0.45, end = 1.5, n = (end - knee) / (ceiling - knee);
    for (int i = 0; i < curvePoints; ++i)
    {
        const double m = end * i / (curvePoints - 1);
        if (m <= knee)
        {
            table.value[i] = m;
            table.slope[i] = 1.0;
            continue;
        }
        const double u = (m - knee) / (end - knee);
        table.value[i] = i == curvePoints - 1 ? ceiling : knee + (ceiling - knee) * (1.0 - std::pow (1.0 - u, n));
        table.slope[i] = (ceiling - knee) * n * std::pow (1.0 - u, n - 1.0) / (end - knee);
    }
    return table;
}

//==============================================================================
// Printing: the shortest text that reads back as the same double.

std::string number (double v)
{
    if (v == 0.0)
        return "0.0";
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), v);
    std::string s (text, result.ptr);
    if (s.find_first_of (".e") == std::string::npos)
        s += ".0";
    return s;
}

void printRecord (const ModalRecord& r, const char* indent)
{
    std::printf ("%s{ %s, %lld, {", indent, number (r.directGain).c_str(), (long long) r.sectionCount);
    for (int i = 0; i < (int) r.sectionCount; ++i)
        std::printf ("%s\n%s    { %s, %s, %s, %s }", i == 0 ? "" : ",", indent, number (r.sections[i].poleRe).c_str(),
                     number (r.sections[i].poleIm).c_str(), number (r.sections[i].residueRe).c_str(), number (r.sections[i].residueIm).c_str());
    std::printf (" } }");
}

void printList (const double* values, int count)
{
    std::printf ("{ ");
    for (int i = 0; i < count; ++i)
        std::printf ("%s%s", i == 0 ? "" : ", ", number (values[i]).c_str());
    std::printf (" }");
}

void printTerms (const TermWeights& t)
{
    std::printf ("{ %s, ", number (t.square).c_str());
    printList (t.squareMemory, smootherCount);
    std::printf (", %s, ", number (t.cube).c_str());
    printList (t.cubeMemory, smootherCount);
    std::printf (", ");
    printList (t.clampExcess, 3);
    std::printf (" }");
}

void printCurve (const char* name, const CurveTable& table)
{
    std::printf ("const CurveTable %s = {\n    ", name);
    printList (table.value, curvePoints);
    std::printf (",\n    ");
    printList (table.slope, curvePoints);
    std::printf ("\n};\n\n");
}
} // namespace

int main()
{
    std::vector<ModalRecord> inputs, terms;
    std::vector<ModelWeights> weights;
    for (int r = 0; r < referenceRateCount; ++r)
        for (int d = 0; d < configurationCount; ++d)
        {
            double worst[3] {};
            inputs.push_back (fit (inputTarget (d, referenceRates[r]), r, d, 0, worst[0]));
            for (int term = 1; term <= 2; ++term)
                terms.push_back (fit (termTarget (d, term, referenceRates[r]), r, d, term, worst[term]));
            weights.push_back (weightsFor (d, r));
            std::fprintf (stderr, "rate %6.0f configuration %2d: worst fit error %.3f / %.3f / %.3f dB (20 Hz .. 16 kHz)\n",
                          referenceRates[r], d, worst[0], worst[1], worst[2]);
        }

    std::printf ("// Written by tools/duosum/GenerateDuosumData.cpp: edit the generator and run it again, never this file.\n");
    std::printf ("#include \"Core/Duosum/DuosumData.h\"\n\nnamespace vantor::twobus::data\n{\n");
    std::printf ("const ModalRecord inputRecords[referenceRateCount * configurationCount] = {\n");
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        std::printf ("    // %.0f Hz, configuration %zu\n", referenceRates[i / configurationCount], i % configurationCount);
        printRecord (inputs[i], "    ");
        std::printf (",\n");
    }
    std::printf ("};\n\nconst ModalRecord termRecords[referenceRateCount * configurationCount][2] = {\n");
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        std::printf ("    // %.0f Hz, configuration %zu: squared, cubed\n    {\n", referenceRates[i / configurationCount], i % configurationCount);
        printRecord (terms[2 * i], "        ");
        std::printf (",\n");
        printRecord (terms[2 * i + 1], "        ");
        std::printf ("\n    },\n");
    }
    std::printf ("};\n\nconst ModelWeights modelWeights[referenceRateCount * configurationCount] = {\n");
    for (const auto& m : weights)
    {
        std::printf ("    { ");
        printTerms (m.normal);
        std::printf (",\n      ");
        printTerms (m.hot);
        std::printf (",\n      %s, ", number (m.envelopeGain).c_str());
        printList (m.hotPolynomial, 8);
        std::printf (", %s, { ", m.ringMemory ? "true" : "false");
        printList (m.ringWeights[0], ringDepth);
        std::printf (", ");
        printList (m.ringWeights[1], ringDepth);
        std::printf (" }, %s },\n", number (m.settle).c_str());
    }
    std::printf ("};\n\n");
    printCurve ("tapeCurve", curve (0.9885531663894652));
    printCurve ("textureCurve", curve (0.9660509824752808));

    double taps[threeDTapCount] {};
    for (int k = 1; k <= 32; ++k)
        taps[k] = threeDRising[k - 1];
    for (int k = 34; k <= 64; ++k)
        taps[k] = -taps[66 - k];
    std::printf ("const double threeDTaps[threeDTapCount] = ");
    printList (taps, threeDTapCount);
    std::printf (";\n} // namespace vantor::twobus::data\n");
    return 0;
}
