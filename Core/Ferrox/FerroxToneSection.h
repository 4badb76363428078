#pragma once

#include "Core/Ferrox/FerroxShelf.h"
#include "Core/Ferrox/FerroxStereo.h"
#include "Core/Ferrox/FerroxTables.h"

#include <array>
#include <span>

namespace vantor::tape
{
/** An alignment knob as equalisation: the two table rows around its position each run as a pair of shelves,
    and the output moves between them by the knob's fraction. At its nominal position a section is off. */
struct ToneSection
{
    /** The two shelves of one table row, both channels in each. */
    struct RowShelves
    {
        OnePoleShelfOf<Stereo> first, second;

        Stereo process (Stereo x) noexcept { return second.process (first.process (x)); }
    };

    bool active = false;
    double fraction = 0.0;
    RowShelves lower, upper;

    /** Designs the section for a knob position from a table; the shelves keep their states. */
    void fit (std::span<const ToneRow> rows, double knob, double nominal, double rate, bool lowShelf, double frequencyScale) noexcept;

    Stereo process (Stereo x) noexcept
    {
        if (! active)
            return x;
        const Stereo low = lower.process (x);
        const Stereo high = upper.process (x);
        return low + (high - low) * fraction;
    }

    void reset() noexcept
    {
        for (auto* row : { &lower, &upper })
        {
            row->first.reset();
            row->second.reset();
        }
    }

    /** The four shelves' states, for the tape model's rest (an inactive section holds them). */
    std::array<OnePoleShelfOf<Stereo>*, 4> shelves() noexcept { return { &lower.first, &lower.second, &upper.first, &upper.second }; }
    std::array<const OnePoleShelfOf<Stereo>*, 4> shelves() const noexcept { return { &lower.first, &lower.second, &upper.first, &upper.second }; }
};

/** The segment of a row position list that a value falls in: the last row whose position it reaches, at
    most the next to last; the fraction through it clamped to 0..1. */
struct Segment
{
    int index;
    double fraction;
};

template <typename PositionOf>
Segment segmentOf (int rowCount, double value, PositionOf positionOf) noexcept
{
    int k = 0;
    while (k < rowCount - 2 && value >= positionOf (k + 1))
        ++k;
    const double t = (value - positionOf (k)) / (positionOf (k + 1) - positionOf (k));
    return { k, std::clamp (t, 0.0, 1.0) };
}
} // namespace vantor::tape
