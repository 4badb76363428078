/*
 * Creates the engines of the two echo modules by pairing a unit type with the function that maps
 * its parameters to settings. The multi-head module uses Unit as it is, while the three-head one
 * uses a subclass that also reports its record head. Neither factory reads the XML payload.
 */
#include "Core/TapeEcho/TapeEchoTraits.h"

#include "Core/TapeEcho/TapeEchoMeters.h"
#include "Core/TapeEcho/TapeEchoSettings.h"
#include "framework/CoreAdapter.h"

namespace vantor::tapeecho
{
namespace
{
/** The three-head module's unit: its meters add the record head. */
class ThreeHeadUnit : public Unit
{
public:
    ModuleMeters meters() const noexcept
    {
        // Starts from the base unit's meters so that these are kept, then fills the two slots
        // whose positions come from threeHeadMeterFields.
        auto m = Unit::meters();
        m.own[recordPeakMeter] = recordHeadPeak();
        m.own[recordRmsMeter] = recordHeadRms();
        return m;
    }
};
} // namespace

std::unique_ptr<ModuleEngine> createMultiHeadEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Unit> (traits, &multiHeadSettingsFromParameters);
}

std::unique_ptr<ModuleEngine> createThreeHeadEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<ThreeHeadUnit> (traits, &threeHeadSettingsFromParameters);
}
} // namespace vantor::tapeecho
