#pragma once

#include <complex>
#include <vector>

namespace vantor
{
/** Radix-2 complex FFT in double precision. Tables are built by setOrder (allocates: call at
    construction or in prepare); perform allocates nothing. Neither direction scales, so a forward
    then inverse transform multiplies by the size. One object per user; not shared between threads. */
class Fft
{
public:
    static constexpr int minOrder = 1;
    static constexpr int maxOrder = 22;

    /** Size 2^order. Returns false and changes nothing for an order outside 1..22. */
    bool setOrder (int newOrder);

    /** Transforms getSize() values in place: forward with kernel exp (-2 pi i jk / N), inverse with
        exp (+2 pi i jk / N). Does nothing before the first successful setOrder. */
    void perform (std::complex<double>* data, bool inverse) const noexcept;

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return size; }

private:
    std::vector<std::complex<double>> twiddles; // exp (-2 pi i j / N), j < N / 2
    std::vector<int> bitReverse;
    int order = 0;
    int size = 0;
};
} // namespace vantor
