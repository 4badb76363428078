// Invariants over every registered module type: what a traits record says must agree with the catalogue,
// with the type's own parameter layout and with the engine the record's factory makes.
#include "framework/CoreEngines.h"
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using vantor::findTraits;
using vantor::ModuleTraits;
using vantor::registeredModules;

namespace
{
// Calls the record's layout function, so traits.layout must not be null; the layout test asserts
// that for each registered type.
bool inLayout (const ModuleTraits& traits, std::string_view id)
{
    return vantor::indexInLayout (traits.layout(), id) >= 0;
}

// Makes an owned std::string because the messages below are built with + as well as streamed.
std::string nameOf (const ModuleTraits& traits)
{
    return std::string (traits.info.typeId);
}

/** The engine's own meter slots that came out non-zero in any block of a loud burst, a quiet tail and
    silence, with the same signal on the key. */
std::array<bool, vantor::maxOwnMeterFields> fieldsTheEngineReports (vantor::ModuleEngine& engine, std::span<const float> values)
{
    // 96 blocks of 256 samples are 24576 samples, or 0.512 s at the 48 kHz the phase assumes. The
    // caller must have prepared the engine for that rate, this block size and two channels.
    constexpr int block = 256, blocks = 96;
    std::vector<float> left (block), right (block);
    float* channels[] = { left.data(), right.data() };
    std::vector<float> keyLeft (block), keyRight (block);
    const float* key[] = { keyLeft.data(), keyRight.data() };

    std::array<bool, vantor::maxOwnMeterFields> seen {};
    for (int b = 0; b < blocks; ++b)
    {
        // Blocks 0 to 47 are loud, 48 to 71 quiet and 72 to 95 silent, so meters that move only on
        // the attack or only on the release both get a chance.
        const float level = b < blocks / 2 ? 0.9f : (b < blocks * 3 / 4 ? 0.01f : 0.0f);
        for (int i = 0; i < block; ++i)
        {
            // The sample index runs on across blocks, so the sine has no jump at a block edge
            // apart from the level changes. The right side runs at 222.2 Hz against 220, which
            // keeps the two channels from being identical.
            const auto phase = 2.0 * M_PI * 220.0 * (double) (b * block + i) / 48000.0;
            left[(size_t) i] = keyLeft[(size_t) i] = level * (float) std::sin (phase);
            right[(size_t) i] = keyRight[(size_t) i] = level * (float) std::sin (1.01 * phase);
        }
        // The key has buffers of its own, so whatever process writes into the channels cannot
        // alter it.
        engine.setSidechain (key, 2, true);
        EXPECT_TRUE (engine.process (channels, 2, block, values, false));
        // The key buffers are local to this function while the engine outlives it, so the pointers
        // are taken back after each block.
        engine.setSidechain (nullptr, 0, false);

        // Read after each block and latched: a slot that falls back to zero in the silence still
        // counts as reported.
        const auto m = engine.meters();
        for (size_t slot = 0; slot < m.own.size(); ++slot)
            if (m.own[slot] != 0.0f)
                seen[slot] = true;
    }
    return seen;
}
/** Normalised values that switch on a type's metered stages where its defaults leave them off. */
const std::vector<std::pair<const char*, float>>* activeStageSettings (std::string_view typeId)
{
    // Static storage keeps the returned pointer valid after the call. Null means the type's
    // defaults are used as they are.
    static const std::vector<std::pair<const char*, float>> deskstrip { { "comp-enable", 1.0f }, { "gate-enable", 1.0f } };
    return typeId == "deskstrip" ? &deskstrip : nullptr;
}
} // namespace

TEST (ModuleTraits, TheRegistryHoldsTheCatalogueInOrder)
{
    const auto modules = registeredModules();
    // Both lists are walked with one index below, so their sizes have to match first.
    ASSERT_EQ (modules.size(), vantor::moduleCatalogue.size());
    std::set<std::string_view> ids;
    for (size_t i = 0; i < modules.size(); ++i)
    {
        const auto& traits = *modules[i];
        const auto& row = vantor::moduleCatalogue[i];
        EXPECT_EQ (traits.info.typeId, row.typeId) << i;
        EXPECT_EQ (traits.info.displayName, row.displayName) << i;
        EXPECT_EQ (traits.info.available, row.available) << i;
        EXPECT_EQ (traits.info.modelKind, row.modelKind) << i;
        EXPECT_EQ (traits.info.summary, row.summary) << i;
        EXPECT_EQ (traits.info.parameterSchema, row.parameterSchema) << i;
        EXPECT_TRUE (ids.insert (traits.info.typeId).second) << "repeated type id " << traits.info.typeId;
        // Lookup by id must return the registered record itself, which also fails if an earlier
        // record has the same id.
        EXPECT_EQ (findTraits (traits.info.typeId), &traits);
        EXPECT_EQ (vantor::findModule (traits.info.typeId), &row);
    }
    EXPECT_EQ (findTraits ("Glowlev"), nullptr);
    EXPECT_EQ (findTraits (""), nullptr);
}

