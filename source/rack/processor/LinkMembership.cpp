// Instance links: the memberships of this processor in the process-wide link groups, the message
// thread's sync with them, the audio thread's lock-free read and the link timer.
#include "rack/processor/LinkMembership.h"

#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "framework/Rounding.h"
#include "rack/RackRuntime.h"
#include "rack/processor/AudioPath.h"
#include "rack/processor/AutomationBridge.h"

#include <cstdlib>
#include <thread>

namespace vantor
{
namespace
{
std::atomic<juce::uint32> instanceCounter { 0 };

juce::int64 makeInstanceId()
{
    // The low 16 bits count, so two processors differ even when the random source repeats.
    const auto counted = (juce::int64) (instanceCounter.fetch_add (1) + 1) & 0xffff;
    const auto random = juce::Random::getSystemRandom().nextInt64();
    return (random & ~(juce::int64) 0xffff) | counted;
}

/** A normalised value with three decimals, rounded halves away from zero. */
juce::String threeDecimals (float value)
{
    const long thousandths = roundHalfAway ((double) value * 1000.0);
    const long magnitude = std::labs (thousandths);
    return juce::String (thousandths < 0 ? "-" : "") + juce::String (magnitude / 1000) + "."
         + juce::String (magnitude % 1000).paddedLeft ('0', 3);
}

/** The module's values of a membership's parameters (0 where absent). */
LinkValues moduleValues (const graph::ModuleRef& module, const LinkRecord& membership)
{
    LinkValues values {};
    for (size_t i = 0; i < values.size(); ++i)
    {
        const int index = membership.parameterIndexes[i];
        if (index >= 0 && (size_t) index < module.values.size())
            values[i] = module.values[(size_t) index];
    }
    return values;
}

/** Shared values as the membership's module reads them. */
LinkValues forModule (const LinkRecord& membership, const LinkValues& shared) noexcept
{
    return membership.translateKey ? toModuleKeyValues (shared) : shared;
}

/** A module's values in the shared form, as it writes them when its group has none yet. */
LinkValues toShared (const LinkRecord& membership, const LinkValues& values) noexcept
{
    if (! membership.translateKey)
        return values;
    return { values[0], toSharedKeyScale (values[1]), values[2] };
}

/** The message thread's read: the sequence lock, yielding while a write is under way; gives up after
    64 attempts (the next pass tries again). */
bool readGroupYielding (const LinkGroupState& state, LinkSnapshot& snapshot)
{
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        if (tryReadLinkGroup (state, snapshot))
            return true;
        std::this_thread::yield();
    }
    return false;
}

bool hasParameter (const graph::ModuleRef& module, int index)
{
    return index >= 0 && (size_t) index < module.values.size();
}
} // namespace

//==============================================================================
class LinkMembership::Timer final : public juce::Timer
{
public:
    explicit Timer (LinkMembership& owner) : links (owner) {}
    void timerCallback() override { links.runTimerPass(); }

private:
    LinkMembership& links;
};

LinkMembership::LinkMembership (const std::unique_ptr<RackRuntime>& editRack, AudioPath& audioPath,
                                AutomationBridge& automationBridge, std::recursive_mutex& stateLock)
    : editing (editRack), audio (audioPath), automation (automationBridge), lock (stateLock), instance (makeInstanceId())
{
}

LinkMembership::~LinkMembership()
{
    stopTimer();
    leaveGroups();
}

void LinkMembership::startTimer()
{
    // A bare command-line host has no message loop: nothing would ever call the timer back.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    timer = std::make_unique<Timer> (*this);
    timer->startTimerHz (10);
}

void LinkMembership::stopTimer()
{
    timer.reset();
}

void LinkMembership::setScope (const juce::String& newScope)
{
    scope = isValidLinkScope (newScope) ? newScope : juce::String();
}

void LinkMembership::runTimerPass()
{
    const std::scoped_lock guard (lock);
    catchUp();
    if (republishPending && audio.isPrepared())
        republishPaused();
}

bool LinkMembership::catchUp()
{
    const std::scoped_lock guard (lock);
    const bool taken = automation.catchUpHostAutomation();
    const bool linked = sync();
    if (linked && ! taken)
        automation.noteAutomationChanged();
    return taken || linked;
}

