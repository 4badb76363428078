#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vantor
{
/** The displays the page can draw for a module; a type declares the ones that fit it and the page
    draws those, reading the type's description rather than its id. */
enum class ModuleDisplay
{
    equaliser,  // the equaliser's response and analyser (stands in for the scope)
    impulse,    // the IR reverb's prepared kernels
    transfer,   // a static input/output curve
    decay,      // a reverb's level over the last seconds
    modulation, // a modulation trace
    voices,     // the level of each voice
    heads,      // tape head echo times
    sides,      // a compressor's per-side figures
    pitch,      // pitch classes and key; a type with voices shows the note heard beside them instead
    response,   // the response an equaliser without a display of its own puts on the programme
    reduction,  // gain reduction over time, with the type's meter fields in words
    scope,      // input and output spectrum and waveform
    irLibrary,  // the impulse response chooser and loader
};

/** The name of each display in the type descriptions the page reads, in ModuleDisplay order. */
inline constexpr std::array<std::string_view, 13> moduleDisplayNames { "equaliser", "impulse", "transfer", "decay",
                                                                      "modulation", "voices", "heads", "sides",
                                                                      "pitch", "response", "reduction", "scope",
                                                                      "ir-library" };

class DisplaySet
{
public:
    constexpr DisplaySet() = default;
    constexpr DisplaySet (std::initializer_list<ModuleDisplay> displays)
    {
        for (const auto display : displays)
            bits |= 1u << (unsigned) display;
    }

    constexpr bool contains (ModuleDisplay display) const noexcept { return (bits & (1u << (unsigned) display)) != 0; }
    constexpr bool operator== (const DisplaySet&) const = default;

private:
    std::uint32_t bits = 0;
};

/** What a type that declares nothing else shows: its input and output. */
inline constexpr DisplaySet displaysOfAPlainModule { ModuleDisplay::scope };
} // namespace vantor
