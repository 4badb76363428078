#pragma once

#include "Core/Lancet/LancetConfig.h"

#include <array>
#include <complex>

namespace vantor::eq
{
/** What a phase-stage kernel is designed from: one entry per band in band order. Implemented by the
    owner of the band designs; every call is real-time safe. */
class KernelBandSource
{
public:
    virtual ~KernelBandSource() = default;
    virtual int bandCount() const noexcept = 0;
    virtual int placementOf (int band) const noexcept = 0;
    /** 0 means the band is unity (it contributes the identity). */
    virtual int sectionCount (int band) const noexcept = 0;
    /** The band's analog reference response at hz (its analog gain included). */
    virtual std::complex<double> analogResponse (int band, double hz) const noexcept = 0;
    /** |analogResponse| (a source may have a quicker way to it). */
    virtual double analogMagnitude (int band, double hz) const noexcept { return std::abs (analogResponse (band, hz)); }
    /** The band's digital chain response at hz for the given rate. */
    virtual std::complex<double> digitalResponse (int band, double hz, double sampleRate) const noexcept = 0;
};

/** 2 x 2 channel matrix: out_L = ll L + lr R, out_R = rl L + rr R. */
template <typename Value>
struct ChannelMatrix
{
    Value ll { 1 }, lr { 0 }, rl { 0 }, rr { 1 };

    ChannelMatrix operator* (const ChannelMatrix& b) const noexcept
    {
        return { ll * b.ll + lr * b.rl, ll * b.lr + lr * b.rr, rl * b.ll + rr * b.rl, rl * b.lr + rr * b.rr };
    }
};

using ComplexMatrix = ChannelMatrix<std::complex<double>>;
using RealMatrix = ChannelMatrix<double>;

/** The matrix a band of response h applies at its placement (Left, Right, Mid and Side act on one
    channel or one sum exactly), applied after `running`: band x running, so a chain built in band
    order has band 0 acting first, as the band chain runs. Works for complex responses and for real
    magnitudes. */
template <typename Value>
ChannelMatrix<Value> placementMatrix (Value h, int where, const ChannelMatrix<Value>& running) noexcept
{
    const Value one { 1 };
    ChannelMatrix<Value> band;
    switch (where)
    {
        case Placement::left: band = { h, Value { 0 }, Value { 0 }, one }; break;
        case Placement::right: band = { one, Value { 0 }, Value { 0 }, h }; break;
        case Placement::mid:
            band = { (h + one) * 0.5, (h - one) * 0.5, (h - one) * 0.5, (h + one) * 0.5 };
            break;
        case Placement::side:
            band = { (one + h) * 0.5, (one - h) * 0.5, (one - h) * 0.5, (one + h) * 0.5 };
            break;
        default: band = { h, Value { 0 }, Value { 0 }, h }; break;
    }
    return band * running;
}

/** Natural-phase correction at one frequency: the bands' analog response times the inverse of their
    digital chain (both built in band order, band 0 acting first), tamed for the kernel: near-singular
    chains get a determinant floor, non-finite entries fall back to the identity, and no entry exceeds
    +30 dB. */
ComplexMatrix naturalCorrectionAt (const KernelBandSource& bands, double hz, double sampleRate) noexcept;

/** Magnitude-only channel matrix of the bands' analog responses at hz (the linear-phase target). */
RealMatrix linearMagnitudeAt (const KernelBandSource& bands, double hz) noexcept;

/** Blackman window over `length` taps at tap i. */
double blackman (int i, int length) noexcept;
} // namespace vantor::eq
