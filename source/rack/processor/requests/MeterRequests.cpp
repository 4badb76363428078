// The page's meter poll. Every peak is taken by exchange, so each reply consumes what it reports.
#include "rack/processor/requests/HostRequests.h"

#include "framework/ModuleTraits.h"
#include "framework/TempoDivisions.h"
#include "rack/RackRuntime.h"

#include <cmath>

namespace vantor::requests
{
namespace
{
// Calls read exactly once for each channel, in order. That matters for the peak readers, which
// reset what they read: a second call could return zero. With no channels the array is empty.
juce::var channelArray (int channels, const std::function<juce::var (size_t)>& read)
{
    juce::Array<juce::var> values;
    for (int c = 0; c < channels; ++c)
        values.add (read ((size_t) c));
    return values;
}

// Walks every link record without stopping at a match, so a later record for the same uuid
// replaces an earlier one. No record, or one without group state, counts as 0.
int linkGroupMembers (ProcessorFace& face, const juce::String& uuid)
{
    int members = 0;
    for (int m = 0; m < face.linkMembershipCount(); ++m)
        if (const auto& membership = face.linkMembership (m); membership.moduleUuid == uuid)
            members = membership.groupState != nullptr ? (int) membership.groupState->members.load() : 0;
    return members;
}

// Builds one module's meter entry from the live rack's snapshot, followed by the fields its type
// declares. Some members are left out when they have no value, so the page must allow for their
// absence.
juce::var moduleMeterObject (ProcessorFace& face, const graph::ModuleRef& module)
{
    auto* live = face.liveRack();
    // Without a live rack a default snapshot stands in, so the module still gets its entry.
    const auto snapshot = live != nullptr ? live->moduleMeters (module.uuid) : ModuleMeterSnapshot {};
    auto object = newJsonObject();
    setJsonProperty (object, "uuid", module.uuid);
    setJsonProperty (object, "typeId", module.typeId);
    setJsonProperty (object, "gainReductionDb", snapshot.gainReductionDb);
    setJsonProperty (object, "outputPeak", snapshot.outputPeak);
    // The type's own fields, as its meter table declares them, in its order.
    const auto* traits = findTraits (toView (module.typeId));
    // An unknown type gets an empty table, and the loop below then adds nothing.
    const auto fields = traits != nullptr ? traits->meterFields : MeterTable {};
    // The index runs through the table and snapshot.own together, and fields from other sources
    // use up a position too. With engine, rackPeakLeft, engine the engine values come from own[0]
    // and own[2]. A field beyond the end of either one is skipped, whatever its source.
    for (size_t i = 0; i < fields.size() && i < snapshot.own.size(); ++i)
    {
        const auto& field = fields[i];
        // Built with an explicit length, so the key's characters need no terminating zero.
        const juce::String key (field.key.data(), field.key.size());
        switch (field.source)
        {
            case MeterSource::engine: setJsonProperty (object, key, snapshot.own[i]); break;
            case MeterSource::rackPeakLeft: setJsonProperty (object, key, snapshot.peakL); break;
            case MeterSource::rackPeakRight: setJsonProperty (object, key, snapshot.peakR); break;
            case MeterSource::linkGroupMembers: setJsonProperty (object, key, linkGroupMembers (face, module.uuid)); break;
        }
    }
    // A negative latency means there is none to report, while 0 is a real value and is sent.
    if (snapshot.latencyMs >= 0.0)
        setJsonProperty (object, "latencyMs", snapshot.latencyMs);
    // JSON has no infinity or NaN, so a loudness that is not finite is left out rather than sent
    // as a number.
    if (std::isfinite (snapshot.integratedLufs))
        setJsonProperty (object, "integratedLufs", snapshot.integratedLufs);
    if (std::isfinite (snapshot.shortTermLufs))
        setJsonProperty (object, "shortTermLufs", snapshot.shortTermLufs);
    setJsonProperty (object, "outputRms", snapshot.outputRms);
    setJsonProperty (object, "inputRms", snapshot.inputRms);
    return object;
}
} // namespace

// Gathers the whole poll in one pass: processor levels and flags, macros, tempo notices, buses,
// then modules. Module and bus lists come from the edit rack, while the module and ducking
// readings come from the live rack, which may be absent.
juce::var metersReply (ProcessorFace& face)
{
    auto& meters = face.meters();
    // This is 0 until the processor is prepared, which leaves the four channel arrays empty
    // instead of reading meters.
    const int channels = face.mainChannels();
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    // Held back until prepared, since a channel count of 0 would otherwise be reported as
    // "STEREO".
    if (face.isPrepared())
        setJsonProperty (reply, "channelMode", channels == 1 ? "MONO" : "STEREO");
    // exchange reads and clears in one atomic step, so a peak stored by another thread cannot be
    // lost between the two. A second poller would take peaks away from the first.
    setJsonProperty (reply, "inputChannelPeaks",
                     channelArray (channels, [&] (size_t c) { return juce::var (meters.input.channelPeaks[c].exchange (0.0f)); }));
    setJsonProperty (reply, "outputChannelPeaks",
                     channelArray (channels, [&] (size_t c) { return juce::var (meters.output.channelPeaks[c].exchange (0.0f)); }));
    setJsonProperty (reply, "inputChannelRms", channelArray (channels, [&] (size_t c) {
                         return meterRmsValue (meters.input.meanSquares[c], meters.input.sampleCounters[c]);
                     }));
    if (face.isOpenRack())
        setJsonProperty (reply, "inputBlockRms", meters.takeInputBlockRms());
    setJsonProperty (reply, "outputChannelRms", channelArray (channels, [&] (size_t c) {
                         return meterRmsValue (meters.output.meanSquares[c], meters.output.sampleCounters[c]);
                     }));
    // These two are loaded, not exchanged, so polling leaves their values in place.
    setJsonProperty (reply, "inputPeak", meters.inputPeak.load());
    setJsonProperty (reply, "outputPeak", meters.outputPeak.load());
    setJsonProperty (reply, "latencySamples", face.latencySamples());
    setJsonProperty (reply, "ready", face.isReady());
    setJsonProperty (reply, "globalBypass", face.globalBypass());
    setJsonProperty (reply, "forcedBypass", face.forcedBypass());
    setJsonProperty (reply, "stateRevision", face.stateRevision());
    setJsonProperty (reply, "automationRevision", face.automationRevision());

    juce::Array<juce::var> macros;
    for (int m = 0; m < macros::macroCount; ++m)
    {
        auto macro = newJsonObject();
        setJsonProperty (macro, "name", face.macro (m).macroName());
        setJsonProperty (macro, "value", face.macro (m).getValue());
        setJsonProperty (macro, "bindings", face.macroState().tables[(size_t) m].count);
        macros.add (macro);
    }
    setJsonProperty (reply, "macros", macros);
    setJsonProperty (reply, "tempoBpm", face.tempo());
    setJsonProperty (reply, "tempoFromHost", face.tempoFromHost());
    setJsonProperty (reply, "transportPlaying", face.transportPlaying());

    // Taken once and used for both "timing" and "modules", so the two lists follow the same module
    // order.
    const auto modules = face.editRack().moduleRefs();
    juce::Array<juce::var> timing;
    // A module can add no entry, one or several, depending on how many notices tempoTimings
    // returns for its values at the current tempo.
    for (const auto& module : modules)
        for (const auto& notice : tempoTimings (toView (module.typeId), module.values, face.tempo()))
        {
            auto entry = newJsonObject();
            setJsonProperty (entry, "uuid", module.uuid);
            setJsonProperty (entry, "typeId", module.typeId);
            setJsonProperty (entry, "parameter", notice.parameter);
            setJsonProperty (entry, "wantedMs", notice.wantedMs);
            setJsonProperty (entry, "appliedMs", notice.appliedMs);
            timing.add (entry);
        }
    setJsonProperty (reply, "timing", timing);

    const auto graph = face.editRack().graphCopy();
    auto busPeaks = newJsonObject();
    // "main" is written first and skipped in the loop, so it is reported once whether or not the
    // graph lists it.
    face.busPeaks (*busPeaks.getDynamicObject(), "main");
    for (const auto& bus : graph.buses)
        if (bus.id != "main")
            face.busPeaks (*busPeaks.getDynamicObject(), bus.id);
    setJsonProperty (reply, "busPeaks", busPeaks);

    auto ducking = newJsonObject();
    // A bus without ducking gets no member at all. One with ducking reads 0 while there is no live
    // rack, so absence and zero mean different things to the page.
    for (const auto& bus : graph.buses)
        if (bus.ducking.enabled)
            setJsonProperty (ducking, bus.id, face.liveRack() != nullptr ? face.liveRack()->busMeter (bus.id) : 0.0f);
    setJsonProperty (reply, "ducking", ducking);

    juce::Array<juce::var> moduleMeters;
    for (const auto& module : modules)
        moduleMeters.add (moduleMeterObject (face, module));
    setJsonProperty (reply, "modules", moduleMeters);
    return reply;
}
} // namespace vantor::requests
