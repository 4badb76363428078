#include "rack/automation/AutomationDebugLog.h"

#include "rack/automation/AutomationSlots.h"

#include <cstdio>
#include <cstdlib>

namespace vantor::automation
{
juce::File debugFolder()
{
    if (const char* configured = std::getenv ("VANTOR_USER_LIBRARY"))
        if (const auto path = juce::String::fromUTF8 (configured); path.isNotEmpty() && juce::File::isAbsolutePath (path))
            return juce::File (path).getParentDirectory();
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillon Works")
        .getChildFile ("Vantor");
}

juce::String sixDecimals (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.6f", value);
    return text;
}

juce::String debugLine (juce::uint32 clock, const juce::String& text)
{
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
    juce::FileOutputStream out (log);
    if (out.openedOk())
        out.write (lines.toRawUTF8(), lines.getNumBytesAsUTF8());
}
} // namespace vantor::automation
