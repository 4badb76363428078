#pragma once

// The equaliser's module queries: listening to a band, the analyser and response display, and the
// three steps of curve matching and sketching. Every answer is a JSON object; a refusal is {"error": text}
// and changes nothing. Message thread (under the processor's state lock), except listenBand.

#include "Core/Lancet/LancetAnalyser.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <span>
#include <vector>

namespace vantor::eq
{
class LancetRequests
{
public:
    /** Seconds on a steady clock; the display's fall between two "spectrum" requests is timed by it. */
    using Clock = std::function<double()>;

    /** Seconds of juce::Time::getMillisecondCounterHiRes. */
    static double steadySeconds();

    explicit LancetRequests (Analyser& analyserToAsk, Clock clockToUse = steadySeconds);

    /** Forgets listening, the captured reference, the spectrum time and the cached curves (their revision
        keeps counting). The owner prepares the analyser itself. */
    void prepare (double sampleRate);

    /** The answer to one query, or a void var for a malformed query (not an object, or values of another
        length than the module's) and for an op this module does not answer. */
    juce::var handle (const juce::var& query, std::span<const float> values);

    /** The band the page listens to (0..23), -1 none. Audio thread: one relaxed load. */
    int listenBand() const noexcept { return requestedListenBand.load (std::memory_order_relaxed); }

    int revision() const noexcept { return responseRevision; }

    void setClock (Clock clockToUse) { clock = std::move (clockToUse); }

private:
    juce::var bandListen (const juce::var& query);
    juce::var spectrum (const juce::var& query, std::span<const float> values);
    juce::var matchReset (const juce::var& query);
    juce::var matchCapture (const juce::var& query);
    juce::var fit (const juce::var& query, std::span<const float> values, bool sketch);
    void rebuildCurves (std::span<const float> values);
    bool curvesAreCurrent (std::span<const float> values) const;

    Analyser& analyser;
    Clock clock;
    std::vector<double> capturedReference;
    std::atomic<int> requestedListenBand { -1 };
    double lastSpectrumSeconds = 0.0;
    std::vector<float> curveValues;
    juce::var eqChannels;
    juce::var bandCurves;
    int responseRevision = 0;
    juce::String defaultPlacement { "Stereo" };
    double sampleRate = 48000.0;
};
} // namespace vantor::eq
