/*
 * Checks how a Wraith module state in XML becomes a WraithPayload, along with the factory impulse
 * table and the folder its files are loaded from. Most parser cases start from
 * defaultModuleState(), which is known to parse, and change a few attributes through stateWith, so
 * a refusal comes from those changes alone. Parsing works on the XML only; the table test is the
 * one that hashes the files themselves. The file tests need VANTOR_FACTORY_IRS_DIR to name the
 * factory folder, and an irs folder beside the test executable.
 */
#include "Core/Wraith/WraithState.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using namespace vantor;
using namespace vantor::irverb;

namespace
{
const juce::String userDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The path is fixed when the test is compiled, unlike impulseFolder(), which looks beside the
// running executable.
juce::File factoryFolder()
{
    return juce::File (VANTOR_FACTORY_IRS_DIR);
}

/** The default module state with some WraithIR attributes replaced (a value of "-" removes one). */
std::unique_ptr<juce::XmlElement> stateWith (std::initializer_list<std::pair<const char*, const char*>> changes)
{
    auto state = defaultModuleState();
    // Points into the tree that state owns, so it stays valid when the unique_ptr is returned. The
    // default state must hold a WraithIR, as the pointer is used without a check.
    auto* ir = state->getChildByName ("WraithIR");
    for (const auto& [name, value] : changes)
    {
        // Removing an attribute and setting it to an empty text are different inputs, hence the
        // marker. Other values are stored as plain text, which lets a case pass a malformed number
        // such as " 1" unchanged.
        if (juce::String (value) == "-")
            ir->removeAttribute (name);
        else
            ir->setAttribute (name, value);
    }
    return state;
}
} // namespace

TEST (WraithState, DefaultModuleStateNamesTheFirstFactoryIrInAttributeOrder)
{
    const auto state = defaultModuleState();
    // Comparing the whole text fixes attribute order and number format: here space is "1", not
    // "1.0". The digest is taken from the table, so a changed first row needs no edit to that
    // part.
    EXPECT_EQ (state->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               juce::String ("<Module typeId=\"wraith\"><WraithIR schemaVersion=\"1\" assetId=\"QWX_IR_WRAITH_COURIER_01\" sha256=\"")
                   + factoryImpulses[0].sha256
                   + "\" reverseMode=\"reversed-ir\" riseSeconds=\"0.5\" space=\"1\" riseSync=\"0\" riseBeats=\"1\""
                     " tempoBpm=\"120\" transform=\"stretch\" anticipate=\"0\"/></Module>");

    WraithPayload payload;
    ASSERT_TRUE (parsePayload (state.get(), payload).wasOk());
    // Compares addresses: the payload refers to the table row itself. A factory impulse leaves
    // userSha256 empty.
    EXPECT_EQ (payload.factoryImpulse, &factoryImpulses[0]);
    EXPECT_TRUE (payload.userSha256.isEmpty());
    EXPECT_TRUE (payload.stretch);
    EXPECT_FALSE (payload.anticipate);
}

TEST (WraithState, EveryShippedFileHasItsTableDigest)
{
    // Both lists follow the order of factoryImpulses and need an entry for each of its rows,
    // because the loop runs to the table's size and indexes them with the same i.
    const char* const files[] = { "wraith-courier.wav", "ember-chamber.wav", "silver-hall.wav", "stone-room.wav", "adlib-plate.wav" };
    const char* const ids[] = { "QWX_IR_WRAITH_COURIER_01", "QWX_IR_EMBER_CHAMBER_01", "QWX_IR_SILVER_HALL_01",
                                "QWX_IR_STONE_ROOM_01", "QWX_IR_ADLIB_PLATE_01" };
    for (size_t i = 0; i < factoryImpulses.size(); ++i)
    {
        const auto& row = factoryImpulses[i];
        EXPECT_STREQ (row.assetId, ids[i]);
        EXPECT_STREQ (row.fileName, files[i]);
        const auto file = factoryFolder().getChildFile (row.fileName);
        ASSERT_TRUE (file.existsAsFile()) << row.fileName;
        // toHexString gives lowercase digits, so the table must hold its digests in lowercase for
        // this exact comparison to pass.
        EXPECT_EQ (juce::SHA256 (file).toHexString(), juce::String (row.sha256)) << row.fileName;
        EXPECT_EQ (findFactoryImpulse (row.assetId), &row);
    }
    EXPECT_EQ (findFactoryImpulse ("qwx_ir_stone_room_01"), nullptr) << "asset ids match exactly";
}

