/*
 * Connects the rack to the clipper: settingsOf turns the normalised values into clip::Settings,
 * which go to the engine. A successful prepare has to come before process, and meters reads the
 * peaks the last processed chunk left. The transfer curve is worked out from the values alone, so
 * a query leaves the audio state untouched.
 */
#include "Core/Edgecut/EdgecutAdapter.h"

#include "Core/Edgecut/EdgecutParameters.h"

#include <cmath>

namespace vantor
{
namespace
{
const juce::String refusal { "Invalid original Edgecut configuration" };
}

// Settings are written only when the count fits, so on false the caller's struct keeps its
// contents.
bool EdgecutEngineAdapter::settingsOf (std::span<const float> values, bool bypassed, clip::Settings& settings) noexcept
{
    using edgecut::Param;
    const auto& layout = edgecut::parameterSpecs();
    if (values.size() != paramCount<Param> || layout.size() != paramCount<Param>)
        return false;
    settings = edgecut::settingsFromParameters (values, bypassed);
    return true;
}

juce::Result EdgecutEngineAdapter::prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed)
{
    // Everything is checked before the engine is touched, so a refusal keeps the previous preparation.
    clip::Settings settings;
    // The order matters: engine.prepare puts its ramps on the settings held from before, and the
    // snapping applySettings then moves them to the new ones, so playback starts without a glide.
    if (! settingsOf (values, bypassed, settings) || ! clip::Engine::settingsInRange (settings)
        || ! engine.prepare (sampleRate, maxBlockSize, numChannels, oversamplingFactor) || ! engine.applySettings (settings, true))
        return juce::Result::fail (refusal);
    return juce::Result::ok();
}

bool EdgecutEngineAdapter::process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed)
{
    clip::Settings settings;
    if (! settingsOf (values, bypassed, settings))
        return false;
    // The block's shape is checked before the settings move, and applySettings refuses settings out of
    // range before it changes anything, so a refused chunk changes nothing.
    if (! engine.isPrepared() || channels == nullptr || numSamples < 0)
        return false;
    // Without the snap, changed values glide to their targets; if the settings are refused, the
    // short circuit leaves the audio untouched.
    return engine.applySettings (settings, false) && engine.process (channels, numChannels, numSamples);
}

ModuleMeters EdgecutEngineAdapter::meters() const
{
    ModuleMeters m;
    m.inputPeak = engine.inputPeak();
    m.outputPeak = engine.outputPeak();
    return m;
}

std::vector<double> EdgecutEngineAdapter::transferCurve (const clip::Settings& settings)
{
    std::vector<double> points ((size_t) transferPoints);
    const double ceiling = std::pow (10.0, settings.ceilingDb / 20.0);
    for (int i = 0; i < transferPoints; ++i)
    {
        // Point 72 is 0 dB before drive (-36 + 0.5 * 72), and point 84, the last, is +6 dB.
        const double level = -36.0 + 0.5 * i + settings.driveDb;
        const double x = level <= -100.0 ? 0.0 : std::pow (10.0, level / 20.0);
        const double y = clip::staticKnee (x, ceiling, settings.shape);
        const double db = y <= 0.0 ? -100.0 : std::max (20.0 * std::log10 (y), -100.0);
        points[(size_t) i] = db + settings.outputDb;
    }
    return points;
}

juce::var EdgecutEngineAdapter::handleRequest (const juce::var& query, std::span<const float> values)
{
    clip::Settings settings;
    // Bypass is passed as false, so the curve shows the clipper even while the module is bypassed.
    if (query.getProperty ("op", {}).toString() != "transfer" || ! settingsOf (values, false, settings))
        return {};
    juce::Array<juce::var> points;
    for (const double point : transferCurve (settings))
        points.add (point);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("transfer", points);
    return juce::var (reply);
}
} // namespace vantor
