#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vantor::automation
{
/** The folder of the user library file (VANTOR_USER_LIBRARY when it is an absolute path, else the
    family's folder under the user application data), where the automation debug switch
    "automation-debug.on" and the log "automation-debug.log" live. */
juce::File debugFolder();

/** The value as the log writes it: fixed, six decimals. */
juce::String sixDecimals (double value);

/** One log line: the low 20 bits of the millisecond clock in decimal, a blank, the text, CR LF. */
juce::String debugLine (juce::uint32 clock, const juce::String& text);

/** The text of one lane event (after its clock): "host lane 3 = 0.250000", with
    "  LEFT OUT (editor hold)" appended when the editor hold dropped it. */
juce::String laneText (std::int64_t event);

/** Appends the lines to the log file; a file that cannot be opened is left alone. */
void appendDebugText (const juce::File& log, const juce::String& lines);
} // namespace vantor::automation
