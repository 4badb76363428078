#include "Core/Duosum/DuosumAdapter.h"

#include "Core/Duosum/DuosumParameters.h"

#include <cmath>

namespace vantor
{
namespace
{
const juce::String refusal { "Invalid Duosum configuration" };
}

bool DuosumEngineAdapter::controlsOf (std::span<const float> values, bool bypassed, twobus::ControlBlock& controls) noexcept
{
    using duosum::Param;
    if (values.size() != paramCount<Param>)
        return false;
    for (const float v : values)
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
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

juce::Result DuosumEngineAdapter::prepare (double sampleRate, int, int numChannels, std::span<const float> values, bool bypassed)
{
    // Everything is checked before the engine is touched, so a refusal keeps the previous preparation.
    twobus::ControlBlock controls;
    if (! std::isfinite (sampleRate) || sampleRate < 44100.0 || sampleRate > 192000.0 || numChannels < 1 || numChannels > 2
        || ! controlsOf (values, bypassed, controls))
        return juce::Result::fail (refusal);
    engine.prepare (sampleRate);
    preparedChannels = numChannels;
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
    m.inputPeak = m.auxPeakA = engine.decayingInputPeak();
    m.outputPeak = m.auxPeakB = engine.decayingProcessedPeak();
    m.punchPeak = engine.tapeIsOn() ? engine.blockInputPeak() : 0.0f;
    m.levelPeak = engine.blockProcessedPeak();
    return m;
}
} // namespace vantor