TEST (WraithState, ImpulseFolderTakesAnOverrideElseTheResourcesIrs)
{
    // An override is returned as it is, with no irs folder appended. Without one, the result is
    // the irs folder next to the current executable.
    EXPECT_EQ (impulseFolder (juce::File ("/tmp/elsewhere")), juce::File ("/tmp/elsewhere"));
    EXPECT_EQ (impulseFolder(), juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("irs"));
    EXPECT_TRUE (impulseFolder().getChildFile (factoryImpulses[0].fileName).existsAsFile()) << "the tests get the factory files beside them";
}

TEST (WraithState, FiniteAttributeReadsOnlyAWholeFiniteDecimal)
{
    struct Case
    {
        const char* text; // nullptr: absent
        bool accepted;
        double value;
    };
    // The whole text has to be one number, so blanks on either side, a unit, a leading plus or a
    // decimal comma are refused. "1e999" has a valid form but is too large for a double and would
    // become infinite, so it is refused like "inf".
    const Case cases[] = {
        { "0.5", true, 0.5 },     { "-2", true, -2.0 },     { "1e3", true, 1000.0 }, { "120", true, 120.0 },
        { nullptr, false, 0 },    { "", false, 0 },         { " 0.5", false, 0 },    { "0.5 ", false, 0 },
        { "0.5s", false, 0 },     { "+1", false, 0 },       { "nan", false, 0 },     { "inf", false, 0 },
        { "1e999", false, 0 },    { "0x10", false, 0 },     { "1,5", false, 0 },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement element ("WraithIR");
        if (c.text != nullptr)
            element.setAttribute ("space", c.text);
        // No accepted case has the value -7, so finding it afterwards shows that a refusal left
        // the output untouched.
        double value = -7.0;
        EXPECT_EQ (readFiniteAttribute (element, "space", value), c.accepted) << (c.text ? c.text : "(absent)");
        EXPECT_EQ (value, c.accepted ? c.value : -7.0) << (c.text ? c.text : "(absent)");
    }
}

