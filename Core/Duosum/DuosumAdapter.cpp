#include "Core/Duosum/DuosumAdapter.h"

#include "Core/Duosum/DuosumMeters.h"
#include "Core/Duosum/DuosumParameters.h"

#include <algorithm>
#include <cmath>

namespace vantor
{
bool DuosumEngineAdapter::controlsOf (std::span<const float> values, bool bypassed, twobus::ControlBlock& controls) noexcept
{
    using duosum::Param;
    // Only the length is refused: the engine quantises every control, so a value outside 0..1 is
    // clamped and one that is not finite plays as the control's default.
    if (values.size() != paramCount<Param>)
        return false;
    controls = twobus::defaultControls();
    controls[twobus::masterBypass] = bypassed ? 1.0f : 0.0f;
    controls[twobus::inGain] = 0.5f;
    controls[twobus::outGain] = 0.5f;
    controls[twobus::driveGain] = 0.5f;
    controls[twobus::abBlend] = 0.0f;
    controls[twobus::oversamplingRatio] = 0.0f;
    // The parameters' ids are their control numbers, in layout order.
    const ParamValues<Param> read (duosum::parameterSpecs(), values);
    const std::pair<Param, twobus::Control> routes[] = {
        { Param::tapeEnable, twobus::tapeEnable }, { Param::blend, twobus::blend },
        { Param::texture, twobus::texture },       { Param::mode, twobus::mode },
        { Param::widthEnable, twobus::widthEnable }, { Param::width, twobus::width },
        { Param::threeDEnable, twobus::threeDEnable }, { Param::threeD, twobus::threeD },
        { Param::delay, twobus::delay },
    };
    for (const auto& [param, control] : routes)
        controls[(size_t) control] = read.normalised (param);
    return true;
}

juce::Result DuosumEngineAdapter::prepare (double sampleRate, int, int numChannels, std::span<const float>, bool)
{
    // Preparing always succeeds; the values arrive again with every block, where a wrong count is
    // refused. The rack only asks for 44.1..192 kHz and one or two channels: anything else is held
    // to those bounds so the engine's rings keep a sane size.
    engine.prepare (std::isfinite (sampleRate) ? std::clamp (sampleRate, 44100.0, 192000.0) : 48000.0);
    preparedChannels = std::clamp (numChannels, 1, 2);
    return juce::Result::ok();
}

bool DuosumEngineAdapter::process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed)
{
    twobus::ControlBlock controls;
    if (preparedChannels == 0 || numChannels != preparedChannels || channels == nullptr || numSamples < 0
        || ! controlsOf (values, bypassed, controls))
        return false;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return false;
    engine.process (channels, numChannels, numSamples, controls);
    return true;
}

ModuleMeters DuosumEngineAdapter::meters() const
{
    ModuleMeters m;
    m.inputPeak = engine.decayingInputPeak();
    m.outputPeak = engine.decayingProcessedPeak();
    m.own[duosum::punchMeter] = engine.tapeIsOn() ? engine.blockInputPeak() : 0.0f;
    m.own[duosum::levelMeter] = engine.blockProcessedPeak();
    return m;
}
} // namespace vantor
