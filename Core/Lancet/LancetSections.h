#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

namespace vantor::eq
{
using Complex = std::complex<double>;

/** One filter section, held twice: an analog prototype H(s) = (B2 s^2 + B1 s + B0) / (A2 s^2 + A1 s + A0)
    with s = j f / sectionHz (the reference response), and the digital biquad the band chain runs (a0 = 1). */
struct Section
{
    double analogB0 = 1.0, analogB1 = 0.0, analogB2 = 0.0;
    double analogA0 = 1.0, analogA1 = 0.0, analogA2 = 0.0;
    double sectionHz = 1000.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** An analog section with identity digital coefficients. */
    static Section analog (double B0, double B1, double B2, double A0, double A1, double A2, double hz) noexcept;

    Complex analogAt (double hz) const noexcept;
    Complex digitalAt (double hz, double sampleRate) const noexcept;

    /** Digital coefficients from the analog ones (none acts while the analysis-only switch is set). */
    void bilinear (double sampleRate) noexcept;
    /** Bilinear, then matched poles with the zeros on the unit circle or the magnitude matched at DC,
        Nyquist and the section frequency. */
    void matchSecondOrder (double sampleRate) noexcept;
    /** Bilinear, then a least-squares fit of the squared magnitude, kept only when it is closer. */
    void fitSecondOrder (double sampleRate, bool quick) noexcept;
    /** Bilinear, then a matched pole with DC and Nyquist magnitudes; unless forced, kept only when closer. */
    void matchFirstOrder (double sampleRate, bool force) noexcept;

    bool isFirstOrder() const noexcept { return analogB2 == 0.0 && analogA2 == 0.0; }
};

inline constexpr int maxSections = 16;

/** A cascade of up to 16 sections; no sections is unity. */
struct BandFilter
{
    std::array<Section, maxSections> sections {};
    int sectionCount = 0;
    double analogGain = 1.0; // on the analog response only; the digital sections carry their own gain
    bool bilinearOnly = false;

    /** Appends a section; a full filter ignores it. Returns its slot or nullptr. */
    Section* append (const Section& section) noexcept;
};

/** Roots of a low-pass prototype normalised to 1 rad/s; a pair root stands for itself and its conjugate.
    Only the first zeroCount / poleCount entries are ever read, so the pair flags are not cleared first (a
    set is made for each redesign on the audio thread). */
struct PoleZeroSet
{
    std::array<Complex, maxSections> zeros;
    std::array<Complex, maxSections> poles;
    std::array<bool, maxSections> zeroIsPair;
    std::array<bool, maxSections> poleIsPair;
    int zeroCount = 0;
    int poleCount = 0;

    void addZero (Complex root, bool pair) noexcept;
    void addPole (Complex root, bool pair) noexcept;
};

/** Designs made only for their analog response skip every digital conversion while this is set on the
    designing thread (responses, matching, auto gain, spectral tables and kernels run beside the audio). */
bool& designAnalysisOnly() noexcept;

/** Sets the analysis-only switch for a scope and restores it after. */
class AnalysisOnlyScope
{
public:
    AnalysisOnlyScope() noexcept : previous (designAnalysisOnly()) { designAnalysisOnly() = true; }
    ~AnalysisOnlyScope() { designAnalysisOnly() = previous; }
    AnalysisOnlyScope (const AnalysisOnlyScope&) = delete;
    AnalysisOnlyScope& operator= (const AnalysisOnlyScope&) = delete;

private:
    bool previous;
};

/** Appends the prototype mapped to band-pass (or band-stop) form at quality q, normalised to
    referenceGain at the centre (band-stop: at DC). */
void sectionsFromRoots (BandFilter& filter, const PoleZeroSet& set, double q, bool bandStop, double referenceGain,
                        double sectionHz, double sampleRate, bool leastSquares, bool quick) noexcept;

/** Matched poles of a second-order analog section at w0 (radians per sample); false when not stable. */
bool matchedPoles (const Section& s, double w0, double& a1, double& a2) noexcept;

Complex analogResponseAt (const BandFilter& filter, double hz) noexcept;
std::vector<double> analogResponseDb (const BandFilter& filter, std::span<const double> frequencies);
Complex digitalResponseAt (const BandFilter& filter, double hz, double sampleRate) noexcept;

/** The character stage's polyphase half-band pair: two chains of three first-order all-pass sections. */
const std::array<double, 6>& halfbandCoefficients() noexcept;

class AllpassBranch
{
public:
    /** branch 0 runs coefficients 1, 3, 5; branch 1 runs 2, 4, 6. */
    double process (double x, int branch) noexcept;
    void reset() noexcept { *this = {}; }

private:
    std::array<double, 3> previousIn {}, previousOut {};
};

class HalfbandDecimator
{
public:
    /** One output sample from a pair of input samples (one pair of delay on the second phase). */
    double process (double evenSample, double oddSample) noexcept;
    void reset() noexcept { *this = {}; }

private:
    AllpassBranch first, second;
    double heldOdd = 0.0;
};
} // namespace vantor::eq
