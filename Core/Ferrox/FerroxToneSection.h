#pragma once

#include "Core/Ferrox/FerroxShelf.h"
#include "Core/Ferrox/FerroxTables.h"

#include <array>
#include <span>

namespace vantor::tape
{
/** An alignment knob as equalisation: the two table rows around its position each run as a pair of shelves,
    and the output moves between them by the knob's fraction. At its nominal position a section is off. */
struct ToneSection
{
    struct RowShelves
    {
        std::array<OnePoleShelf, 2> first;  // by channel
        std::array<OnePoleShelf, 2> second; // by channel

        double process (double x, int channel) noexcept
        {
            return second[(size_t) channel].process (first[(size_t) channel].process (x));
        }
    };

    bool active = false;
    double fraction = 0.0;
    RowShelves lower, upper;

    /** Designs the section for a knob position from a table; the shelves keep their states. */
    void fit (std::span<const ToneRow> rows, double knob, double nominal, double rate, bool lowShelf, double frequencyScale) noexcept;

    double process (double x, int channel) noexcept
    {
        if (! active)
            return x;
        const double low = lower.process (x, channel);
        const double high = upper.process (x, channel);
        return low + (high - low) * fraction;
    }

    void reset() noexcept
    {
        for (auto* row : { &lower, &upper })
            for (auto& shelves : { &row->first, &row->second })
                for (auto& shelf : *shelves)
                    shelf.reset();
    }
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
