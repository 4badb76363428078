/*
 * Designs a short FIR in the frequency domain and runs it as a direct convolution. A successful
 * prepare has to come first, since it sizes all the storage and loads a pure delay into both
 * kernel slots. buildKernel samples the correction over half the spectrum, inverts it, windows it
 * and writes it into one slot. process convolves the input history with the active slot and,
 * during a crossfade, blends in the other. Both use the slots, the slot index and the fade counter
 * as plain members, so their calls must not overlap.
 */
#include "Core/Lancet/LancetNaturalPhase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace vantor::eq
{
namespace
{
// Off-diagonal terms at or below this magnitude (-180 dB) count as no coupling between the
// channels.
constexpr double crossLimit = 1.0e-9;

} // namespace

bool NaturalPhaseStage::prepare (double sampleRate, int numChannels)
{
    // The negated comparison also refuses a NaN rate.
    if (! (sampleRate > 0.0) || numChannels < 1 || numChannels > 2)
        return false;
    // The length grows with the rate: 48 kHz gives 128 taps and a 512-point FFT, 96 kHz gives 256
    // and 1024. The product loop in dot needs a multiple of four.
    const int newLength = sampleRate <= 50000.0 ? 128 : sampleRate <= 100000.0 ? 256 : 512;
    if (! fft.setOrder (fftOrderFor (4 * newLength)))
        return false;
    rate = sampleRate;
    channelCount = numChannels;
    length = newLength;
    fftSize = 4 * newLength;
    try
    {
        for (auto& kernel : kernels)
            for (auto& path : kernel.paths)
                path.assign ((size_t) length, 0.0);
        for (auto& h : history)
            h.assign ((size_t) (2 * length), 0.0);
        for (auto& c : correction)
            c.assign ((size_t) (fftSize / 2 + 1), {});
        buffer.assign ((size_t) fftSize, {});
    }
    catch (const std::bad_alloc&)
    {
        // The sizes have already changed here while some buffers may not have, so the stage must
        // not run until a later prepare succeeds.
        return false;
    }
    crossfadeLength = std::max (1, (int) std::ceil (0.02 * sampleRate));
    crossfading = false;
    crossfadeCount = 0;
    activeSlot = 0;
    position = 0;
    setIdentity (kernels[0]);
    setIdentity (kernels[1]);
    return true;
}

void NaturalPhaseStage::setIdentity (Kernel& kernel) noexcept
{
    for (auto& path : kernel.paths)
        std::fill (path.begin(), path.end(), 0.0);
    // A pure delay of half the kernel, the stage's latency (tap j delays by j; stored reversed).
    const auto at = (size_t) (length - 1 - length / 2);
    kernel.paths[0][at] = 1.0;
    kernel.paths[3][at] = 1.0;
    kernel.cross = false;
}

void NaturalPhaseStage::clearHistory() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0);
    position = 0;
}

