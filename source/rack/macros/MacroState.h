#pragma once

#include "rack/graph/Graph.h"
#include "rack/macros/MacroParameter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::macros
{
inline constexpr int maxBindings = 64;

/** One target of a macro: a module parameter (module and parameter index) or the level of a bus
    (bus index), with the curve through three anchors that maps the macro value to the target. */
struct MacroBinding
{
    int moduleIndex = -1;
    int parameterIndex = -1;
    int steps = 0;
    int busIndex = -1;
    float defaultPosition = 0.5f; // macro value at which the target takes the middle anchor, 0..1 exclusive
    std::array<float, 3> anchors {};
    bool discrete = false;

    bool isBusTarget() const noexcept { return busIndex >= 0; }
    bool operator== (const MacroBinding&) const = default;
};

/** What a binding names, for the message-thread writes into the edit rack: a module uuid and parameter
    id, or a bus id and "gainDb". */
struct MacroTarget
{
    juce::String id;
    juce::String parameter;
    bool operator== (const MacroTarget&) const = default;
};

/** One macro's bindings. The array has a fixed size so the audio thread reads it without indirection;
    the tables are replaced only while the audio path is paused. */
struct MacroTable
{
    int count = 0;
    std::array<MacroBinding, maxBindings> bindings {};
    std::vector<MacroTarget> targets;

    /** Same curves and same targets, in the same order. */
    bool sameBindings (const MacroTable& other) const;
};

/** The processor's macro bindings, with per macro the change counter last applied to the live rack
    (audio thread) and to the edit rack (message thread). */
struct MacroState
{
    std::array<MacroTable, macroCount> tables {};
    std::array<std::uint32_t, macroCount> audioCounters {};
    std::array<std::uint32_t, macroCount> messageCounters {};
    int dropped = 0;
};

/** A UiState document read against a rack: tables, names and positions. */
struct ParsedMacroState
{
    std::array<MacroTable, macroCount> tables {};
    std::array<juce::String, macroCount> names;
    std::array<float, macroCount> positions { 0.5f, 0.5f, 0.5f, 0.5f };
    int dropped = 0;
};

/** The curve through the anchors at macro value x (not clamped to the target's range). */
float mapMacro (const MacroBinding& binding, float x) noexcept;
/** A module target's normalised value: non-finite gives 0, clamped to 0..1, snapped to the steps. */
float moduleTargetValue (const MacroBinding& binding, float x) noexcept;
/** A bus target's level in dB: 0 gives -60 dB, 1 gives +6 dB. */
float busTargetDb (const MacroBinding& binding, float x) noexcept;

/** Reads the macros of a UiState document against the rack's modules and bus ids; invalid entries are
    dropped one by one and counted. */
ParsedMacroState parseMacroState (const juce::var& uiState, std::span<const graph::ModuleRef> modules,
                                  const juce::StringArray& busIds);
} // namespace vantor::macros
