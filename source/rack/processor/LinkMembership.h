#pragma once

#include "rack/links/LinkRegistry.h"
#include "rack/graph/Graph.h"

#include <juce_events/juce_events.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace vantor
{
class AudioPath;
class AutomationBridge;
class RackRuntime;

/** This processor's memberships in the process-wide link groups: rebuilt from the edit rack, synced
    with the groups on the message thread, read lock-free on the audio thread, and the timer that
    drives the sync. */
class LinkMembership
{
public:
    static constexpr int maxMemberships = 64;

    /** `editRack`: where the processor keeps its edit rack (replaced whenever a state is applied). */
    LinkMembership (const std::unique_ptr<RackRuntime>& editRack, AudioPath& audioPath, AutomationBridge& automation,
                    std::recursive_mutex& stateLock);
    ~LinkMembership();

    LinkMembership (const LinkMembership&) = delete;
    LinkMembership& operator= (const LinkMembership&) = delete;

    /** 10 Hz on the message thread, when a message loop exists: `runTimerPass`. */
    void startTimer();
    void stopTimer();
    bool hasTimer() const noexcept { return timer != nullptr; }

    /** The scope of the rack state being applied (an invalid one reads as none). */
    void setScope (const juce::String& scope);
    juce::String scopeName() const { return scope; }
    juce::int64 instanceId() const noexcept { return instance; }

    /** Rebuilds the memberships from the edit rack (message thread, audio path paused by the caller). */
    void publish();
    /** Carries group values into the edit rack and this processor's changes out to the group
        (message thread, under the state lock); true when anything changed. */
    bool sync();
    /** The whole catch-up: host automation and macros into the edit rack, then the sync; true when
        anything changed (the automation revision then moves once). */
    bool catchUp();
    /** Takes over group values written by other processors into the live rack (audio thread, once a block). */
    void applyRealtime (RackRuntime& liveRack) noexcept;
    /** The link scope and every module's group, group-enable and key-link values: when it changes,
        the memberships must be rebuilt. */
    juce::String signature (const std::vector<graph::ModuleRef>& modules) const;
    /** What the timer does: the catch-up (which ends with the sync), and a rebuild of the memberships
        (audio paused) when the signature changed on a prepared processor. */
    void runTimerPass();
    /** After the running racks were updated in place: rebuilds the memberships, pausing the audio
        path for it, only when the link signature of the edit rack changed (state lock held). */
    void republishIfSignatureChanged();
    void leaveGroups() noexcept;

    int count() const noexcept { return total; }
    const LinkRecord& membership (int index) const noexcept { return records[(size_t) index]; }
    juce::String storedSignature() const { return signatureText; }
    bool isRepublishPending() const noexcept { return republishPending; }

private:
    class Timer;

    void republishPaused();
    void applyLinkedValues (RackRuntime& rack, const LinkRecord& membership, const LinkValues& values);
    void setKeySet (RackRuntime& rack, const LinkRecord& membership);
    /** sync's second half: membership k's module changed here, so its values go out to the group and to
        this instance's other members of it, which are marked handled. */
    void publishOwnChange (int k, const LinkValues& own, const LinkValues& theirs, const LinkSnapshot& shared,
                           std::array<bool, maxMemberships>& handled);

    RackRuntime& editRack() const { return *editing; }

    const std::unique_ptr<RackRuntime>& editing;
    AudioPath& audio;
    AutomationBridge& automation;
    std::recursive_mutex& lock;
    const juce::int64 instance;
    juce::String scope;
    std::array<LinkRecord, maxMemberships> records;
    int total = 0;
    juce::String signatureText;
    bool republishPending = false;
    std::unique_ptr<Timer> timer;
};
} // namespace vantor
