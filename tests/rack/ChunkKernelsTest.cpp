// The rack's chunk kernels as the processor runs them (AVX where it has it) give bit for bit what their
// portable forms give, on every length up to two chunks and on samples that test the edges: NaN, both
// infinities, denormals, negative zero, the largest float.
#include "rack/ChunkKernels.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace vantor::test
{
namespace
{
// Fills n samples from a generator seeded by the caller, so the same n and seed give the same
// values again and a failing length can be repeated. About one sample in five comes from the table
// of special values and the rest are uniform between -1 and 1. With n = 0 the vector is empty.
std::vector<float> edgySamples (int n, unsigned seed)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // -1.0e-40f lies below the smallest normal float (about 1.2e-38), so it is a negative denormal
    // beside the positive denorm_min. The largest float is finite, but its square overflows a
    // float.
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), inf, -inf, std::numeric_limits<float>::denorm_min(),
                             -1.0e-40f, -0.0f, std::numeric_limits<float>::max(), 1.0f };
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = random() % 5 == 0 ? specials[random() % std::size (specials)] : uniform (random);
    return x;
}

// Comparing bit patterns lets a NaN equal the same NaN and tells -0.0f from 0.0f; a float == would
// do neither.
std::uint32_t bits (float x) { return std::bit_cast<std::uint32_t> (x); }
std::uint64_t bits (double x) { return std::bit_cast<std::uint64_t> (x); }

// Three inputs of one length: ordinary levels, edge values, and zeros with one negative zero among
// them.
struct Signals
{
    std::vector<float> plain, edgy, silent;
};

Signals signalsOf (int n)
{
    Signals s { edgySamples (n, 3u + (unsigned) n), edgySamples (n, 5u + (unsigned) n), std::vector<float> ((size_t) n, 0.0f) };
    // The isfinite test is needed for NaN, since NaN > 2.0f is false. Infinities and the largest
    // float go too, while denormals, -0.0f and 1.0f stay in the plain signal.
    for (auto& v : s.plain)
        if (! std::isfinite (v) || std::abs (v) > 2.0f)
            v = 0.25f;
    // An empty signal has no middle sample to write. For n = 1 the index is 0, for n = 128 it is
    // 64.
    if (n > 0)
        s.silent[(size_t) n / 2] = -0.0f;
    return s;
}
} // namespace

