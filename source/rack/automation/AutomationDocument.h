#pragma once

#include "rack/automation/AutomationSlots.h"
#include "rack/macros/MacroState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

namespace vantor::automation
{
/** One binding as the host state stores it (slot 0-based). */
struct StoredBinding
{
    int slot = 0;
    juce::String uuid, typeId, parameter;
    int parameterSchema = 0;
};

/** What an `Automation` element carries: bindings with their values and the macro positions. */
struct StoredAutomation
{
    std::vector<StoredBinding> bindings;
    std::vector<float> values;
    std::array<float, macros::macroCount> macroPositions { 0.5f, 0.5f, 0.5f, 0.5f };
    bool macroPositionsGiven = false;
};

/** The `Automation` element: schema, capacity, the four macro values, then one `Binding` per slot
    whose binding is not free, in slot order. The status is not stored; applying the state works it
    out again. */
std::unique_ptr<juce::XmlElement> writeAutomationElement (const Registry& registry,
                                                          const std::array<float, macros::macroCount>& macroValues);

/** Reads an `Automation` element (none is fine) into `parsed`, refusing the whole element at the first
    invalid entry. Nothing else is changed. */
juce::Result readAutomationElement (const juce::XmlElement* element, int slotCount, StoredAutomation& parsed);

/** Revisions and the rack document (the edit rack as the page's JSON document, void when it cannot be
    described) that the automation document reports with the bindings. */
struct DocumentContext
{
    juce::int64 stateRevision = 0;
    juce::int64 automationRevision = 0;
    juce::var rackDocument;
};

/** The automation document the page reads: capacity, use, revisions, one object per non-free binding
    (with the value from the rack document where the binding is live) and the resolved macro targets. */
juce::var automationDocument (const Registry& registry, const std::array<macros::MacroTable, macros::macroCount>& macroTables,
                              const DocumentContext& context);
} // namespace vantor::automation