void LinkMembership::republishIfSignatureChanged()
{
    const std::scoped_lock guard (lock);
    if (signature (editRack().moduleRefs()) != signatureText)
        republishPaused();
}

void LinkMembership::republishPaused()
{
    audio.pause();
    publish();
    // Only a processor with a running live rack resumes; one that is not ready stays silent.
    audio.resumeIfReady();
}

void LinkMembership::leaveGroups() noexcept
{
    for (int i = 0; i < total; ++i)
        if (auto* group = records[(size_t) i].groupState)
            group->members.fetch_sub (1, std::memory_order_acq_rel);
    total = 0;
}

juce::String LinkMembership::signature (const std::vector<graph::ModuleRef>& modules) const
{
    juce::String text = scope;
    for (const auto& module : modules)
        for (const char* id : { "group", "group-enable", "key-link" })
        {
            const int index = paramIndex (toView (module.typeId), id);
            if (index < 0)
                continue;
            const float value = hasParameter (module, index) ? module.values[(size_t) index] : 0.0f;
            text << "|" << module.uuid << ":" << id << "=" << threeDecimals (value);
        }
    return text;
}

void LinkMembership::applyLinkedValues (RackRuntime& rack, const LinkRecord& membership, const LinkValues& values)
{
    // A rack without the module (a live rack that is not prepared yet) simply takes nothing.
    for (size_t i = 0; i < values.size(); ++i)
        if (membership.parameterIds[i].isNotEmpty())
            rack.setModuleParameter (membership.moduleUuid, membership.parameterIds[i], values[i]);
}

void LinkMembership::setKeySet (RackRuntime& rack, const LinkRecord& membership)
{
    if (membership.keySetIndex != -1)
        rack.setModuleParameter (membership.moduleUuid, "key-set", 1.0f);
}

//==============================================================================
void LinkMembership::publish()
{
    // The audio thread reads the memberships without a lock: they change only while it is kept out.
    jassert (audio.isPaused());

    auto& editRack = *editing;
    auto& liveRack = *audio.liveRack();
    const auto modules = editRack.moduleRefs();
    signatureText = signature (modules);

    leaveGroups();
    republishPending = false;
    if (! isValidLinkScope (scope))
        return;

    auto& registryOfLinks = LinkRegistry::instance();
    for (size_t m = 0; m < modules.size() && total < maxMemberships; ++m)
    {
        const auto& module = modules[m];
        const auto type = toView (module.typeId);
        if (! hasIntegratedEngine (type))
            continue;
        const auto definition = linkGroupOf (module);
        if (definition.group == 0)
            continue;

        LinkRecord membership;
        membership.moduleIndex = (int) m;
        membership.moduleUuid = module.uuid;
        bool resolved = true;
        for (size_t i = 0; i < definition.parameterIds.size(); ++i)
        {
            if (definition.parameterIds[i] == nullptr)
                continue;
            membership.parameterIds[i] = definition.parameterIds[i];
            membership.parameterIndexes[i] = paramIndex (type, definition.parameterIds[i]);
            resolved = resolved && hasParameter (module, membership.parameterIndexes[i]);
        }
        if (! resolved)
            continue;
        if (const auto* traits = findTraits (type); traits != nullptr && traits->link.keyTranslation != nullptr)
        {
            membership.translateKey = true;
            membership.keySetIndex = paramIndex (type, traits->link.keyTranslation);
        }

        auto* group = registryOfLinks.groupFor (scope, definition.group);
        if (group == nullptr)
            continue; // all 32 scope slots hold other scopes

        const auto own = moduleValues (module, membership);
        LinkSnapshot shared;
        if (! registryOfLinks.writeFirstOrRead (*group, toShared (membership, own), instance, shared))
        {
            // The group has values already: this module adopts them in both racks.
            const auto adopted = forModule (membership, shared.values);
            if (adopted != own)
            {
                applyLinkedValues (editRack, membership, adopted);
                applyLinkedValues (liveRack, membership, adopted);
            }
        }

        group->members.fetch_add (1, std::memory_order_acq_rel);
        membership.groupState = group;
        membership.audioVersion = membership.messageVersion = shared.version;
        records[(size_t) total++] = std::move (membership);
    }
}