// Each refused case also breaks a later rule where it can: the earlier rule must answer.
TEST (WraithState, PayloadParserTexts)
{
    // These messages are listed in the order the parser answers. A case such as schema 2 with
    // space 9 breaks the schema rule and the bounds, and must report the schema. The user hash and
    // the identity messages are alternatives, chosen by whether assetId is userAssetId.
    const juce::String needsPayload = "Wraith needs an explicit Module/WraithIR resource payload.";
    const juce::String oneIr = "Wraith requires one schema 1 WraithIR with causal reversed-ir mode.";
    const juce::String userHash = "Wraith user IR needs its lowercase SHA-256.";
    const juce::String identity = "Wraith saved IR identity/hash is missing, unknown or mismatched; no substitute was loaded.";
    const juce::String explicitNumbers = "Wraith prepared timing fields must be explicit finite numbers.";
    const juce::String syncText = "Wraith riseSync must be 0 or 1.";
    const juce::String transformText = "Wraith transform must be stretch or varispeed and anticipate 0 or 1.";
    const juce::String bounds = "Wraith prepared timing is outside prototype bounds (tempo 0 selects the 120 BPM fallback).";
    const auto upperFactory = juce::String (factoryImpulses[2].sha256).toUpperCase();

    struct Case
    {
        const char* name;
        // Owning the tree makes Case movable but not copyable, so the cases are pushed one at a
        // time; a vector's initializer list would have to copy them.
        std::unique_ptr<juce::XmlElement> state;
        juce::String message; // empty: accepted
    };
    std::vector<Case> cases;
    cases.push_back ({ "no tree", nullptr, needsPayload });
    cases.push_back ({ "another element", std::make_unique<juce::XmlElement> ("WraithIR"), needsPayload });
    {
        auto none = defaultModuleState();
        none->deleteAllChildElementsWithTagName ("WraithIR");
        cases.push_back ({ "no WraithIR", std::move (none), oneIr });
        auto two = defaultModuleState();
        // addChildElement takes ownership of the copy, so the raw new needs no delete.
        two->addChildElement (new juce::XmlElement (*two->getChildByName ("WraithIR")));
        cases.push_back ({ "two WraithIR", std::move (two), oneIr });
    }
    cases.push_back ({ "schema 2", stateWith ({ { "schemaVersion", "2" }, { "space", "9" } }), oneIr });
    cases.push_back ({ "schema absent", stateWith ({ { "schemaVersion", "-" } }), oneIr });
    cases.push_back ({ "forward reverse mode", stateWith ({ { "reverseMode", "forward" }, { "sha256", "x" } }), oneIr });
    // The two kinds of digest differ in case handling: a user digest must be lowercase, while a
    // factory digest in capitals still matches its row, as a later case shows. The temporary
    // upper-case string lives until the end of this statement, after stateWith has stored its
    // text.
    cases.push_back ({ "user digest in capitals", stateWith ({ { "assetId", userAssetId }, { "sha256", userDigest.toUpperCase().toRawUTF8() } }), userHash });
    cases.push_back ({ "user digest too short", stateWith ({ { "assetId", userAssetId }, { "sha256", "abc" }, { "space", "x" } }), userHash });
    cases.push_back ({ "user digest", stateWith ({ { "assetId", userAssetId }, { "sha256", userDigest.toRawUTF8() } }), {} });
    cases.push_back ({ "unknown asset", stateWith ({ { "assetId", "QWX_IR_OTHER" }, { "space", "x" } }), identity });
    cases.push_back ({ "asset id in other case", stateWith ({ { "assetId", "qwx_ir_wraith_courier_01" } }), identity });
    cases.push_back ({ "another row's digest", stateWith ({ { "sha256", factoryImpulses[1].sha256 } }), identity });
    cases.push_back ({ "factory digest in capitals",
                       stateWith ({ { "assetId", factoryImpulses[2].assetId }, { "sha256", upperFactory.toRawUTF8() } }), {} });
    cases.push_back ({ "space with a leading blank", stateWith ({ { "space", " 1" }, { "riseSync", "2" } }), explicitNumbers });
    cases.push_back ({ "riseBeats absent", stateWith ({ { "riseBeats", "-" } }), explicitNumbers });
    cases.push_back ({ "tempo trailing text", stateWith ({ { "tempoBpm", "120bpm" } }), explicitNumbers });
    cases.push_back ({ "rise not a number", stateWith ({ { "riseSeconds", "nan" } }), explicitNumbers });
    cases.push_back ({ "riseSync true", stateWith ({ { "riseSync", "true" }, { "transform", "x" } }), syncText });
    cases.push_back ({ "riseSync absent", stateWith ({ { "riseSync", "-" } }), syncText });
    cases.push_back ({ "transform other", stateWith ({ { "transform", "granular" }, { "space", "9" } }), transformText });
    cases.push_back ({ "anticipate yes", stateWith ({ { "anticipate", "yes" } }), transformText });
    // The refused values lie just outside the limits that the edge cases accept: space 0.25 to 2,
    // riseBeats 0.03125 to 16, tempoBpm 0 to 1000. riseSeconds has a gap: 0 is accepted, 0.0005 is
    // not, and 0.001 up to 4 is accepted again.
    cases.push_back ({ "space 2.01", stateWith ({ { "space", "2.01" } }), bounds });
    cases.push_back ({ "space 0.24", stateWith ({ { "space", "0.24" } }), bounds });
    cases.push_back ({ "rise 0.0005", stateWith ({ { "riseSeconds", "0.0005" } }), bounds });
    cases.push_back ({ "rise 4.001", stateWith ({ { "riseSeconds", "4.001" } }), bounds });
    cases.push_back ({ "beats 0.03", stateWith ({ { "riseBeats", "0.03" } }), bounds });
    cases.push_back ({ "beats 17", stateWith ({ { "riseBeats", "17" } }), bounds });
    cases.push_back ({ "tempo -1", stateWith ({ { "tempoBpm", "-1" } }), bounds });
    cases.push_back ({ "tempo 1001", stateWith ({ { "tempoBpm", "1001" } }), bounds });
    cases.push_back ({ "edges", stateWith ({ { "space", "0.25" }, { "riseSeconds", "0" }, { "riseBeats", "0.03125" }, { "tempoBpm", "0" } }), {} });
    cases.push_back ({ "upper edges", stateWith ({ { "space", "2" }, { "riseSeconds", "4" }, { "riseBeats", "16" }, { "tempoBpm", "1000" } }), {} });
    cases.push_back ({ "rise 0.001", stateWith ({ { "riseSeconds", "0.001" } }), {} });

    for (const auto& c : cases)
    {
        // A new payload for each case, because a refused parse can leave fields filled in.
        WraithPayload payload;
        const auto result = parsePayload (c.state.get(), payload);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
    }
}

