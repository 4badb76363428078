/*
 * Holds the table of factory impulses, builds the state of a fresh module and parses a saved one
 * into a WraithPayload. Parsing goes from structure to identity, then to timing and switches, and
 * stops at the first failure. The payload is filled along the way, so its contents count only
 * after an ok result.
 */
#include "Core/Wraith/WraithState.h"

#include "framework/ImpulseFolders.h"

#include <charconv>
#include <cmath>

namespace vantor::irverb
{
// Digests of the files tools/irs writes into project/irs; regenerate both together.
const std::array<FactoryImpulse, 5> factoryImpulses { {
    { "QWX_IR_WRAITH_COURIER_01", "wraith-courier.wav", "89bfbde220ce7d3ebe41543c13dc07b00e4b1596a1e445fb9d5e4ebbe0153db1" },
    { "QWX_IR_EMBER_CHAMBER_01", "ember-chamber.wav", "eabc5c5b2faf6f2bb85f76c95830ecb16ab5ca28d187e2db36e805ed0d314faf" },
    { "QWX_IR_SILVER_HALL_01", "silver-hall.wav", "eccb6becba90e0aead86ee3b1bd19d910ab576788242b5c6856de77a100f9460" },
    { "QWX_IR_STONE_ROOM_01", "stone-room.wav", "ed9dddd0afde39a7ce0e067eb46c9358de72c1e74b03c340db8babe45719b131" },
    { "QWX_IR_ADLIB_PLATE_01", "adlib-plate.wav", "ea65780604d24470bd00e1c5112b14f5317301a1ef6a8d04f9412fa4229beafb" },
} };

namespace
{
constexpr const char* moduleTypeId = "wraith";
constexpr const char* irElement = "WraithIR";

bool isZeroOrOne (const juce::String& text)
{
    // Compares the text itself, so "true", "01" or an empty attribute is not accepted.
    return text == "0" || text == "1";
}
} // namespace

const FactoryImpulse* findFactoryImpulse (const juce::String& assetId) noexcept
{
    // The match is exact, including case. The returned pointer refers to the constant table and
    // stays valid for the whole run; an unknown id gives null.
    for (const auto& row : factoryImpulses)
        if (assetId == row.assetId)
            return &row;
    return nullptr;
}

std::unique_ptr<juce::XmlElement> defaultModuleState()
{
    auto module = std::make_unique<juce::XmlElement> ("Module");
    module->setAttribute ("typeId", moduleTypeId);
    auto* ir = module->createNewChildElement (irElement);
    ir->setAttribute ("schemaVersion", "1");
    // The id and hash come from the same row, as parsePayload demands. Moving another row to the
    // front changes the default impulse.
    ir->setAttribute ("assetId", factoryImpulses[0].assetId);
    ir->setAttribute ("sha256", factoryImpulses[0].sha256);
    ir->setAttribute ("reverseMode", "reversed-ir");
    ir->setAttribute ("riseSeconds", "0.5");
    ir->setAttribute ("space", "1");
    ir->setAttribute ("riseSync", "0");
    ir->setAttribute ("riseBeats", "1");
    ir->setAttribute ("tempoBpm", "120");
    ir->setAttribute ("transform", "stretch");
    ir->setAttribute ("anticipate", "0");
    return module;
}

bool readFiniteAttribute (const juce::XmlElement& element, const juce::String& name, double& out)
{
    // Every failure returns before out is assigned, so the caller's value stays as it was.
    if (! element.hasAttribute (name))
        return false;
    const auto text = element.getStringAttribute (name).toStdString();
    if (text.empty())
        return false;
    // from_chars takes no white space, no sign "+" and no hex prefix, and must consume the whole text.
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars (text.data(), end, value, std::chars_format::general);
    // Each test catches something different: "1e999" reports a range error, "1.5x" stops before
    // the end, and "inf" or "nan" parse but aren't finite.
    if (error != std::errc() || stop != end || ! std::isfinite (value))
        return false;
    out = value;
    return true;
}

juce::Result parsePayload (const juce::XmlElement* moduleState, WraithPayload& payload)
{
    if (moduleState == nullptr || ! moduleState->hasTagName ("Module"))
        return juce::Result::fail ("Wraith needs an explicit Module/WraithIR resource payload.");

    const juce::XmlElement* ir = nullptr;
    int irCount = 0;
    for (const auto* child : moduleState->getChildWithTagNameIterator (irElement))
    {
        ir = child;
        ++irCount;
    }
    // The count is tested first, so ir is not dereferenced when no child was found. Two or more
    // are refused rather than one being picked.
    if (irCount != 1 || ir->getStringAttribute ("schemaVersion") != "1"
        || ir->getStringAttribute ("reverseMode") != "reversed-ir")
        return juce::Result::fail ("Wraith requires one schema 1 WraithIR with causal reversed-ir mode.");

    const auto assetId = ir->getStringAttribute ("assetId");
    const auto sha256 = ir->getStringAttribute ("sha256");
    payload.factoryImpulse = findFactoryImpulse (assetId);
    // A user impulse has no table row to compare with, so only the form of its hash is checked: 64
    // lowercase hex digits. A factory impulse must match its row's hash, in either case.
    if (assetId == userAssetId)
    {
        if (sha256.length() != 64 || ! sha256.containsOnly ("0123456789abcdef"))
            return juce::Result::fail ("Wraith user IR needs its lowercase SHA-256.");
        payload.userSha256 = sha256;
    }
    else if (payload.factoryImpulse == nullptr || ! sha256.equalsIgnoreCase (payload.factoryImpulse->sha256))
    {
        return juce::Result::fail ("Wraith saved IR identity/hash is missing, unknown or mismatched; no substitute was loaded.");
    }

    if (! readFiniteAttribute (*ir, "riseSeconds", payload.riseSeconds) || ! readFiniteAttribute (*ir, "space", payload.space)
        || ! readFiniteAttribute (*ir, "riseBeats", payload.riseBeats) || ! readFiniteAttribute (*ir, "tempoBpm", payload.tempoBpm))
        return juce::Result::fail ("Wraith prepared timing fields must be explicit finite numbers.");

    // riseSync has no default: a missing attribute reads as empty text and is refused.
    const auto riseSync = ir->getStringAttribute ("riseSync");
    if (! isZeroOrOne (riseSync))
        return juce::Result::fail ("Wraith riseSync must be 0 or 1.");
    payload.riseSync = riseSync == "1";

    // These two may be absent and then mean varispeed and off. An attribute that is present with
    // another text is refused.
    const auto transform = ir->getStringAttribute ("transform", "varispeed");
    const auto anticipate = ir->getStringAttribute ("anticipate", "0");
    if ((transform != "varispeed" && transform != "stretch") || ! isZeroOrOne (anticipate))
        return juce::Result::fail ("Wraith transform must be stretch or varispeed and anticipate 0 or 1.");

    // Zero is allowed as a value of its own, apart from the range: 0 and 0.001 pass, 0.0005 does
    // not. NaN can't reach these comparisons, as readFiniteAttribute has already refused it.
    const bool riseInRange = payload.riseSeconds == 0.0 || (payload.riseSeconds >= 0.001 && payload.riseSeconds <= 4.0);
    if (payload.space < 0.25 || payload.space > 2.0 || ! riseInRange || payload.riseBeats < 0.03125 || payload.riseBeats > 16.0
        || payload.tempoBpm < 0.0 || payload.tempoBpm > 1000.0)
        return juce::Result::fail ("Wraith prepared timing is outside prototype bounds (tempo 0 selects the 120 BPM fallback).");

    // The two switches are stored only after every check has passed.
    payload.stretch = transform == "stretch";
    payload.anticipate = anticipate == "1";
    return juce::Result::ok();
}

juce::File impulseFolder (const juce::File& overrideFolder)
{
    // A default-constructed File stands for no override; any other path is returned as given,
    // without testing that it exists.
    if (overrideFolder != juce::File())
        return overrideFolder;
    return impulseFolders().shippedFolder();
}
} // namespace vantor::irverb
