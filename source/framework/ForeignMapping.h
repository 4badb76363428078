#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace vantor
{
/** One foreign rack module's settings as a module type's mapping sees them. A name is read with the
    module's key and "_" in front, or, when it starts with "@", as the rest of the name. The importer
    implements it; each module type's mapping, in its own folder, only reads and stores through it. */
class ForeignModuleMapper
{
public:
    virtual ~ForeignModuleMapper() = default;

    /** The foreign module key, as the preset names it ("heatx2"). */
    virtual const juce::String& key() const noexcept = 0;

    /** The named value as a number; 0 when absent. */
    virtual double read (const juce::String& name) const = 0;
    virtual bool has (const juce::String& name) const = 0;

    /** When the named value exists, stores it x scale at the target position: plain by default, or
        as a 0..1 fraction. */
    virtual void map (const juce::String& name, size_t target, double scale, bool normalised) = 0;
    virtual void map (const juce::String& name, std::string_view targetId, double scale, bool normalised) = 0;

    /** A value the mapping computed, in the target's units or as a fraction. Non-finite values change
        nothing; plain ones are clamped to the range; stepped ones land on their nearest step. */
    virtual void set (size_t target, double x) = 0;
    virtual void setFraction (size_t target, double x) = 0;

    template <typename Index>
        requires std::is_enum_v<Index>
    void map (const juce::String& name, Index target, double scale = 1.0)
    {
        map (name, static_cast<size_t> (target), scale, false);
    }

    template <typename Index>
        requires std::is_enum_v<Index>
    void fraction (const juce::String& name, Index target)
    {
        map (name, static_cast<size_t> (target), 1.0, true);
    }

    template <typename Index>
        requires std::is_enum_v<Index>
    void set (Index target, double x)
    {
        set (static_cast<size_t> (target), x);
    }

    template <typename Index>
        requires std::is_enum_v<Index>
    void setFraction (Index target, double x)
    {
        setFraction (static_cast<size_t> (target), x);
    }
};

/** Truncates toward zero; a value that is not finite, or lies beyond the int range, is clamped first. */
int foreignInteger (double value);

/** The entry of a table at a foreign index, the index clamped into the table. */
template <typename Table>
auto clampedEntry (const Table& table, int index)
{
    return table[(size_t) std::clamp (index, 0, (int) table.size() - 1)];
}

/** One voice's parameters of a voice-stack type, in the order the foreign voices are read. */
template <typename Param>
struct ForeignVoiceTargets
{
    Param enable, timing, pan, formant, level;
};

/** Maps the foreign voices "v1_" .. "vn_" (on, delay, pan as -1..1, formant, and the level under
    levelName) onto a voice stack. */
template <typename Param, size_t n>
void mapForeignVoices (ForeignModuleMapper& m, const std::array<ForeignVoiceTargets<Param>, n>& voices, const char* levelName)
{
    for (size_t i = 0; i < n; ++i)
    {
        const juce::String in = "v" + juce::String ((int) i + 1) + "_";
        m.map (in + "on", voices[i].enable);
        m.map (in + "delay", voices[i].timing);
        m.map (in + "pan", voices[i].pan, 100.0);
        m.map (in + "formant", voices[i].formant);
        m.map (in + levelName, voices[i].level);
    }
}

/** A foreign module key a type takes. A numbered key also takes further instances ("heatx2" .. "x4");
    where two types share a key, accepts chooses by the module's settings (read with the key in front). */
struct ForeignKey
{
    std::string_view key;
    bool numbered = true;
    bool (*accepts) (const ForeignModuleMapper& settings) = nullptr;
};

/** How a type takes the foreign rack's modules: the keys it takes, the mapping of their settings onto
    its parameters, and, for a type whose module element carries more than parameters, the mapping of
    the rest onto that element. */
struct ForeignPresetRole
{
    std::span<const ForeignKey> keys {};
    void (*mapParameters) (ForeignModuleMapper& m) = nullptr;
    void (*mapModuleElement) (const ForeignModuleMapper& m, juce::XmlElement& module) = nullptr;
    /** What changes on the finished module element when the preset puts the module on a send bus,
        whose send already carries the dry signal. */
    void (*placeOnSendBus) (juce::XmlElement& module) = nullptr;
};
} // namespace vantor
