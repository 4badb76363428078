#pragma once

#include <span>

namespace vantor::tape
{
enum Path : int
{
    thru,
    input,
    sync,
    repro,
    pathCount
};

/** The recorder's settings. Grouped by what they drive (levels, transport and tape, alignment, noise), not in
    the order of the parameter layout: the mapper fills them by name. */
struct Settings
{
    float inputDb = 0.0f;
    float outputDb = 0.0f;
    int speed = 1;    // 7.5, 15, 30 IPS
    int tape = 1;     // "250", "456", "900", "GP9"
    int cal = 1;      // +3, +6, +7.5, +9 dB
    int path = repro;
    int emphasis = 0; // NAB, CCIR (stays an index although it has two choices)
    float biasVolts = 10.18f;
    float hfRecordEq = 1.8f;
    float syncLf = 8.8f;
    float syncHf = 3.5f;
    float reproLf = 8.8f;
    float reproHf = 3.5f;
    bool autoCal = true;
    bool noise = false;
    float humDb = 0.0f;
    float hissDb = 0.0f;
    int humFrequency = 1; // 50 Hz, 60 Hz
    bool bypass = false;

    bool operator== (const Settings&) const = default;

    /** Every value finite and inside its layout range, every index one of its choices. */
    bool isValid() const;

    /** Whether the fields the tape model is designed from differ (the rest glide as controls). */
    bool sameModelAs (const Settings& other) const noexcept;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);
} // namespace vantor::tape