TEST (ModuleTraits, EveryLayoutIsTheOneTheFrameworkServes)
{
    for (const auto* traits : registeredModules())
    {
        ASSERT_NE (traits->layout, nullptr) << nameOf (*traits);
        const auto& layout = traits->layout();
        EXPECT_FALSE (layout.empty()) << nameOf (*traits);
        const auto served = vantor::paramSpecs (traits->info.typeId);
        // Compares the data pointers, so paramSpecs has to serve the very array the record's
        // layout returns; an equal copy would fail.
        EXPECT_EQ (served.data(), layout.data()) << nameOf (*traits);
        EXPECT_EQ (served.size(), layout.size()) << nameOf (*traits);
    }
}

TEST (ModuleTraits, KeyInputIsWhatTheEngineReports)
{
    for (const auto* traits : registeredModules())
    {
        // Three sources have to agree on the key input: the lookup by type, the traits record and,
        // further down, a live engine.
        EXPECT_EQ (vantor::typeAcceptsSidechain (traits->info.typeId), traits->keyInput) << nameOf (*traits);
        auto engine = vantor::createDefaultModuleEngine (traits->info.typeId);
        // A type may be registered without a factory. Then no engine may come out, and the checks
        // that need one are skipped.
        if (traits->factory == nullptr)
        {
            EXPECT_EQ (engine, nullptr) << nameOf (*traits) << ": a type without a factory makes no engine";
            continue;
        }
        ASSERT_NE (engine, nullptr) << nameOf (*traits);
        EXPECT_EQ (engine->acceptsSidechain(), traits->keyInput) << nameOf (*traits);
        // The core path builds exactly the core engines; an adapter of its own is reached only through the factory.
        EXPECT_EQ (vantor::createCoreEngine (traits->info.typeId) != nullptr, traits->coreEngine) << nameOf (*traits);
    }
}

TEST (ModuleTraits, EveryParameterARuleNamesIsInTheLayout)
{
    for (const auto* traits : registeredModules())
    {
        const auto name = nameOf (*traits);
        for (const auto id : traits->latencyParameters)
        {
            EXPECT_TRUE (inLayout (*traits, id)) << name << ": latency parameter " << id;
        }
        // Latency counts as dependent on parameters when the record lists such parameters or
        // supplies sameLatency; with neither, the query must answer false.
        EXPECT_EQ (vantor::hasParameterDependentLatency (traits->info.typeId),
                   ! traits->latencyParameters.empty() || traits->sameLatency != nullptr) << name;
        // Skipping latency changes under automation makes sense only for a type whose latency can
        // change at all.
        if (traits->automationSkipsLatencyChanges)
        {
            EXPECT_TRUE (vantor::hasParameterDependentLatency (traits->info.typeId)) << name;
        }

        for (const auto id : traits->notAutomatable)
        {
            EXPECT_TRUE (inLayout (*traits, id)) << name << ": not automatable " << id;
        }

        const auto& link = traits->link;
        // The link switch decides for the whole group: with one, its id and the exchanged ids must
        // exist in the layout; without one, the group choice and key translation must be null too.
        if (link.enable != nullptr)
        {
            EXPECT_TRUE (inLayout (*traits, link.enable)) << name << ": link switch";
            // Each entry of exchanged has to be filled. The null test comes first because a
            // string_view must not be built from a null pointer, and the message swaps in "none"
            // for the same reason.
            for (const auto* id : link.exchanged)
            {
                EXPECT_TRUE (id != nullptr && inLayout (*traits, id)) << name << ": linked value " << (id ? id : "none");
            }
        }
        else
        {
            EXPECT_EQ (link.groupChoice, nullptr) << name;
            EXPECT_EQ (link.keyTranslation, nullptr) << name;
        }
        // Group choice and key translation stay optional when there is a link switch, so they are
        // looked up only if set.
        if (link.groupChoice != nullptr)
        {
            EXPECT_TRUE (inLayout (*traits, link.groupChoice)) << name << ": link group";
        }
        if (link.keyTranslation != nullptr)
        {
            EXPECT_TRUE (inLayout (*traits, link.keyTranslation)) << name << ": key translation";
        }

        // Comparing the two null tests demands both or neither: a mix without its lock fails, as
        // does a lock without a mix.
        EXPECT_EQ (traits->lockedMix.mix == nullptr, traits->lockedMix.lock == nullptr) << name;
        if (traits->lockedMix.mix != nullptr)
        {
            EXPECT_TRUE (inLayout (*traits, traits->lockedMix.mix)) << name << ": locked mix";
            EXPECT_TRUE (inLayout (*traits, traits->lockedMix.lock)) << name << ": mix lock";
        }

        // The same pairing applies here: a record that can reject a configuration must also supply
        // the refusal, and the reverse.
        EXPECT_EQ (traits->configuration.accepts == nullptr, traits->configuration.refusal == nullptr) << name;
        // Schema 1 has nothing before it, so a migrate function beside it could never apply.
        if (traits->migrate != nullptr)
        {
            EXPECT_GT (traits->info.parameterSchema, 1) << name << ": a migration needs an older schema";
        }
        // An empty default quality is allowed; otherwise it must be one of these three spellings
        // exactly.
        if (! traits->defaultQuality.empty())
        {
            EXPECT_TRUE (traits->defaultQuality == "1x" || traits->defaultQuality == "2x" || traits->defaultQuality == "4x")
                << name;
        }
    }
}

