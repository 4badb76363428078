#include "Shared/Fft.h"

#include <cmath>
#include <new>
#include <numbers>
#include <utility>

namespace vantor
{
bool Fft::setOrder (int newOrder)
{
    if (newOrder < minOrder || newOrder > maxOrder)
        return false;

    const int newSize = 1 << newOrder;
    std::vector<std::complex<double>> newTwiddles;
    std::vector<int> newBitReverse;
    try
    {
        newTwiddles.resize ((size_t) newSize / 2);
        newBitReverse.resize ((size_t) newSize);
    }
    catch (const std::bad_alloc&)
    {
        return false; // the previous size stays usable
    }

    for (int j = 0; j < newSize / 2; ++j)
    {
        const double angle = -2.0 * std::numbers::pi * j / newSize;
        newTwiddles[(size_t) j] = { std::cos (angle), std::sin (angle) };
    }
    for (int j = 0; j < newSize; ++j)
    {
        int reversed = 0;
        for (int bit = 0; bit < newOrder; ++bit)
            reversed |= ((j >> bit) & 1) << (newOrder - 1 - bit);
        newBitReverse[(size_t) j] = reversed;
    }

    twiddles = std::move (newTwiddles);
    bitReverse = std::move (newBitReverse);
    order = newOrder;
    size = newSize;
    return true;
}

void Fft::perform (std::complex<double>* data, bool inverse) const noexcept
{
    if (data == nullptr || size == 0)
        return;

    for (int i = 0; i < size; ++i)
    {
        const int j = bitReverse[(size_t) i];
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (int len = 2; len <= size; len <<= 1)
    {
        const int half = len / 2;
        const int stride = size / len;
        for (int start = 0; start < size; start += len)
        {
            for (int k = 0; k < half; ++k)
            {
                const auto& w = twiddles[(size_t) (k * stride)];
                const double wr = w.real();
                const double wi = inverse ? -w.imag() : w.imag();
                auto& lower = data[start + k];
                auto& upper = data[start + k + half];
                // Plain complex product: operator* would call the library's inf/NaN-aware routine.
                const std::complex<double> t { wr * upper.real() - wi * upper.imag(),
                                               wr * upper.imag() + wi * upper.real() };
                upper = lower - t;
                lower = lower + t;
            }
        }
    }
}
} // namespace vantor
