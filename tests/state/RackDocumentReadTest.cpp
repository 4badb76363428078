/*
 * Converts JSON requests with presetTreeFromRackDocument and compares the resulting preset tree,
 * or the refusal, with expected text. The fixture helpers build the request text, JUCE parses it,
 * and the converter gets the parsed value together with a link scope rule supplied by the caller.
 * Most checks go through convert, which folds both outcomes into one string; the tests on new
 * uuids and on the output pointer call the converter directly. The remaining tests cover two
 * checks on parsed request objects, for fields with a fixed text and for the channel mode.
 */
#include "state/RackDocumentFixtures.h"
#include "state/StateFixtures.h"

#include "state/RackDocumentJson.h"

#include <set>

using namespace vantor;
using namespace vantor::test;

namespace
{
/** A stand-in for the link registry's rule, so that what the reader adds to it shows. */
bool scopeWithoutHash (const juce::String& scope)
{
    // Refuses '#' and nothing else, so it lets an empty scope through and also texts that a
    // stricter rule might refuse.
    return ! scope.containsChar ('#');
}

// Comparing text and not trees also pins the order of attributes and the way numbers are printed,
// such as "1.0" for a JSON 1.
juce::String oneLine (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

/** The tree a request converts to, as one line of text; the failure message when it is refused. */
juce::String convert (const juce::String& request)
{
    std::unique_ptr<juce::XmlElement> tree;
    const auto result = presetTreeFromRackDocument (parseJson (request), scopeWithoutHash, tree);
    if (result.failed())
        return result.getErrorMessage();
    // A success that leaves the pointer empty gets a text of its own, so the case fails with a
    // readable message and not with a null dereference.
    return tree != nullptr ? oneLine (*tree) : juce::String ("no tree");
}

// The start tag is left open, without its ">", so that a case can append key="external" or
// key="self" before closing it. mixHalf then supplies the rest, including the end tag of the
// module.
const juce::String glueboxElement = R"(<Module uuid=")" + juce::String (uuidA)
                                  + R"(" typeId="gluebox" parameterSchema="1" quality="1x" bypass="0")";
const juce::String mixHalf = R"(<Parameters><Parameter id="mix" value="0.5"/></Parameters></Module>)";
// Cases with a module fix its uuid, because a request without one gets a new uuid on each
// conversion and no constant text could match it.
const juce::String withUuid = R"("uuid": ")" + juce::String (uuidA) + R"(")";
} // namespace

