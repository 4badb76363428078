#include "Core/Ferrox/FerroxSettings.h"

#include "Core/Ferrox/FerroxParameters.h"

namespace vantor::tape
{
Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<Param> p { parameterLayout(), v };
    Settings s;
    s.inputDb = p.plain (Param::input);
    s.outputDb = p.plain (Param::output);
    s.speed = p.step (Param::ips);
    s.tape = p.step (Param::tape);
    s.cal = p.step (Param::cal);
    s.path = p.step (Param::path);
    s.emphasis = p.step (Param::emphasis);
    s.biasVolts = p.plain (Param::bias);
    s.hfRecordEq = p.plain (Param::hfRecordEq);
    s.syncLf = p.plain (Param::syncLf);
    s.syncHf = p.plain (Param::syncHf);
    s.reproLf = p.plain (Param::reproLf);
    s.reproHf = p.plain (Param::reproHf);
    s.autoCal = p.isOn (Param::autoCalEnable);
    s.noise = p.isOn (Param::noise);
    s.humDb = p.plain (Param::hum);
    s.hissDb = p.plain (Param::hiss);
    s.humFrequency = p.step (Param::humFrequency);
    s.bypass = bypassed;
    return s;
}

bool Settings::isValid() const
{
    const auto& layout = parameterLayout();
    auto in = [&layout] (Param p, float plain) { return insidePlainRange (layout, p, plain); };
    auto choice = [&layout] (Param p, int index) { return isStepOf (layout, p, index); };
    return in (Param::input, inputDb) && in (Param::output, outputDb) && choice (Param::ips, speed) && choice (Param::tape, tape)
        && choice (Param::cal, cal) && choice (Param::path, path) && choice (Param::emphasis, emphasis)
        && in (Param::bias, biasVolts) && in (Param::hfRecordEq, hfRecordEq) && in (Param::syncLf, syncLf)
        && in (Param::syncHf, syncHf) && in (Param::reproLf, reproLf) && in (Param::reproHf, reproHf)
        && in (Param::hum, humDb) && in (Param::hiss, hissDb) && choice (Param::humFrequency, humFrequency);
}

bool Settings::sameModelAs (const Settings& o) const noexcept
{
    return speed == o.speed && tape == o.tape && cal == o.cal && path == o.path && emphasis == o.emphasis
        && biasVolts == o.biasVolts && hfRecordEq == o.hfRecordEq && syncLf == o.syncLf && syncHf == o.syncHf
        && reproLf == o.reproLf && reproHf == o.reproHf && autoCal == o.autoCal;
}
} // namespace vantor::tape
