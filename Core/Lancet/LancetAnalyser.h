#pragma once

// The equaliser's analyser: the audio thread appends stereo frames of three taps (input, output, key)
// to rings; the message thread measures spectra from them on logarithmic grids, holds the displayed
// spectra with their fall-back ballistics and sums long-term power for curve matching.
//
// Threads: push runs on the audio thread and never allocates or locks; every other call runs on the
// message thread (prepare while the audio side is not running). Frames cross as relaxed atomic words;
// each ring's frame counter is stored with release after its frames and loaded with acquire before a
// read, so a reader sees at least the frames the counter covers. Frames the writer is rewriting while
// they are read are well-defined values, only possibly newer than the reader expected.

#include "Shared/Fft.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantor::eq
{
/** The three analysed signals: the module input, the module output and the side-chain key. */
enum class Tap : int { pre = 0, post = 1, external = 2 };
inline constexpr int tapCount = 3;

/** n frequencies from lowHz to highHz, evenly spaced in log frequency (n >= 2; n == 1 gives lowHz). */
std::vector<double> logGrid (double lowHz, double highHz, int n);

/** The 241-point display grid (1/24 octave from 20 Hz to 20 kHz), built once. */
const std::vector<double>& displayGrid();

/** The 121-point match grid (1/12 octave from 20 Hz to 20 kHz). */
std::vector<double> matchGrid();

inline constexpr int displayGridSize = 241;
inline constexpr int matchGridSize = 121;

class Analyser
{
public:
    /** What the displayed spectrum of a tap should look like. */
    struct DisplayOptions
    {
        int resolution = 2;          // 0..3: FFT of rateFactor x 2048 << resolution frames
        int speed = 2;               // 0..4: fall time 3, 1.5, 0.75, 0.35, 0.15 s
        double tiltDbPerOctave = 4.5; // added per octave above 1 kHz (subtracted below)
        bool freeze = false;         // show the held spectrum without measuring
    };

    Analyser() = default;
    Analyser (const Analyser&) = delete;
    Analyser& operator= (const Analyser&) = delete;

    /** Sizes the rings for the rate (zeroed) and forgets every display and learned sum. Allocates. */
    void prepare (double sampleRate);

    bool isPrepared() const noexcept { return capacity > 0; }
    double getSampleRate() const noexcept { return rate; }
    int getCapacity() const noexcept { return capacity; }

    /** Appends numFrames frames to a tap: left from channels[0], right from channels[1] (or channels[0]
        again with one channel). Without usable channels, the key tap forgets what it held until now.
        Audio thread: no allocation, no lock. */
    void push (Tap tap, const float* const* channels, int numChannels, int numFrames) noexcept;

    /** Frames ever appended to a tap. */
    int64_t framesWritten (Tap tap) const noexcept;

    /** Whether a tap holds audio worth measuring (the key tap: since it last went silent). */
    bool hasAudio (Tap tap) const noexcept;

    /** The instantaneous spectrum of a tap in dB on a grid (out has the grid's size): the louder channel
        per bin, calibrated so that a full-scale sine reads 0 dB, condensed by peak and band power over
        +-1/24 octave around each grid frequency. Frames not yet written count as silence. */
    void measure (Tap tap, int resolution, std::span<const double> grid, std::span<double> out);

    /** The displayed spectrum of a tap after dtSeconds: instant rise, exponential fall, then the tilt
        pivoting at 1 kHz. False (out untouched) when unprepared, sizes differ, or the key tap has no
        audio since it last went silent. */
    bool display (Tap tap, const DisplayOptions& options, std::span<const double> grid, std::span<double> out,
                  double dtSeconds);

    /** Adds the current spectrum of every tap that has audio to its running power sums on the grid. */
    void learn (std::span<const double> grid, int resolution);

    /** The mean learned power of a tap in dB (out has the learned grid's size); false when nothing was
        learned on it or the sizes differ. */
    bool learned (Tap tap, std::span<double> out) const;

    /** Spectra summed so far on a tap. */
    int learnCount (Tap tap) const noexcept;

    void clearLearning();

private:
    struct Ring
    {
        std::unique_ptr<std::atomic<uint64_t>[]> frames; // left and right float bits packed in one word
        std::atomic<int64_t> written { 0 };
    };

    void setUpFft (int order);

    std::array<Ring, tapCount> taps;
    std::atomic<int64_t> externalMark { 0 };
    int64_t seenExternalMark = 0;

    std::array<std::vector<double>, tapCount> held;
    std::array<std::vector<double>, tapCount> learnSums;
    std::array<int, tapCount> learnCounts {};

    double rate = 0.0;
    int rateFactor = 1;
    int capacity = 0;

    Fft fft;
    std::vector<std::complex<double>> spectrum;
    std::vector<double> power;
    std::vector<double> window;
    double windowSum = 0.0;
    std::vector<double> scratch;
};
} // namespace vantor::eq