// Expected trees are written out in full, so a surplus attribute, a changed order or another
// number format fails as surely as a wrong value.
TEST (RackDocumentRead, TreeOfARequest)
{
    // Several requests list their keys in another order than the tree does, which shows that the
    // converter sets the order. Parameters are the exception: ratio, mix and attack keep the order
    // of the request's object.
    struct Case
    {
        const char* name;
        // The converter translates routing without judging it. The route s2 names the source
        // "nowhere", the port "up" and a gain of 99, and all of them reach the tree unchanged. An
        // empty sourceId stays as an empty attribute, while an absent one stays absent.
        juce::String request;
        // The schema version in the tree follows from the keys used. It is 1 for a plain rack and
        // for key "self", and 2 once there is a bus list, even an empty one, a level such as
        // outputMix, or an external key. A level alone raises the version without creating a Graph
        // element.
        juce::String tree;
    };
    // Left-out fields are not all treated alike. Quality becomes "1x" and a module's bypass "0",
    // but the rack's bypass is written only if the request has it. A false latency flag and an
    // empty link scope leave no attribute. Whole numbers in number fields come out as decimals, so
    // outputPan -1 gives "-1.0", while flags become "0" or "1".
    const Case cases[] = {
        { "the least request", requestText ({}, glueboxModule (withUuid)),
          R"(<VantorPreset schemaVersion="1" engine="Vantor" quality="1x"><Modules>)" + glueboxElement + ">" + mixHalf
              + "</Modules></VantorPreset>" },
        { "no modules", requestText ({}, {}), R"(<VantorPreset schemaVersion="1" engine="Vantor" quality="1x"><Modules/></VantorPreset>)" },
        { "rack fields in the reader's order",
          requestText (R"("bypass": true, "uiState": {"name": "Night", "n": 0.1}, "linkScope": "Group A", "quality": "2x",)"
                       R"( "lowLatency": true, "fixedLatency": false, "channelMode": "MONO", "schema": "quillon.vantor.native-export-request/1",)"
                       R"( "engine": "Vantor")", {}),
          R"(<VantorPreset schemaVersion="1" engine="Vantor" channelMode="MONO" lowLatency="1" quality="2x" linkScope="Group A")"
          R"( bypass="1"><UiState encoding="json">{&quot;name&quot;: &quot;Night&quot;, &quot;n&quot;: 0.1}</UiState><Modules/></VantorPreset>)" },
        { "false flags, an empty link scope, a false bypass",
          requestText (R"("fixedLatency": false, "lowLatency": false, "linkScope": "", "bypass": false)", {}),
          R"(<VantorPreset schemaVersion="1" engine="Vantor" quality="1x" bypass="0"><Modules/></VantorPreset>)" },
        // "buses": [] alone is a graph key: an empty Graph at schema 2.
        { "an empty bus list", requestText (R"("buses": [])", {}),
          R"(<VantorPreset schemaVersion="2" engine="Vantor" quality="1x"><Graph/><Modules/></VantorPreset>)" },
        { "levels as given, no Graph without buses",
          requestText (R"("outputPan": -1, "inputGainDb": 2.5, "outputMix": 0)", {}),
          R"(<VantorPreset schemaVersion="2" engine="Vantor" inputGainDb="2.5" outputMix="0.0" outputPan="-1.0" quality="1x"><Modules/></VantorPreset>)" },
        { "buses, ducking and sends",
          requestText (R"("buses": [{"id": "main", "gainDb": 0, "balance": 0, "mute": false, "solo": true, "bypass": false},)"
                       R"( {"ducking": {"source": "bus", "sourceId": "", "port": "post-level", "depthDb": 3, "thresholdDb": -20.5,)"
                       R"( "attackMs": 1, "releaseMs": 100}, "id": "aux", "gainDb": -6, "balance": 0.5, "mute": true, "solo": false,)"
                       R"( "bypass": true}], "routes": [{"id": "s1", "source": "module", "sourceId": "x", "port": "post-module",)"
                       R"( "destination": "aux", "gainDb": -3, "balance": 0, "enabled": false, "muted": true},)"
                       R"( {"id": "s2", "source": "nowhere", "port": "up", "destination": "", "gainDb": 99, "balance": 0,)"
                       R"( "enabled": true, "muted": false}])", {}),
          R"(<VantorPreset schemaVersion="2" engine="Vantor" quality="1x"><Graph>)"
          R"(<Bus id="main" gainDb="0.0" balance="0.0" mute="0" solo="1" bypass="0"/>)"
          R"(<Bus id="aux" gainDb="-6.0" balance="0.5" mute="1" solo="0" bypass="1"><Ducking source="bus" sourceId="" port="post-level")"
          R"( depthDb="3.0" thresholdDb="-20.5" attackMs="1.0" releaseMs="100.0"/></Bus>)"
          R"(<Route id="s1" source="module" sourceId="x" port="post-module" destination="aux" gainDb="-3.0" balance="0.0" enabled="0" muted="1"/>)"
          R"(<Route id="s2" source="nowhere" port="up" destination="" gainDb="99.0" balance="0.0" enabled="1" muted="0"/>)"
          R"(</Graph><Modules/></VantorPreset>)" },
        { "module fields: key, bus beside a level key, bypass, parameters in the object's order",
          requestText (R"("inputGainDb": 0)",
                       R"({"parameters": {"ratio": 1, "mix": 0.25, "attack": 0}, "quality": "1x", "bus": "aux", "key": "external",)"
                       R"( "bypass": true, "parameterSchema": 1, "typeId": "gluebox", )" + withUuid + "}"),
          R"(<VantorPreset schemaVersion="2" engine="Vantor" inputGainDb="0.0" quality="1x"><Modules><Module uuid=")" + juce::String (uuidA)
              + R"(" typeId="gluebox" parameterSchema="1" quality="1x" bypass="1" key="external" bus="aux"><Parameters>)"
                R"(<Parameter id="ratio" value="1.0"/><Parameter id="mix" value="0.25"/><Parameter id="attack" value="0.0"/>)"
                R"(</Parameters></Module></Modules></VantorPreset>)" },
        { "an external key raises the schema", requestText ({}, glueboxModule (withUuid + R"(, "key": "external")")),
          R"(<VantorPreset schemaVersion="2" engine="Vantor" quality="1x"><Modules>)" + glueboxElement + R"( key="external">)" + mixHalf
              + "</Modules></VantorPreset>" },
        { "key self", requestText ({}, glueboxModule (withUuid + R"(, "key": "self", "resource": null)")),
          R"(<VantorPreset schemaVersion="1" engine="Vantor" quality="1x"><Modules>)" + glueboxElement + R"( key="self">)" + mixHalf
              + "</Modules></VantorPreset>" },
        { "a wraith module's resource before its parameters",
          requestText ({}, R"({"typeId": "wraith", "parameters": {"mix": 1}, "resource": )" + resourceText() + ", " + withUuid + "}"),
          R"(<VantorPreset schemaVersion="1" engine="Vantor" quality="1x"><Modules><Module uuid=")" + juce::String (uuidA)
              + R"(" typeId="wraith" parameterSchema="1" quality="1x" bypass="0"><WraithIR schemaVersion="1" reverseMode="reversed-ir")"
                R"( assetId="QWX_IR_WRAITH_COURIER_01" sha256="00ff" riseSync="0" riseSeconds="0.5" space="1.0" riseBeats="1.0" tempoBpm="120.0"/>)"
                R"(<Parameters><Parameter id="mix" value="1.0"/></Parameters></Module></Modules></VantorPreset>)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (convert (c.request), c.tree) << c.name;
}

