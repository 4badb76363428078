/*
 * Shares small sets of values between modules through numbered groups inside named scopes, and
 * translates module parameters to and from the shared form. groupFor finds or claims a scope's
 * slot and hands out the group's state. Writers take the registry lock and raise the group's
 * version twice, to odd before the values change and to even afterwards. tryReadLinkGroup takes no
 * lock and relies on that version to reject a mixture of two writes. linkGroupOf tells from a
 * module's own settings which group it belongs to.
 */
#include "rack/links/LinkRegistry.h"

#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "framework/Rounding.h"

#include <algorithm>

namespace vantor
{
// Makes a single attempt and does not wait. On false the snapshot is untouched, so the caller can
// keep its previous values and try again later.
bool tryReadLinkGroup (const LinkGroupState& state, LinkSnapshot& snapshot) noexcept
{
    const auto first = state.version.load (std::memory_order_acquire);
    // An odd version means that a write is under way.
    if ((first & 1) != 0)
        return false;
    LinkValues values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = state.values[i].load (std::memory_order_acquire);
    const auto writer = state.writer.load (std::memory_order_acquire);
    // The acquire loads above keep this one behind them: a value from a newer write shows as a newer version.
    if (state.version.load (std::memory_order_acquire) != first)
        return false;
    snapshot = { first, writer, values };
    return true;
}

//==============================================================================
LinkRegistry& LinkRegistry::instance()
{
    // Never destroyed: a processor that outlives static destruction still points into it.
    static auto* registry = new LinkRegistry();
    return *registry;
}

LinkGroupState* LinkRegistry::groupFor (const juce::String& scope, int group)
{
    if (group < 1 || group > groupsPerScope || ! isValidLinkScope (scope))
        return nullptr;
    const std::scoped_lock guard (lock);
    for (int slot = 0; slot < scopeSlots; ++slot)
        if (scopeNames[(size_t) slot] == scope)
            return &groupAt (slot, group);
    // Claims a free slot only after the whole table has been searched for the name, so a scope
    // does not end up with two slots. Search and claim share one lock, which stops two callers
    // from claiming separately. With every slot taken the result is null.
    for (int slot = 0; slot < scopeSlots; ++slot)
        if (scopeNames[(size_t) slot].isEmpty())
        {
            scopeNames[(size_t) slot] = scope;
            return &groupAt (slot, group);
        }
    return nullptr;
}

int LinkRegistry::findScope (const juce::String& scope) const
{
    // Free slots have an empty name, so an empty scope would otherwise match the first of them.
    if (scope.isEmpty())
        return -1;
    const std::scoped_lock guard (lock);
    for (int slot = 0; slot < scopeSlots; ++slot)
        if (scopeNames[(size_t) slot] == scope)
            return slot;
    return -1;
}

LinkGroupState& LinkRegistry::groupAt (int scopeSlot, int group) noexcept
{
    // Groups count from 1 and the array from 0, so group 1 is element 0. Nothing is checked here;
    // the caller must pass a valid slot and group.
    return groups[(size_t) scopeSlot][(size_t) (group - 1)];
}

std::int32_t LinkRegistry::write (LinkGroupState& state, const LinkValues& values, juce::int64 writer)
{
    const std::scoped_lock guard (lock);
    return writeLocked (state, values, writer);
}

bool LinkRegistry::writeFirstOrRead (LinkGroupState& state, const LinkValues& values, juce::int64 writer,
                                     LinkSnapshot& current)
{
    // Every write holds the lock, so under it the version is even and the fields agree.
    const std::scoped_lock guard (lock);
    // Version 0 is taken as a group that nobody has written. Test and write happen under one lock,
    // so of two modules arriving together one writes and the other reads those values. writeLocked
    // is called directly because the lock is already held.
    if (state.version.load (std::memory_order_relaxed) == 0)
    {
        current = { writeLocked (state, values, writer), writer, values };
        return true;
    }
    current.version = state.version.load (std::memory_order_relaxed);
    current.writer = state.writer.load (std::memory_order_relaxed);
    for (size_t i = 0; i < values.size(); ++i)
        current.values[i] = state.values[i].load (std::memory_order_relaxed);
    return false;
}

std::int32_t LinkRegistry::writeLocked (LinkGroupState& state, const LinkValues& values, juce::int64 writer) noexcept
{
    // Counted unsigned so that a wrap stays defined; odd and even survive it.
    const auto before = (std::uint32_t) state.version.load (std::memory_order_relaxed);
    // The caller must hold the lock, since two interleaved writers could leave the version even in
    // the middle of a write. One write takes version 4 through 5 to 6.
    state.version.store ((std::int32_t) (before + 1u), std::memory_order_relaxed);
    // Release on each value keeps the odd version ahead of it for any reader that sees the value.
    for (size_t i = 0; i < values.size(); ++i)
        state.values[i].store (values[i], std::memory_order_release);
    state.writer.store (writer, std::memory_order_release);
    const auto after = (std::int32_t) (before + 2u);
    // Release makes the values and the writer visible to any reader whose first load sees this
    // even version.
    state.version.store (after, std::memory_order_release);
    return after;
}

//==============================================================================
namespace
{
float valueOf (const graph::ModuleRef& module, const char* parameterId, bool& present)
{
    const int index = paramIndex (toView (module.typeId), parameterId);
    // A value list shorter than the parameter list counts as absent, which keeps the index in
    // bounds.
    present = index >= 0 && (size_t) index < module.values.size();
    return present ? module.values[(size_t) index] : 0.0f;
}
} // namespace

LinkGroupDefinition linkGroupOf (const graph::ModuleRef& module)
{
    const auto* traits = findTraits (toView (module.typeId));
    if (traits == nullptr || traits->link.enable == nullptr)
        return {};
    const auto& role = traits->link;

    bool hasEnable = false;
    const float enable = valueOf (module, role.enable, hasEnable);
    if (role.groupChoice != nullptr)
    {
        bool hasGroup = false;
        const float group = valueOf (module, role.groupChoice, hasGroup);
        // The normalised choice has five steps: 0 is no group, and 0.25, 0.5, 0.75 and 1 are
        // groups 1 to 4. So 0.5 x 4 gives group 2.
        const long g = roundHalfAwayF (group * 4.0f);
        if (! hasEnable || ! hasGroup || enable < 0.5f || g < 1 || g > 4)
            return {};
        return { (int) g, role.exchanged };
    }
    if (enable < 0.5f || ! hasEnable)
        return {};
    // Without a group choice, all enabled modules of this kind meet in one fixed group.
    return { LinkGroupDefinition::keyGroup, role.exchanged };
}

bool isValidLinkScope (const juce::String& scope)
{
    // The empty text has to be refused because the registry marks free slots with it.
    return scope.isNotEmpty() && scope.length() <= 32
        && scope.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-.");
}

LinkValues toModuleKeyValues (const LinkValues& shared) noexcept
{
    // Which harmoniser scale each of the nine shared scales becomes (0 major, 1 minor, 2 chromatic),
    // and, for the scales the harmoniser has no choice for, the note mask that stands in.
    static constexpr std::array<int, 9> scaleChoice { 0, 1, 2, 1, 1, 0, 0, 1, 1 };
    static constexpr std::array<int, 9> maskOfScale { 1, 2, 0, 3, 4, 5, 6, 7, 8 };
    static constexpr std::array<int, 9> noteMasks { 0xFFF, 0xAB5, 0x5AD, 0x9AD, 0xAAD, 0x9B5, 0x295, 0x4A9, 0x4E9 };

    // The shared scale is normalised over nine choices, 0 to 8, so 0.625 x 8 gives choice 5. The
    // clamp keeps the table lookups in bounds.
    const auto choice = (size_t) std::clamp ((int) roundHalfAwayF (shared[1] * 8.0f), 0, 8);
    LinkValues module { shared[0], (float) scaleChoice[choice] * 0.5f, shared[2] };
    // A mask already present in the shared values is kept. Otherwise choice 5 takes mask entry 5,
    // 0x9B5 = 2485, and stores 2485 / 4095, about 0.607; 4095 is the full 12-bit mask.
    if (shared[2] == 0.0f && choice >= 3)
        module[2] = (float) noteMasks[(size_t) maskOfScale[choice]] / 4095.0f;
    return module;
}

float toSharedKeyScale (float moduleScale) noexcept
{
    // Maps the three module scales onto shared choices 0 to 2 of 8: 0.5 becomes 1 x 0.125 = 0.125,
    // which toModuleKeyValues turns back into 0.5. Shared choices 3 to 8 do not survive the trip,
    // as several of them fold into one module scale.
    return (float) std::clamp ((int) roundHalfAwayF (2.0f * moduleScale), 0, 2) * 0.125f;
}
} // namespace vantor