TEST (ChunkKernels, EveryKernelMatchesItsPortableFormBitForBit)
{
    for (const bool denormalsOff : { false, true })
    for (int n = 0; n <= 128; ++n)
    {
        // The audio thread runs them with denormals flushed: both modes must agree.
        std::optional<juce::ScopedNoDenormals> mode;
        // The optional keeps the mode on until the end of this pass of the loop; an object
        // declared inside the if would restore it at once.
        if (denormalsOff)
            mode.emplace();
        const auto s = signalsOf (n);
        for (const auto* input : { &s.plain, &s.edgy, &s.silent })
        {
            SCOPED_TRACE (testing::Message() << "length " << n << (input == &s.edgy ? ", edge samples" : ""));
            const float* x = input->data();
            EXPECT_EQ (chunk::isExactlySilent (x, n), chunk::portable::isExactlySilent (x, n));
            EXPECT_EQ (bits (chunk::peakOf (x, n)), bits (chunk::portable::peakOf (x, n)));
            EXPECT_EQ (bits (chunk::energyOf (x, n)), bits (chunk::portable::energyOf (x, n)));
            const auto both = chunk::peakAndEnergyOf (x, n), portableBoth = chunk::portable::peakAndEnergyOf (x, n);
            EXPECT_EQ (bits (both.peak), bits (portableBoth.peak));
            EXPECT_EQ (bits (both.energy), bits (portableBoth.energy));

            // The kernels that write: the samples they leave behind must match too.
            auto a = *input, b = *input;
            // Each form works in place on its own copy, so both start from the same input.
            EXPECT_EQ (bits (chunk::sanitiseAndPeak (a.data(), n)), bits (chunk::portable::sanitiseAndPeak (b.data(), n)));
            // Vector equality compares by value, so a NaN left in both copies would fail here even
            // with equal bits.
            EXPECT_EQ (a, b);
            for (const float v : a)
            {
                EXPECT_TRUE (std::isfinite (v));
            }

            // Both copies were overwritten by the kernel before, so they are filled again from the
            // input.
            a = *input, b = *input;
            const auto sanitised = chunk::sanitiseWithEnergy (a.data(), n), portableSanitised = chunk::portable::sanitiseWithEnergy (b.data(), n);
            EXPECT_EQ (bits (sanitised.peak), bits (portableSanitised.peak));
            EXPECT_EQ (bits (sanitised.energy), bits (portableSanitised.energy));
            EXPECT_EQ (a, b);

            a = *input, b = *input;
            const auto measured = chunk::measureThenSanitise (a.data(), n), portableMeasured = chunk::portable::measureThenSanitise (b.data(), n);
            EXPECT_EQ (bits (measured.peak), bits (portableMeasured.peak));
            // The energy is taken before sanitising and can be NaN. Which NaN comes out may depend
            // on the order of the operations, so the bits are compared just for energies that are
            // numbers.
            EXPECT_EQ (std::isnan (measured.energy), std::isnan (portableMeasured.energy));
            if (! std::isnan (measured.energy))
            {
                EXPECT_EQ (bits (measured.energy), bits (portableMeasured.energy));
            }
            EXPECT_EQ (bits (measured.sanitisedPeak), bits (portableMeasured.sanitisedPeak));
            EXPECT_EQ (a, b);

            // Both ends of the crossfade and one point between them. The dry signal has edge
            // values too, so bad samples can enter from either side.
            for (const float mix : { 0.0f, 0.3f, 1.0f })
            {
                const auto dry = edgySamples (n, 11u);
                a = *input, b = *input;
                EXPECT_EQ (bits (chunk::crossfadeSanitiseAndPeak (a.data(), dry.data(), mix, n)),
                           bits (chunk::portable::crossfadeSanitiseAndPeak (b.data(), dry.data(), mix, n)));
                EXPECT_EQ (a, b);
            }
        }
    }
}

// The fused kernels give what their separate passes give.
TEST (ChunkKernels, FusedPassesGiveWhatTheSeparatePassesGive)
{
    for (const int n : { 0, 3, 4, 13, 64 })
    {
        const auto x = edgySamples (n, 7u + (unsigned) n);
        auto fused = x, separate = x;
        const auto measured = chunk::measureThenSanitise (fused.data(), n);
        // The measurement must come before sanitiseAndPeak, which overwrites the samples it reads.
        const auto before = chunk::peakAndEnergyOf (separate.data(), n);
        const float sanitisedPeak = chunk::sanitiseAndPeak (separate.data(), n);
        EXPECT_EQ (bits (measured.peak), bits (before.peak)) << n;
        EXPECT_EQ (std::isnan (measured.energy), std::isnan (before.energy)) << n;
        EXPECT_EQ (bits (measured.sanitisedPeak), bits (sanitisedPeak)) << n;
        EXPECT_EQ (fused, separate) << n;

        fused = x, separate = x;
        const auto withEnergy = chunk::sanitiseWithEnergy (fused.data(), n);
        const float peak = chunk::sanitiseAndPeak (separate.data(), n);
        EXPECT_EQ (bits (withEnergy.peak), bits (peak)) << n;
        // Taken after sanitiseAndPeak has run on this copy, so it is the energy of the cleaned
        // samples that the fused kernel has to return.
        EXPECT_EQ (bits (withEnergy.energy), bits (chunk::energyOf (separate.data(), n))) << n;
        EXPECT_EQ (fused, separate) << n;
    }
}
} // namespace vantor::test