// The rule is passed in as a function, so the converter itself does not decide which characters a
// scope may hold; it supplies the message for a refusal.
TEST (RackDocumentRead, LinkScopeRuleIsTheCallersAndEmptyPasses)
{
    // A refusal would come back from convert as its message, so the start of the text is enough to
    // tell that the request was accepted.
    EXPECT_TRUE (convert (requestText (R"("linkScope": "")", {})).startsWith ("<VantorPreset"));
    EXPECT_TRUE (convert (requestText (R"("linkScope": "A B")", {})).contains (R"(linkScope="A B")"));
    EXPECT_EQ (convert (requestText (R"("linkScope": "A#B")", {})), "Link scope: up to 32 letters, digits, spaces, '-', '_' or '.'.");
    // A null contains no '#' for the rule to object to, so this refusal comes from the reader,
    // which wants text if the key is there.
    EXPECT_EQ (convert (requestText (R"("linkScope": null)", {})), "Link scope: up to 32 letters, digits, spaces, '-', '_' or '.'.");
}

// The new uuid has to be in the form that stored presets use, with dashes and in lower case, and
// must differ between conversions so that two racks made from one request do not share a module
// identity.
TEST (RackDocumentRead, AModuleWithoutUuidGetsANewDashedOne)
{
    std::set<juce::String> seen;
    for (int i = 0; i < 2; ++i)
    {
        std::unique_ptr<juce::XmlElement> tree;
        ASSERT_TRUE (presetTreeFromRackDocument (parseJson (requestText ({}, glueboxModule())), scopeWithoutHash, tree).wasOk());
        const auto uuid = tree->getChildByName ("Modules")->getChildByName ("Module")->getStringAttribute ("uuid");
        EXPECT_EQ (uuid.length(), 36) << uuid;
        // Parsing the text and printing it again gives the same string only if it is already in
        // JUCE's dashed form.
        EXPECT_EQ (juce::Uuid (uuid).toDashedString(), uuid);
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23: 32
        // digits and 4 dashes make the 36 characters checked above.
        for (int dash : { 8, 13, 18, 23 })
            EXPECT_EQ (uuid[dash], '-') << uuid;
        EXPECT_TRUE (uuid.removeCharacters ("-").containsOnly ("0123456789abcdef")) << uuid;
        seen.insert (uuid);
    }
    EXPECT_EQ (seen.size(), 2u) << "two conversions of one request give two uuids";
}

// A caller may pass a pointer that already holds a tree. On failure it must neither be cleared nor
// replaced by a half-built tree.
TEST (RackDocumentRead, ATreeIsHandedOverOnlyOnSuccess)
{
    auto tree = std::make_unique<juce::XmlElement> ("Untouched");
    const auto* before = tree.get();
    // The refusal comes from bypass being the number 1, since the converter wants a JSON boolean
    // there.
    EXPECT_TRUE (presetTreeFromRackDocument (parseJson (requestText ({}, glueboxModule (R"("bypass": 1)"))), scopeWithoutHash, tree).failed());
    // Comparing addresses shows that it is the same element, not a new one with an equal name.
    EXPECT_EQ (tree.get(), before);
    EXPECT_TRUE (tree->hasTagName ("Untouched"));
}

// Absence passes, but a key that is present must hold exactly this text: null, a number and
// "vantor" in lower case all fail.
TEST (RackDocumentRead, AbsentOrEquals)
{
    const auto object = parseJson (R"({"text": "Vantor", "number": 1, "null": null, "other": "vantor"})");
    struct Case
    {
        const char* name;
        // Held as a var and not as an object, so that a plain string can be passed too. It has no
        // fields, so the key counts as absent and the result is true; a caller that needs an
        // object has to check for that separately.
        juce::var object;
        const char* key;
        bool expected;
    };
    const Case cases[] = {
        { "absent", object, "missing", true },
        { "equal text", object, "text", true },
        { "text in another case", object, "other", false },
        { "a number", object, "number", false },
        { "null", object, "null", false },
        { "not an object at all", juce::var ("Vantor"), "text", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonFieldAbsentOrEquals (c.object, c.key, "Vantor"), c.expected) << c.name;
}

// A mismatch is refused only when both sides are known. With 0 prepared channels, or without a
// channelMode in the request, there is nothing to compare and the check passes.
TEST (RackDocumentRead, ChannelModeAgainstThePreparedLayout)
{
    const juce::String refused = "The request channel mode must match the actual host bus layout.";
    struct Case
    {
        const char* name;
        juce::String request;
        int preparedChannels; // 0: not prepared
        juce::String message;
    };
    const Case cases[] = {
        { "stereo on a prepared mono instance", R"({"channelMode": "STEREO"})", 1, refused },
        { "mono on a prepared stereo instance", R"({"channelMode": "MONO"})", 2, refused },
        { "stereo on an unprepared instance", R"({"channelMode": "STEREO"})", 0, {} },
        { "mono on mono", R"({"channelMode": "MONO"})", 1, {} },
        { "stereo on stereo", R"({"channelMode": "STEREO"})", 2, {} },
        { "no channel mode", R"({"modules": []})", 1, {} },
    };
    // A successful juce::Result has an empty error message, so this one comparison covers accepted
    // and refused cases.
    for (const auto& c : cases)
        EXPECT_EQ (checkRequestChannelMode (parseJson (c.request), c.preparedChannels).getErrorMessage(), c.message) << c.name;
}
