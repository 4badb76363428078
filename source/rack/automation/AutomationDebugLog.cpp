/*
 * Words the registry's packed lane events and appends finished lines to a log beside the user
 * library. laneText unpacks one event, debugLine adds clock and line end to a text, and
 * appendDebugText writes the result.
 */
#include "rack/automation/AutomationDebugLog.h"

#include "rack/automation/AutomationSlots.h"
#include "state/UserLibrary.h"

#include <cstdio>
#include <cstdlib>

namespace vantor::automation
{
juce::File debugFolder()
{
    // The switch file and the log lie beside the user library, wherever that is configured to be.
    return userLibraryFile().getParentDirectory();
}

juce::String sixDecimals (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.6f", value);
    return text;
}

juce::String debugLine (juce::uint32 clock, const juce::String& text)
{
    // The masked clock starts again at 0 after 1048575, about every 17.5 minutes.
    return juce::String (clock & 0xfffffu) + " " + text + "\r\n";
}

juce::String laneText (std::int64_t event)
{
    auto text = "host lane " + juce::String (Registry::laneSlot (event)) + " = " + sixDecimals (Registry::laneValue (event));
    if (Registry::laneHeld (event))
        text << "  LEFT OUT (editor hold)";
    return text;
}

void appendDebugText (const juce::File& log, const juce::String& lines)
{
    if (lines.isEmpty())
        return;
    // FileOutputStream opens an existing file at its end, so earlier lines stay.
    juce::FileOutputStream out (log);
    if (out.openedOk())
        out.write (lines.toRawUTF8(), lines.getNumBytesAsUTF8());
}
} // namespace vantor::automation
