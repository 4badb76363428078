/*
 * Decides whether two settings agree on every field that this comparison treats as shaping the
 * model.
 */
#include "Core/Ferrox/FerroxSettings.h"

#include "Core/Ferrox/FerroxParameters.h"

namespace vantor::tape
{
bool Settings::sameModelAs (const Settings& o) const noexcept
{
    // A field missing from this chain can differ and still give true, so add new model-shaping
    // ones here.
    return speed == o.speed && tape == o.tape && cal == o.cal && path == o.path && emphasis == o.emphasis
        && biasVolts == o.biasVolts && hfRecordEq == o.hfRecordEq && syncLf == o.syncLf && syncHf == o.syncHf
        && reproLf == o.reproLf && reproHf == o.reproHf && autoCal == o.autoCal;
}
} // namespace vantor::tape