TEST (WraithState, PayloadFieldsAndTheOlderFormWithoutTransform)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<juce::XmlElement> state;
        bool stretch, anticipate, riseSync;
        double rise, space, beats, tempo;
    };
    std::vector<Case> cases;
    cases.push_back ({ "older form reads varispeed without PRE-VERB", stateWith ({ { "transform", "-" }, { "anticipate", "-" } }),
                       false, false, false, 0.5, 1.0, 1.0, 120.0 });
    // Each value here differs from the default state, so a field the parser failed to read would
    // show. The numbers are exact in binary, which allows EXPECT_EQ on doubles below.
    cases.push_back ({ "explicit values", stateWith ({ { "transform", "varispeed" }, { "anticipate", "1" }, { "riseSync", "1" },
                                                       { "riseSeconds", "1.25" }, { "space", "0.5" }, { "riseBeats", "2" }, { "tempoBpm", "90" } }),
                       false, true, true, 1.25, 0.5, 2.0, 90.0 });
    for (const auto& c : cases)
    {
        WraithPayload payload;
        ASSERT_TRUE (parsePayload (c.state.get(), payload).wasOk()) << c.name;
        EXPECT_EQ (payload.stretch, c.stretch) << c.name;
        EXPECT_EQ (payload.anticipate, c.anticipate) << c.name;
        EXPECT_EQ (payload.riseSync, c.riseSync) << c.name;
        EXPECT_EQ (payload.riseSeconds, c.rise) << c.name;
        EXPECT_EQ (payload.space, c.space) << c.name;
        EXPECT_EQ (payload.riseBeats, c.beats) << c.name;
        EXPECT_EQ (payload.tempoBpm, c.tempo) << c.name;
    }

    // A refusal keeps what the parser reached: the user digest before the bad numbers.
    WraithPayload payload;
    // The digest passes and space then fails, so the payload is only partly filled. Callers must
    // go by the Result, not by whether fields are set.
    const auto bad = stateWith ({ { "assetId", userAssetId }, { "sha256", userDigest.toRawUTF8() }, { "space", "x" } });
    EXPECT_TRUE (parsePayload (bad.get(), payload).failed());
    EXPECT_EQ (payload.userSha256, userDigest);
}