void NaturalPhaseStage::buildKernel (const KernelBandSource& bands, bool immediate) noexcept
{
    const int half = fftSize / 2;
    bool cross = false;
    for (int k = 0; k <= half; ++k)
    {
        const auto t = naturalCorrectionAt (bands, k * rate / fftSize, rate);
        // The linear phase delays the response by half the kernel, which moves its part before
        // time zero to taps that can be kept. With 128 taps and 512 points it turns by a quarter
        // of pi per bin.
        const auto delay = std::polar (1.0, -2.0 * std::numbers::pi * k * (length / 2) / fftSize);
        correction[0][(size_t) k] = t.ll * delay;
        correction[1][(size_t) k] = t.lr * delay;
        correction[2][(size_t) k] = t.rl * delay;
        correction[3][(size_t) k] = t.rr * delay;
        cross = cross || std::abs (t.lr) > crossLimit || std::abs (t.rl) > crossLimit;
    }

    // The idle slot is also the one a running fade blends in, so a build during a fade overwrites
    // that kernel and starts the fade again; isCrossfading lets a caller wait.
    const int slot = immediate ? activeSlot : 1 - activeSlot;
    auto& kernel = kernels[slot];
    kernel.cross = cross;
    for (int entry = 0; entry < 4; ++entry)
    {
        auto& path = kernel.paths[entry];
        // Without coupling both cross paths stay zero and skip their inverse transforms; dot skips
        // them too, by the same flag.
        if ((entry == 1 || entry == 2) && ! cross)
        {
            std::fill (path.begin(), path.end(), 0.0);
            continue;
        }
        const auto& c = correction[entry];
        // A real impulse response needs real values at DC and Nyquist and conjugate mirrored bins
        // between, so the upper half is rebuilt from the lower.
        buffer[0] = c[0].real();
        buffer[(size_t) half] = c[(size_t) half].real();
        for (int k = 1; k < half; ++k)
        {
            buffer[(size_t) k] = c[(size_t) k];
            buffer[(size_t) (fftSize - k)] = std::conj (c[(size_t) k]);
        }
        fft.perform (buffer.data(), true);
        // Only the first quarter of the FFT frame is kept, and the window tapers the cut. Tap 0
        // lands at the last index, where dot meets the newest sample.
        for (int j = 0; j < length; ++j)
            path[(size_t) (length - 1 - j)] = buffer[(size_t) j].real() / fftSize * blackman (j, length);
    }

    if (immediate)
        crossfading = false;
    else
    {
        crossfading = true;
        crossfadeCount = 0;
    }
}

void NaturalPhaseStage::dot (const Kernel& kernel, double out[2]) const noexcept
{
    // The last `length` samples run oldest to newest from position + 1 (each is stored twice).
    const double* left = history[0].data() + position + 1;
    const double* right = history[1].data() + position + 1;
    auto product = [n = length] (const double* a, const double* b) noexcept {
        // Four separate sums let the compiler use vector lanes without reordering floating-point
        // additions.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int i = 0; i < n; i += 4)
        {
            s0 += a[i] * b[i];
            s1 += a[i + 1] * b[i + 1];
            s2 += a[i + 2] * b[i + 2];
            s3 += a[i + 3] * b[i + 3];
        }
        return (s0 + s1) + (s2 + s3);
    };
    out[0] = product (kernel.paths[0].data(), left);
    // Mono still gets a defined second output, because process blends both entries during a
    // crossfade.
    out[1] = 0.0;
    if (channelCount < 2)
        return;
    out[1] = product (kernel.paths[3].data(), right);
    if (kernel.cross)
    {
        out[0] += product (kernel.paths[1].data(), right);
        out[1] += product (kernel.paths[2].data(), left);
    }
}

void NaturalPhaseStage::process (float* const* channels, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        position = (position + 1) % length;
        for (int c = 0; c < channelCount; ++c)
        {
            const double x = channels[c][i];
            // The newest sample sits at position + length, so the window position + 1 ..
            // position + length is contiguous.
            history[c][(size_t) position] = x;
            history[c][(size_t) (position + length)] = x;
        }
        double a[2];
        dot (kernels[activeSlot], a);
        if (crossfading)
        {
            double b[2];
            dot (kernels[1 - activeSlot], b);
            // Counting first makes the last weight exactly 1: at 960 samples it runs from 1/960 to
            // 960/960, so swapping the slots afterwards causes no step.
            ++crossfadeCount;
            const double x = (double) crossfadeCount / crossfadeLength;
            a[0] += x * (b[0] - a[0]);
            a[1] += x * (b[1] - a[1]);
            if (crossfadeCount >= crossfadeLength)
            {
                crossfading = false;
                activeSlot = 1 - activeSlot;
            }
        }
        for (int c = 0; c < channelCount; ++c)
        {
            // A non-finite input stays in the history for a whole kernel length; the outputs it
            // spoils are written as zero until it has left the window.
            const auto y = (float) a[c];
            channels[c][i] = std::isfinite (y) ? y : 0.0f;
        }
    }
}
} // namespace vantor::eq
