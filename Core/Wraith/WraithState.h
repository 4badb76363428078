#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

namespace vantor::irverb
{
/** One impulse response that ships with the plug-in: its asset id, its file in the IR folder and the
    SHA-256 (lower-case hex) of that file's bytes, which is how a loaded file proves it is the one a
    state names. */
struct FactoryImpulse
{
    const char* assetId;
    const char* fileName;
    const char* sha256;
};

inline constexpr const char* userAssetId = "QWX_IR_USER";

/** The shipped impulse responses; the first is the one a new module starts with. */
extern const std::array<FactoryImpulse, 5> factoryImpulses;

/** The row whose asset id equals assetId exactly, or nullptr. */
const FactoryImpulse* findFactoryImpulse (const juce::String& assetId) noexcept;

/** What a module state names and how it transforms the IR, as the adapter prepares from it. The
    defaults are the adapter's starting record; the parser overwrites the fields it reaches. */
struct WraithPayload
{
    const FactoryImpulse* factoryImpulse = nullptr;
    juce::String userSha256; // empty for a factory IR
    double riseSeconds = 0.5;
    double space = 1.0;
    bool riseSync = false;
    double riseBeats = 1.0;
    double tempoBpm = 120.0;
    bool stretch = false;
    bool anticipate = false;
};

/** A new "wraith" module: a Module element of that type with a WraithIR child holding the defaults. */
std::unique_ptr<juce::XmlElement> defaultModuleState();

/** Reads a module state tree (may be null) into payload; the first refusal wins and leaves the fields
    reached so far. */
juce::Result parsePayload (const juce::XmlElement* moduleState, WraithPayload& payload);

/** True when the attribute is present, has no surrounding white space, parses whole as a decimal
    number and is finite; the value goes to out. */
bool readFiniteAttribute (const juce::XmlElement& element, const juce::String& name, double& out);

/** Where the factory files lie: the override when it is given, else the folder the plug-in ships them in. */
juce::File impulseFolder (const juce::File& overrideFolder = {});
} // namespace vantor::irverb