bool LinkMembership::sync()
{
    const std::scoped_lock guard (lock);
    if (total == 0 && scope.isEmpty())
        return false;

    auto& editRack = *editing;
    const auto modules = editRack.moduleRefs();
    if (signature (modules) != signatureText)
        republishPending = true;

    bool changed = false;
    std::array<bool, maxMemberships> handled {};
    for (int k = 0; k < total; ++k)
    {
        auto& membership = records[(size_t) k];
        if (handled[(size_t) k] || membership.groupState == nullptr || membership.moduleIndex < 0
            || (size_t) membership.moduleIndex >= modules.size())
            continue;
        const auto& module = modules[(size_t) membership.moduleIndex];
        if (module.uuid != membership.moduleUuid)
            continue;

        const auto own = moduleValues (module, membership);
        LinkSnapshot shared;
        if (! readGroupYielding (*membership.groupState, shared))
            continue;
        const auto theirs = forModule (membership, shared.values);

        if (shared.version != membership.messageVersion)
        {
            if (shared.writer != instance)
            {
                if (theirs != own)
                    applyLinkedValues (editRack, membership, theirs);
                if (hasParameter (module, membership.keySetIndex) && module.values[(size_t) membership.keySetIndex] < 0.5f)
                    setKeySet (editRack, membership);
            }
            membership.messageVersion = shared.version;
            changed = true;
            continue;
        }
        if (theirs == own)
            continue;

        publishOwnChange (k, own, theirs, shared, handled);
        changed = true;
    }
    return changed;
}

void LinkMembership::publishOwnChange (int k, const LinkValues& own, const LinkValues& theirs, const LinkSnapshot& shared,
                                       std::array<bool, maxMemberships>& handled)
{
    auto& editRack = *editing;
    auto& liveRack = *audio.liveRack();
    auto& membership = records[(size_t) k];
    LinkValues published = own;
    if (membership.translateKey)
    {
        published[1] = toSharedKeyScale (own[1]);
        if (own[1] != theirs[1])
        {
            // A new scale: the note set it implies replaces any linked one.
            published[2] = 0.0f;
            const LinkValues reset { own[0], own[1], 0.0f };
            applyLinkedValues (editRack, membership, reset);
            applyLinkedValues (liveRack, membership, reset);
        }
        else if (own[2] == theirs[2])
        {
            // Only the key moved: the shared scale and notes stay exactly as they were.
            published[1] = shared.values[1];
            published[2] = shared.values[2];
        }
    }
    membership.messageVersion = LinkRegistry::instance().write (*membership.groupState, published, instance);

    for (int other = 0; other < total; ++other)
    {
        auto& sibling = records[(size_t) other];
        if (other == k || sibling.groupState != membership.groupState)
            continue;
        const auto values = forModule (sibling, published);
        for (auto* rack : { &editRack, &liveRack })
        {
            applyLinkedValues (*rack, sibling, values);
            setKeySet (*rack, sibling);
        }
        sibling.messageVersion = membership.messageVersion;
        handled[(size_t) other] = true;
    }
}

void LinkMembership::applyRealtime (RackRuntime& liveRack) noexcept
{
    for (int k = 0; k < total; ++k)
    {
        auto& membership = records[(size_t) k];
        LinkSnapshot shared;
        if (membership.groupState == nullptr || ! tryReadLinkGroup (*membership.groupState, shared)
            || shared.version == membership.audioVersion)
            continue;
        if (shared.writer == instance)
        {
            // Our own write: the live rack has these values already, and may have moved on since.
            membership.audioVersion = shared.version;
            continue;
        }

        const auto values = forModule (membership, shared.values);
        bool busyRack = false;
        auto write = [&] (int parameterIndex, float value) {
            if (liveRack.setParameterRealtime (membership.moduleIndex, parameterIndex, value) == RackRuntime::busyRetry)
                busyRack = true;
        };
        // The key is marked as set together with the key itself.
        write (membership.parameterIndexes[0], values[0]);
        if (membership.keySetIndex != -1)
            write (membership.keySetIndex, 1.0f);
        write (membership.parameterIndexes[1], values[1]);
        if (membership.parameterIndexes[2] >= 0)
            write (membership.parameterIndexes[2], values[2]);
        if (! busyRack)
            membership.audioVersion = shared.version; // else the next block tries again
    }
}
} // namespace vantor
