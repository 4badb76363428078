/*
 * Turns a routing graph plus each module's bus and latency into a flat plan of delay-line records,
 * and moves audio through those records block by block. The compile stages share one Layout:
 * module offsets are laid out first, then a record is created for each connection, then the buses
 * are sorted so that sources precede destinations. Only with that order can arrival times be
 * computed, and only from those can each record get the delay that lines its signal up with the
 * others. At run time a record is written at its source point and then read at its destination;
 * the read moves the ring on. A default graph skips all of this and yields just a summed latency.
 */
#include "rack/graph/CompiledGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

namespace vantor::graph
{
namespace
{
const char* const feedbackText = "The sends would make a feedback loop.";
const char* const latencyGuardText = "Aggregate graph latency exceeds the development guard.";
const char* const memoryText = "The sends need more delay memory than the prepared budget allows.";

// A resolved source. Both indices at -1 mean the signal comes from outside the buses, as for the
// rack input and the external input; a module source carries its bus as well as its own index.
struct TapPoint
{
    int sourceBus = -1;
    int module = -1;
};

Bus implicitMainBus()
{
    Bus main;
    main.id = "main";
    return main; // every other field keeps its default: level 0 dB, centred, ducking off
}
} // namespace

// Counts the same channels times length that the memory budget is checked against during
// allocation.
std::int64_t CompiledGraph::delayMemorySamples() const noexcept
{
    std::int64_t total = 0;
    for (const auto& record : records)
        total += (std::int64_t) record.channels * record.length;
    return total;
}

// Levels of -60 dB or lower become exactly 0 rather than a tiny gain, so the bottom of the range
// is true silence. For example, -20 dB gives 0.1.
float gainFromDb (float db) noexcept
{
    return db <= -60.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

// Only the side turned away from is reduced and neither gain exceeds 1: a balance of 0.25 gives
// 0.75 left and 1 right.
std::array<float, 2> balanceGains (float balance) noexcept
{
    if (balance > 0.0f)
        return { 1.0f - balance, 1.0f };
    if (balance < 0.0f)
        return { 1.0f, 1.0f + balance };
    return { 1.0f, 1.0f };
}

namespace
{
/** What the compile stages share: the buses (the implicit main bus when the graph names none), each
    module's latency, bus and offset along its bus, each bus's own latency and, once timed, when each
    bus input is complete. */
struct Layout
{
    std::vector<Bus> buses;
    // True for exactly two channels; otherwise bus and send balances count as centred and the
    // output pan has no effect.
    bool stereo = false;
    std::vector<std::int64_t> latency;        // per module, never negative
    std::vector<int> moduleBus;               // per module
    std::vector<std::int64_t> offset;         // per module: the latency ahead of it on its bus
    std::vector<std::int64_t> busLatency;     // per bus: the sum of its modules' latencies
    std::map<juce::String, int> moduleByUuid; // lower-cased uuid -> index; the later module wins
    std::vector<std::int64_t> arrival;        // per bus, filled by the timing stage

    // Compares ids exactly, case included, unlike module uuids, which are matched in lower case.
    // Returns -1 for an unknown id.
    int busIndexOf (const juce::String& id) const
    {
        for (size_t i = 0; i < buses.size(); ++i)
            if (buses[i].id == id)
                return (int) i;
        return -1;
    }

    /** Where a source point lies; none for a module that is not in the rack or a kind without a point. */
    std::optional<TapPoint> resolve (SourceKind kind, const juce::String& sourceId) const
    {
        switch (kind)
        {
            case SourceKind::input:
            case SourceKind::external:
                return TapPoint {};
            case SourceKind::bus:
                return TapPoint { busIndexOf (sourceId), -1 };
            case SourceKind::module:
                if (const auto found = moduleByUuid.find (sourceId.toLowerCase()); found != moduleByUuid.end())
                    return TapPoint { moduleBus[(size_t) found->second], found->second };
                return std::nullopt;
        }
        return std::nullopt;
    }

    /** When a record's source point carries the current input sample. */
    std::int64_t tapTime (const RouteRecord& record) const
    {
        // Records without a source bus or module hold -1 there; the clamp keeps the conversion to
        // an unsigned index from becoming a huge number.
        const auto s = (size_t) std::max (0, record.sourceBus);
        const auto m = (size_t) std::max (0, record.module);
        switch (record.port)
        {
            case Port::mainInput:  return 0;
            case Port::busInput:   return arrival[s];
            case Port::preModule:  return arrival[s] + offset[m];
            case Port::postModule: return arrival[s] + offset[m] + latency[m];
            case Port::preLevel:
            // Level and balance add no latency, so both taps lie at the same time, after the last
            // module of the bus.
            case Port::postLevel:  return arrival[s] + busLatency[s];
        }
        return 0;
    }
};

/** A latency the caller did not give counts as none; a negative one could only index outside a ring. */
std::vector<std::int64_t> moduleLatencies (std::span<const int> latencies, size_t moduleCount)
{
    // The result has one entry per module whatever the length of the input: missing entries stay 0
    // and surplus ones are ignored.
    std::vector<std::int64_t> latency (moduleCount, 0);
    for (size_t k = 0; k < moduleCount && k < latencies.size(); ++k)
        latency[k] = std::max (0, latencies[k]);
    return latency;
}

void compileGainsAndOutputStage (const Graph& graph, bool stereo, CompiledGraph& out)
{
    // Converted directly, without the -60 dB floor that bus and send levels get, so these gains
    // never snap to silence.
    out.inputGain = std::pow (10.0f, graph.inputGainDb / 20.0f);
    out.outputGain = std::pow (10.0f, graph.outputGainDb / 20.0f);
    out.mix = graph.outputMix;
    const float pan = graph.outputPan;
    // The output stage is needed only if the mix differs from 1 or a stereo pan is off centre.
    out.outputStage = out.mix != 1.0f || (stereo && pan != 0.0f);
    if (stereo && pan != 0.0f)
    {
        // Constant power against the centre: the squares of both gains still sum to 2.
        const float a = 1.0f - std::abs (pan);
        // With pan 0.5, a is 0.5 and the louder side is sqrt(1.75), about 1.323; the squares 0.25
        // and 1.75 sum to 2. Fully to one side, the gains are 0 and about 1.414.
        const float louder = std::sqrt (2.0f - a * a);
        out.panLeft = pan > 0.0f ? a : louder;
        out.panRight = pan > 0.0f ? louder : a;
    }
}

/** Buses and the module offsets along them. */
void layOutModules (std::span<const ModuleBinding> bindings, Layout& layout, CompiledGraph& out)
{
    const auto moduleCount = bindings.size();
    out.buses.resize (layout.buses.size());
    layout.moduleBus.assign (moduleCount, 0);
    layout.offset.assign (moduleCount, 0);
    layout.busLatency.assign (layout.buses.size(), 0);
    for (size_t k = 0; k < moduleCount; ++k)
    {
        // The index is used unchecked below, so each binding must name a bus of the layout.
        // Validation therefore has to run before this stage.
        const int b = layout.busIndexOf (bindings[k].bus);
        layout.moduleBus[k] = b;
        // The offset is read before the module's own latency is added. Two modules of 64 and 32
        // samples on one bus get offsets 0 and 64, and the bus ends at 96.
        layout.offset[k] = layout.busLatency[(size_t) b];
        layout.busLatency[(size_t) b] += layout.latency[k];
        out.buses[(size_t) b].modules.push_back ((int) k);
        layout.moduleByUuid[bindings[k].uuid.toLowerCase()] = (int) k;
    }
    out.moduleKeyRecord.assign (moduleCount, -1);
    out.preModuleTaps.assign (moduleCount, {});
    out.postModuleTaps.assign (moduleCount, {});
}

void compileBusLevels (const Layout& layout, CompiledGraph& out)
{
    for (size_t b = 0; b < layout.buses.size(); ++b)
    {
        const auto& bus = layout.buses[b];
        auto& record = out.buses[b];
        const bool silent = bus.mute || bus.bypass;
        const auto balance = balanceGains (layout.stereo ? bus.balance : 0.0f);
        // The balance is stored apart from the combined level as well. At -20 dB and balance 0.5,
        // balanceLeft is 0.5 and levelLeft 0.05, while the right side has 1 and 0.1. Mute and
        // bypass both zero all four gains.
        record.balanceLeft = silent ? 0.0f : balance[0];
        record.balanceRight = silent ? 0.0f : balance[1];
        const float level = silent ? 0.0f : gainFromDb (bus.gainDb);
        record.levelLeft = record.balanceLeft * level;
        record.levelRight = level * record.balanceRight;
    }
}

/** The rack input into the main bus, then each bus into the output (silent unless soloed, when any
    bus is soloed). */
void addInputAndBusOutputRecords (const Layout& layout, CompiledGraph& out)
{
    auto& records = out.records;
    {
        RouteRecord input;
        // The main bus is the one at index 0, whatever its id.
        input.destination = 0;
        records.push_back (std::move (input));
    }
    const auto& buses = layout.buses;
    const bool anySolo = std::any_of (buses.begin(), buses.end(), [] (const Bus& bus) { return bus.solo; });
    for (size_t b = 0; b < buses.size(); ++b)
    {
        RouteRecord output;
        output.kind = SourceKind::bus;
        output.port = Port::postLevel;
        output.sourceBus = (int) b;
        output.destination = toOutput;
        output.busOutput = true;
        // A bus silenced by another's solo keeps its record with gain 0, so soloing changes
        // neither the bus order nor the rack latency. Solo acts on these bus outputs only, not on
        // sends.
        const float gain = (! anySolo || buses[b].solo) ? 1.0f : 0.0f;
        output.gainLeft = output.gainRight = gain;
        records.push_back (std::move (output));
    }
}

void addSendRecords (const Graph& graph, const Layout& layout, CompiledGraph& out)
{
    for (const auto& send : graph.routes)
    {
        const auto point = layout.resolve (send.source, send.sourceId);
        if (! point.has_value())
            continue;
        RouteRecord record;
        record.kind = send.source;
        record.port = send.port;
        record.sourceBus = point->sourceBus;
        record.module = point->module;
        record.destination = send.destination == "output" ? toOutput : layout.busIndexOf (send.destination);
        // A disabled or muted send also stays as a record with gain 0. It still counts for bus
        // order, timing and delay memory, so muting does not shift the latency, and a loop through
        // a muted send is still a loop.
        const float level = (send.enabled && ! send.muted) ? gainFromDb (send.gainDb) : 0.0f;
        const auto balance = balanceGains (layout.stereo ? send.balance : 0.0f);
        record.gainLeft = balance[0] * level;
        record.gainRight = balance[1] * level;
        out.records.push_back (std::move (record));
    }
}

void addDuckingRecords (const Layout& layout, double sampleRate, CompiledGraph& out)
{
    for (size_t k = 0; k < layout.buses.size(); ++k)
    {
        const auto& ducking = layout.buses[k].ducking;
        if (! ducking.enabled)
            continue;
        const auto point = layout.resolve (ducking.source, ducking.sourceId);
        if (! point.has_value())
            continue; // a key from a module that is not in the rack: the bus is not ducked
        RouteRecord record;
        record.kind = ducking.source;
        record.port = ducking.port;
        record.sourceBus = point->sourceBus;
        record.module = point->module;
        record.destination = toDuckingKey;
        record.duckedBus = (int) k;
        auto& bus = out.buses[k];
        bus.depthDb = ducking.depthDb;
        bus.thresholdDb = ducking.thresholdDb;
        // Per-sample coefficient of a one-pole smoother with the given time constant. At 48000 Hz,
        // 10 ms is 480 samples and the coefficient is 1 - exp(-1/480), about 0.00208; longer times
        // give smaller coefficients.
        bus.attackCoeff = 1.0 - std::exp (-1.0 / ((double) ducking.attackMs * 0.001 * sampleRate));
        bus.releaseCoeff = 1.0 - std::exp (-1.0 / ((double) ducking.releaseMs * 0.001 * sampleRate));
        // The index must be taken before the push, while the size still equals the position the
        // record will get.
        bus.duckingRecord = (int) out.records.size();
        out.records.push_back (std::move (record));
    }
}

void addModuleKeyRecords (std::span<const ModuleBinding> bindings, const Layout& layout, CompiledGraph& out)
{
    for (size_t k = 0; k < bindings.size(); ++k)
    {
        if (! bindings[k].externalKey)
            continue;
        RouteRecord record;
        record.kind = SourceKind::external;
        record.port = Port::mainInput;
        record.module = (int) k;
        // This is the bus of the receiving module, not a source of the signal: the delay
        // calculation uses it to find when the module's input is due.
        record.sourceBus = layout.moduleBus[k];
        record.destination = toModuleKey;
        out.moduleKeyRecord[k] = (int) out.records.size();
        out.records.push_back (std::move (record));
    }
}

/** Bus order: each bus after every bus it takes signal or a ducking key from. False for a feedback loop. */
bool orderBuses (size_t busCount, CompiledGraph& out)
{
    std::vector<std::vector<int>> successors (busCount);
    std::vector<int> incomingEdges (busCount, 0);
    for (const auto& record : out.records)
    {
        const int s = record.sourceBus;
        const int t = record.destination >= 0 ? record.destination : record.duckedBus;
        // A ducking key counts as an edge into the ducked bus, since it has to be produced first.
        // A bus keyed from its own signal adds no edge, as it would otherwise wait for itself.
        if (s >= 0 && t >= 0 && t != s)
        {
            // Two records between the same pair of buses add two edges; both are counted and both
            // are released later, so duplicates stay balanced.
            successors[(size_t) s].push_back (t);
            ++incomingEdges[(size_t) t];
        }
    }
    std::vector<int> stack;
    // Pushed from the highest index down so that the lowest free bus is popped first.
    for (int b = (int) busCount - 1; b >= 0; --b)
        if (incomingEdges[(size_t) b] == 0)
            stack.push_back (b);
    while (! stack.empty())
    {
        const int b = stack.back();
        stack.pop_back();
        out.order.push_back (b);
        for (const int next : successors[(size_t) b])
            if (--incomingEdges[(size_t) next] == 0)
                stack.push_back (next);
    }
    return out.order.size() == busCount;
}

/** Timing: when each bus input is complete (into the layout), and the rack latency, the latest point
    any output record taps. */
std::int64_t timeBuses (Layout& layout, const CompiledGraph& out)
{
    layout.arrival.assign (layout.buses.size(), 0);
    // Tap times depend on the arrival of the source bus, so this must follow the compiled order.
    // Only records that feed audio into the bus count; a ducking key does not hold the bus back.
    for (const int b : out.order)
        for (const auto& record : out.records)
            if (record.destination == b)
                layout.arrival[(size_t) b] = std::max (layout.arrival[(size_t) b], layout.tapTime (record));

    std::int64_t rackLatency = 0;
    for (const auto& record : out.records)
        if (record.destination < 0)
            rackLatency = std::max (rackLatency, layout.tapTime (record));
    return rackLatency;
}

/** The compensating delay of one record; a ducking key records how late it comes, if it cannot be on time. */
std::int64_t recordDelay (const RouteRecord& record, const Layout& layout, std::int64_t rackLatency, CompiledGraph& out)
{
    const auto tap = layout.tapTime (record);
    const auto s = (size_t) std::max (0, record.sourceBus);
    if (record.destination >= 0)
        return layout.arrival[(size_t) record.destination] - tap;
    if (record.destination == toOutput)
        return rackLatency - tap;
    if (record.destination == toModuleKey)
        return layout.arrival[s] + layout.offset[(size_t) record.module]; // the key is taken at time 0

    const auto k = (size_t) record.duckedBus;
    const auto need = layout.arrival[k] + layout.busLatency[k]; // the ducking point, after the bus's modules
    // Keeps the largest lateness of all ducking keys. A key tapped at 164 for a ducking point at
    // 100 is 64 samples late and gets delay 0, since a delay cannot move it earlier.
    out.duckingLateness = (int) std::max<std::int64_t> (out.duckingLateness, tap - need);
    return std::max<std::int64_t> (0, need - tap);
}

/** Enters record index into the lists of who writes and who reads it. */
void listRecord (int index, bool externalKey, CompiledGraph& out)
{
    const auto& record = out.records[(size_t) index];
    const auto s = (size_t) std::max (0, record.sourceBus);
    // External keys go into their own list and must not also appear among the taps. Their readers
    // find them through moduleKeyRecord or duckingRecord, as they feed neither a bus nor the
    // output.
    if (externalKey)
    {
        out.keyRecords.push_back (index);
        out.externalKeyUsed = true;
        return;
    }
    if (record.destination == toOutput)
        out.outputRecords.push_back (index);
    else if (record.destination >= 0)
        out.buses[(size_t) record.destination].incoming.push_back (index);

    if (record.kind == SourceKind::external)
    {
        out.externalTaps.push_back (index);
        out.externalKeyUsed = true;
        // Leaves before the port is looked at: an external send is written from the external
        // input, whatever its port says.
        return;
    }
    switch (record.port)
    {
        case Port::mainInput:  out.inputTaps.push_back (index); break;
        case Port::busInput:   out.buses[s].busInputTaps.push_back (index); break;
        case Port::preModule:  out.preModuleTaps[(size_t) record.module].push_back (index); break;
        case Port::postModule: out.postModuleTaps[(size_t) record.module].push_back (index); break;
        case Port::preLevel:   out.buses[s].preLevelTaps.push_back (index); break;
        case Port::postLevel:  out.buses[s].postLevelTaps.push_back (index); break;
    }
}

/** Delays, rings and the lists that say who writes and who reads each record, within the memory budget. */
juce::Result allocateRecords (const Layout& layout, std::int64_t rackLatency, int numChannels, int blockSize,
                              CompiledGraph& out)
{
    std::int64_t memory = 0;
    for (size_t r = 0; r < out.records.size(); ++r)
    {
        const auto delay = recordDelay (out.records[r], layout, rackLatency, out);
        auto& record = out.records[r];

        const bool externalKey = record.destination == toModuleKey
                              || (record.destination == toDuckingKey && record.kind == SourceKind::external);
        // External keys get two lines even when the rack itself is not running with two channels.
        record.channels = externalKey ? 2 : numChannels;
        record.delay = (int) delay;
        // Room for one block on top of the delay, so writing a whole block first cannot overwrite
        // samples that the following read still needs. Blocks must therefore not exceed blockSize.
        record.length = blockSize + record.delay;
        memory += (std::int64_t) record.channels * record.length;
        // Checked on the running total before the lines are allocated, so an oversized request
        // fails without claiming its memory.
        if (memory > delayMemoryBudget)
            return juce::Result::fail (memoryText);
        try
        {
            for (int j = 0; j < record.channels && j < 2; ++j)
                record.lines[(size_t) j].assign ((size_t) record.length, 0.0f);
        }
        catch (const std::bad_alloc&)
        {
            return juce::Result::fail (memoryText);
        }
        record.write = 0;

        listRecord ((int) r, externalKey, out);
    }
    return juce::Result::ok();
}
} // namespace

juce::Result compile (const Graph& graph, std::span<const ModuleBinding> bindings,
                      std::span<const int> latencies, int numChannels, int blockSize, int latencyGuard,
                      CompiledGraph& out, double sampleRate)
{
    // The result is reset first and filled stage by stage, so after a failure it may be partly
    // built and must not be used.
    out = CompiledGraph {};

    Layout layout;
    layout.latency = moduleLatencies (latencies, bindings.size());

    out.serial = graph.isDefault (bindings);
    // The serial case creates no buses or records, so callers have to check this flag before using
    // them. The sum is held in 64 bits and capped at the largest int.
    if (out.serial)
    {
        std::int64_t total = 0;
        for (const auto l : layout.latency)
            total += l;
        out.latency = (int) std::min<std::int64_t> (total, std::numeric_limits<int>::max());
        return juce::Result::ok();
    }

    if (auto valid = validate (graph, bindings); valid.failed())
        return valid;

    layout.buses = graph.buses.empty() ? std::vector<Bus> { implicitMainBus() } : graph.buses;
    layout.stereo = numChannels == 2;

    compileGainsAndOutputStage (graph, layout.stereo, out);
    layOutModules (bindings, layout, out);
    compileBusLevels (layout, out);

    addInputAndBusOutputRecords (layout, out);
    addSendRecords (graph, layout, out);
    addDuckingRecords (layout, sampleRate, out);
    addModuleKeyRecords (bindings, layout, out);

    // All records, ducking keys included, must exist by now, because the order is derived from
    // them alone.
    if (! orderBuses (layout.buses.size(), out))
        return juce::Result::fail (feedbackText);

    const auto rackLatency = timeBuses (layout, out);
    if (rackLatency > latencyGuard)
        return juce::Result::fail (latencyGuardText);
    // The guard has just bounded the latency by an int, so this conversion, and those of the
    // delays derived from it, fit.
    out.latency = (int) rackLatency;

    return allocateRecords (layout, rackLatency, numChannels, blockSize, out);
}

// Applies the record's gains while writing and leaves the write position alone; the matching
// readRecord advances it. Each block needs one write followed by one read with the same n.
void writeRecord (RouteRecord& record, const float* const* source, int n) noexcept
{
    if (record.length <= 0)
        return;
    const int channels = std::min (record.channels, 2);
    for (int j = 0; j < channels; ++j)
    {
        float* line = record.lines[(size_t) j].data();
        const float gain = j == 0 ? record.gainLeft : record.gainRight;
        const float* in = source[j];
        int position = record.write;
        for (int i = 0; i < n; ++i)
        {
            line[position] = gain * in[i];
            if (++position == record.length)
                position = 0;
        }
    }
}

// Adds to the destination instead of replacing it, so several records can be summed; the caller
// must prepare the buffer beforehand.
void readRecord (RouteRecord& record, float* const* destination, int n) noexcept
{
    if (record.length <= 0)
        return;
    const int channels = std::min (record.channels, 2);
    // With a block of 4 and a delay of 2 the ring has 6 samples. In the second block the write
    // position is 4, so writing fills 4, 5, 0, 1 and reading starts at 2: two samples of the
    // previous block, then two of this one.
    int start = record.write - record.delay;
    if (start < 0)
        start += record.length;
    for (int j = 0; j < channels; ++j)
    {
        const float* line = record.lines[(size_t) j].data();
        float* to = destination[j];
        int position = start;
        for (int i = 0; i < n; ++i)
        {
            to[i] += line[position];
            if (++position == record.length)
                position = 0;
        }
    }
    // Advanced once after all channels, since they share one position; in the example, 4 + 4 wraps
    // to 2.
    record.write = (record.write + n) % record.length;
}
} // namespace vantor::graph
