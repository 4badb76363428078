/*
 * Expands the shared parameter list into a constant table of rows and a matching list of Settings
 * fields, then answers layout, conversion and range questions from that one table.
 */
#include "Core/Nether/NetherParameters.h"

namespace vantor::underhall
{
namespace
{
// The preset bank's names, in bank order.
constexpr std::initializer_list<const char*> presetNames {
    "Underworld",    "Carnival of Ash", "Wine of Lethe",  "Iron Needles", "Fourth Gate",  "Cold Vault",
    "Deep Below",    "Chapel Hex",      "Cliff Rite",     "Witch Trial",  "Alchemist Haze", "Pine Shadows",
    "Swarm",         "Island Fog",      "Harvest Fire",   "Wire Snap",    "Cradle Wraith", "Velvet Pact",
    "Six Bells",     "Bent Strings",    "Crooked Fifth",  "Wraith Keys",  "Stone Coder",  "Phantom Pad",
    "Bone Drums",    "Buried Alive",    "Drowned Siren",  "Cackle",       "Six Feet Loop", "Low Dread",
    "Three Spirits", "Night Terror",    "Vault Echo",     "Vault Warp",   "Wrong Room",   "Unquiet Hall"
};

// The preset row refers to presetNames, so that list must stand above this expansion. Its 36 names
// match the row's 36 steps, 0 to 35.
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_NETHER_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

// Comes from the same list as rows, so both keep one order.
constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_NETHER_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed) { return Table::settings (v, bypassed); }

bool settingsInLayoutRange (const Settings& s) noexcept { return Table::inRange (s); }
} // namespace vantor::underhall