TEST (ModuleTraits, MeterFieldsAreOnesTheRackShowsAndTheEngineReports)
{
    for (const auto* traits : registeredModules())
    {
        const auto name = nameOf (*traits);
        const auto table = traits->meterFields;
        EXPECT_TRUE (vantor::isWellFormedMeterTable (table)) << name << ": keys repeat, clash with every module's, or overflow";

        auto engine = vantor::createDefaultModuleEngine (traits->info.typeId);
        // Without an engine only the shape of the table can be checked.
        if (engine == nullptr)
            continue;
        // The same list goes to prepare and to each process call, so the stages switched on here
        // stay on for the whole run.
        auto values = vantor::defaultParameters (traits->info.typeId);
        // Types whose metered stages are off by default run with them switched on.
        if (const auto* active = activeStageSettings (traits->info.typeId))
            for (const auto& [id, normalised] : *active)
                values[(size_t) vantor::paramIndex (traits->info.typeId, id)] = normalised;
        // Rate, block size and channel count match the signal that fieldsTheEngineReports
        // generates.
        ASSERT_TRUE (engine->prepare (48000.0, 256, 2, values, false).wasOk()) << name;
        const auto reported = fieldsTheEngineReports (*engine, values);
        for (size_t slot = 0; slot < reported.size(); ++slot)
        {
            // The size test comes first, so a slot past the end of the table counts as not
            // declared instead of being read.
            const bool fromEngine = slot < table.size() && table[slot].source == vantor::MeterSource::engine;
            // The check runs both ways: a slot the engine fills must be declared as its own, and a
            // declared one must become non-zero at least once. A table field from another source
            // therefore has to stay at zero here.
            if (reported[slot])
            {
                EXPECT_TRUE (fromEngine) << name << ": the rack drops own field " << slot;
            }
            if (fromEngine)
            {
                EXPECT_TRUE (reported[slot]) << name << ": the engine never fills " << table[slot].key;
            }
        }
    }
}

TEST (ModuleTraits, TheEqualisersMonoBusRuleSwitchesOffOnlyBandsPlacedOffStereo)
{
    const auto* lancet = findTraits ("lancet");
    ASSERT_NE (lancet, nullptr);
    ASSERT_NE (lancet->monoBusRule, nullptr);
    const int on = vantor::paramIndex ("lancet", "band.1.enabled");
    const int placement = vantor::paramIndex ("lancet", "band.1.placement");
    ASSERT_GE (on, 0);
    ASSERT_GE (placement, 0);

    // The previous values matter only when withPrevious is true; the rows without it fill them
    // with zeros.
    struct Case
    {
        float on, placement;
        bool withPrevious;
        float previousOn, previousPlacement;
        bool switchedOff;
    };
    const Case cases[] = {
        { 1.0f, 0.0f, false, 0, 0, false },       // stereo placement plays on a mono bus
        { 1.0f, 0.25f, false, 0, 0, true },       // off stereo
        { 1.0f, 1.0f, false, 0, 0, true },
        { 0.0f, 0.5f, false, 0, 0, false },       // already off
        { 1.0f, 0.5f, true, 1.0f, 0.5f, true },   // the same band was on at the same placement before
        { 1.0f, 0.5f, true, 1.0f, 0.75f, false }, // a new placement is left for the user to see
        { 1.0f, 0.5f, true, 0.0f, 0.5f, false },  // newly switched on
    };
    for (const auto& c : cases)
    {
        // Both lists start from defaults, so band 1 is the only band the case sets up, and an
        // expected count of 1 means no other band was switched off.
        auto values = vantor::defaultParameters ("lancet");
        values[(size_t) on] = c.on;
        values[(size_t) placement] = c.placement;
        auto previous = vantor::defaultParameters ("lancet");
        previous[(size_t) on] = c.previousOn;
        previous[(size_t) placement] = c.previousPlacement;
        const auto before = values;
        // The rule edits the list in place and returns how many bands it switched off. Without a
        // previous state it gets an empty span as well as the false flag.
        const int count = lancet->monoBusRule (values, c.withPrevious ? std::span<const float> (previous) : std::span<const float>(),
                                               c.withPrevious);
        const auto what = "on " + std::to_string (c.on) + " placement " + std::to_string (c.placement)
                          + (c.withPrevious ? " with previous" : "");
        EXPECT_EQ (count, c.switchedOff ? 1 : 0) << what;
        // For on 1 and placement 0.5, a previous 0.5 gives count 1 and a switch of 0; a previous
        // 0.75 gives count 0 and leaves the switch at 1.
        EXPECT_EQ (values[(size_t) on], c.switchedOff ? 0.0f : c.on) << what;
        // Putting the switch back to its earlier value lets one comparison of the whole list show
        // that the rule touched nothing else, including the placement.
        values[(size_t) on] = before[(size_t) on];
        EXPECT_EQ (values, before) << what << ": nothing else changes";
    }
}
