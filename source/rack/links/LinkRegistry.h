#pragma once

#include "rack/graph/Graph.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vantor
{
/** The three values a link group carries (the third 0 when a group has two). */
using LinkValues = std::array<float, 3>;

/** One shared group of one link scope. Other processors' audio threads read it without a lock, so
    every field is atomic: writes (always under the registry lock) make the version odd, store the
    values and the writer with release, and make it even again; readers load with acquire and keep
    a copy only when the version was even and unchanged across it. */
struct LinkGroupState
{
    std::atomic<std::int32_t> members { 0 };
    std::atomic<std::int32_t> version { 0 }; // 0: never written
    std::atomic<juce::int64> writer { 0 };   // instance id of the last writer
    std::array<std::atomic<float>, 3> values {};
};

/** A consistent copy of a group state. */
struct LinkSnapshot
{
    std::int32_t version = 0;
    juce::int64 writer = 0;
    LinkValues values {};
};

/** One sequence-lock read that never waits: false while the group is being written or when a write
    slipped in between the two version reads. Audio thread safe. */
bool tryReadLinkGroup (const LinkGroupState& state, LinkSnapshot& snapshot) noexcept;

/** The process-wide table of link scopes (32 names, each with groups 1..5). A scope name, once given a
    slot, keeps it for the life of the process, and group states outlive their members, because
    processors in other threads may still point at them. */
class LinkRegistry
{
public:
    static constexpr int scopeSlots = 32;
    static constexpr int groupsPerScope = 5;

    /** The registry of this process, made on first use and never destroyed. */
    static LinkRegistry& instance();

    /** An empty table; the processors share `instance`, tests may make their own. */
    LinkRegistry() = default;

    /** The group state of a scope and group (1..5), naming the first free slot for a new scope; null
        for an invalid scope or group, or when all 32 slots hold other scopes. */
    LinkGroupState* groupFor (const juce::String& scope, int group);

    /** The slot holding a scope name, or -1. */
    int findScope (const juce::String& scope) const;

    /** Group 1..5 of a slot 0..31 (callers pass valid numbers). */
    LinkGroupState& groupAt (int scopeSlot, int group) noexcept;

    /** Writes the values as writer; returns the new (even) version. */
    std::int32_t write (LinkGroupState& state, const LinkValues& values, juce::int64 writer);

    /** A joining member's first look: a group never written takes `values` from `writer` (true);
        otherwise the current state is copied and nothing is written (false). */
    bool writeFirstOrRead (LinkGroupState& state, const LinkValues& values, juce::int64 writer, LinkSnapshot& current);

private:
    std::int32_t writeLocked (LinkGroupState& state, const LinkValues& values, juce::int64 writer) noexcept;

    mutable std::mutex lock; // scope names and every group-state write
    std::array<juce::String, scopeSlots> scopeNames;
    std::array<std::array<LinkGroupState, groupsPerScope>, scopeSlots> groups;
};

/** One of a processor's link memberships: which module and parameters of the edit rack it links,
    the shared group it points to, and the group version each side has taken over. The audio thread
    reads only the indexes, the group pointer, the key fields and its own version; memberships are
    rebuilt only while the processor's audio path is paused. */
struct LinkRecord
{
    int moduleIndex = -1;
    std::array<int, 3> parameterIndexes { -1, -1, -1 };
    LinkGroupState* groupState = nullptr;
    std::int32_t audioVersion = 0;
    std::int32_t messageVersion = 0;
    juce::String moduleUuid;
    std::array<juce::String, 3> parameterIds;
    bool translateKey = false;
    int keySetIndex = -1;
};

/** The group a module takes part in, from its type and normalised values: 1..4 for the console
    groups, 5 for the key group, 0 for none; and the ids of its linked parameters in order. */
struct LinkGroupDefinition
{
    static constexpr int keyGroup = 5;

    int group = 0;
    std::array<const char*, 3> parameterIds {};
};
LinkGroupDefinition linkGroupOf (const graph::ModuleRef& module);

/** 1..32 letters, digits, blanks, '_', '-' or '.'. Anything else links nothing. */
bool isValidLinkScope (const juce::String& scope);

/** Key-group values in the shared (pitch corrector) form as a harmoniser module reads them. */
LinkValues toModuleKeyValues (const LinkValues& shared) noexcept;

/** A harmoniser scale (3 choices) in the shared form (9 choices). */
float toSharedKeyScale (float moduleScale) noexcept;
} // namespace vantor
