// The file dialogs' flows with a scripted queue in place of native dialogs.
#include "editor/BridgeKit.h"

#include "editor/Choosers.h"
#include "editor/ScriptedDialogs.h"
#include "rack/processor/requests/StrictJson.h"

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor
{
namespace
{
using namespace editor;

// Runs the import, export and impulse dialogs' flows: ScriptedDialogs records each launch, and a
// test answers it by index with a file or with nothing. The fixture hands Choosers services made
// of lambdas over temporary folders, so an answer can be followed through the service to the
// reply, which is mostly compared as exact JSON. Launch indexes keep counting through a test, and
// settle() gives the message loop time to release a finished dialog. Other tests call the file
// helpers directly.
class ChooserFlows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile has only picked a name; creating this subfolder also makes the missing
        // parent.
        documents.createDirectory();
        irs.createDirectory();
        ChooserServices services;
        // The name alone decides the outcome: one that starts with bad fails. The file is not
        // opened here, so the import test can answer with files it never creates.
        services.importPresetFile = [this] (const juce::File& file) {
            imported.add (file.getFileName());
            return file.getFileName().startsWith ("bad") ? juce::Result::fail ("The preset is damaged.") : juce::Result::ok();
        };
        // This and the next service fill activeRequest and presetChain in a successful import's
        // reply, where the void var comes out as null.
        services.nativeRequest = [] { return juce::JSON::parse (R"({"modules":[]})"); };
        services.presetChain = [] { return juce::var(); };
        services.documentsFolder = [this] { return documents; };
        // The parent folder and not documents, so that a test can tell where an IR dialog starts
        // from where a preset dialog does.
        services.homeFolder = [this] { return folder; };
        services.irFolder = [this] { return irs; };
        choosers = std::make_unique<Choosers> (dialogs, services);
    }
    void TearDown() override
    {
        // imported and results are declared after choosers and would be destroyed before it, while
        // its lambdas still refer to them; resetting here avoids that. After a test that has reset
        // it already, this does nothing.
        choosers.reset();
        folder.deleteRecursively();
    }

    // The completion keeps a reference and appends, so results.back() is the latest reply and the
    // size tells how many have come.
    web::NativeFunctionCompletion into (std::vector<juce::var>& collected)
    {
        return [&collected] (juce::var result) { collected.push_back (result); };
    }
    std::string json (const juce::var& value) { return toStrictJson (value).toStdString(); }
    // Without this pause a finished dialog may not have been released yet when the next one is
    // asked for.
    void settle() { testing::pumpFor (std::chrono::milliseconds (20)); }

    juce::ScopedJuceInitialiser_GUI messageLoop;
    juce::File folder = juce::File::createTempFile ("choosers");
    // Both are derived from folder, which must therefore be declared first.
    juce::File documents = folder.getChildFile ("Documents"), irs = folder.getChildFile ("IRs");
    // Passed to Choosers and answered by the tests later, so it is declared before choosers and
    // outlives it.
    ScriptedDialogs dialogs;
    std::unique_ptr<Choosers> choosers;
    juce::StringArray imported;
    std::vector<juce::var> results;
};

// Takes one Choosers through every end of an import. By index, launch 0 is cancelled, 1 is the IR
// dialog that stays open, 2 fails, 3 succeeds and 4 is never answered.
TEST_F (ChooserFlows, ImportAlreadyOpenCancelFailureAndSuccess)
{
    choosers->importPreset (into (results));
    ASSERT_EQ (dialogs.launches.size(), 1u);
    EXPECT_EQ (dialogs.launches[0].request.title, "Import an Vantor native preset");
    EXPECT_EQ (dialogs.launches[0].request.filter, "*.vantorpreset;*.qxrpreset;*.json");
    EXPECT_EQ (dialogs.launches[0].request.start, documents);
    EXPECT_FALSE (dialogs.launches[0].request.save);

    choosers->importPreset (into (results));
    // The refused request is answered at once and leaves the first dialog in place, which is still
    // answered below as launch 0.
    EXPECT_EQ (dialogs.launches.size(), 1u) << "no second dialog";
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (json (results[0]), R"({"ok":false,"message":"A preset dialog is already open.","cancelled":false})");

    choosers->chooseImpulse ({}, into (results));
    EXPECT_EQ (dialogs.launches.size(), 2u) << "an IR dialog opens beside it";

    dialogs.answerLaunch (0, std::nullopt);
    EXPECT_EQ (json (results.back()), R"({"ok":false,"message":"Cancelled.","cancelled":true})");
    settle();

    choosers->importPreset (into (results));
    dialogs.answerLaunch (2, documents.getChildFile ("bad.vantorpreset"));
    EXPECT_EQ (json (results.back()), R"({"ok":false,"message":"The preset is damaged.","cancelled":false})");
    settle();

    // Answered at once, before the release call has run: a finished dialog is replaced.
    choosers->importPreset (into (results));
    dialogs.answerLaunch (3, documents.getChildFile ("Warm Vocal.qxrpreset"));
    // The name in the reply is the file's name without its extension.
    EXPECT_EQ (json (results.back()),
               R"({"ok":true,"message":"Preset imported.","cancelled":false,"activeRequest":{"modules":[]},"presetChain":null,"name":"Warm Vocal"})");
    choosers->importPreset (into (results));
    EXPECT_EQ (dialogs.launches.size(), 5u);
    // Only answers with a file reach the import service; the cancelled launch and the unanswered
    // one leave no entry.
    EXPECT_EQ (imported, juce::StringArray ("bad.vantorpreset", "Warm Vocal.qxrpreset"));
}

// Follows an export from the serializer's reply to the file on disk, with each refusal on the way:
// no preset text, a dialog already open, a cancel and a name already taken.
TEST_F (ChooserFlows, ExportRules)
{
    const auto reply = juce::JSON::parse (R"({"ok":true,"name":"My Chain","xml":"<VantorPreset><Modules/></VantorPreset>"})");
    // ok is true here, so ok alone must not let an export through; the flow ends before a dialog
    // opens.
    choosers->exportPreset (juce::JSON::parse (R"({"ok":true,"name":"x","xml":""})"), into (results));
    EXPECT_EQ (json (results.back()), R"({"ok":false,"saved":false,"message":"The native serializer returned no preset.","cancelled":false})");
    EXPECT_TRUE (dialogs.launches.empty());

    choosers->exportPreset (reply, into (results));
    ASSERT_EQ (dialogs.launches.size(), 1u);
    EXPECT_EQ (dialogs.launches[0].request.title, "Export Vantor native preset");
    // The start path carries the suggested file name, taken from the reply's name without an
    // extension.
    EXPECT_EQ (dialogs.launches[0].request.start, documents.getChildFile ("My Chain"));
    EXPECT_EQ (dialogs.launches[0].request.filter, "*.vantorpreset");
    EXPECT_TRUE (dialogs.launches[0].request.save);
    choosers->exportPreset (reply, into (results));
    EXPECT_EQ (json (results.back()), R"({"ok":false,"saved":false,"message":"A preset save dialog is already open.","cancelled":false})");

    dialogs.answerLaunch (0, std::nullopt);
    EXPECT_EQ (json (results.back()), R"({"ok":false,"saved":false,"message":"Export cancelled.","cancelled":true})");
    settle();

    choosers->exportPreset (reply, into (results));
    // The typed extension is replaced, not added to: Mine.txt is written as Mine.vantorpreset, and
    // nothing appears under the typed name.
    dialogs.answerLaunch (1, documents.getChildFile ("Mine.txt"));
    EXPECT_EQ (json (results.back()), R"({"ok":true,"saved":true,"message":"Native preset exported.","cancelled":false,"name":"Mine.vantorpreset"})");
    EXPECT_EQ (documents.getChildFile ("Mine.vantorpreset").loadFileAsString(), "<VantorPreset><Modules/></VantorPreset>");
    EXPECT_FALSE (documents.getChildFile ("Mine.txt").exists());
    settle();

    documents.getChildFile ("Kept.vantorpreset").replaceWithText ("old");
    choosers->exportPreset (reply, into (results));
    dialogs.answerLaunch (2, documents.getChildFile ("Kept.vantorpreset"));
    EXPECT_EQ (json (results.back()),
               R"({"ok":false,"saved":false,"message":"Choose a new filename; this preset already exists.","cancelled":false,"name":"Kept.vantorpreset"})");
    // The message alone would not show that the file was left untouched, so its old content is
    // read back.
    EXPECT_EQ (documents.getChildFile ("Kept.vantorpreset").loadFileAsString(), "old");
}

TEST_F (ChooserFlows, ExclusiveCreateNeverReplacesAFile)
{
    const auto target = documents.getChildFile ("new.vantorpreset");
    EXPECT_TRUE (writeNewFileExclusively (target, "first"));
    EXPECT_EQ (target.loadFileAsString(), "first");
    // Five bytes for five letters: no byte order mark and no line end are added.
    EXPECT_EQ (target.getSize(), 5);
    EXPECT_FALSE (writeNewFileExclusively (target, "second")) << "a file made in between is refused";
    EXPECT_EQ (target.loadFileAsString(), "first");
    // Missing parent folders are not created; the write fails instead.
    EXPECT_FALSE (writeNewFileExclusively (folder.getChildFile ("no/such/folder.vantorpreset"), "x"));
#if ! defined(_WIN32) // symbolic links need a privilege that Wine and Windows do not grant here
    // elsewhere.txt is never made, so the link points at nothing. A check that follows links would
    // find no file and then create one through the link.
    const auto link = documents.getChildFile ("link.vantorpreset");
    ASSERT_TRUE (folder.getChildFile ("elsewhere.txt").createSymbolicLink (link, true));
    EXPECT_FALSE (writeNewFileExclusively (link, "x")) << "a dangling link is not followed";
    EXPECT_FALSE (folder.getChildFile ("elsewhere.txt").exists());
#endif
    // Six characters that take nine bytes in UTF-8, so a size counted in characters would not
    // match.
    const juce::String unicode = juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x9c\x93");
    EXPECT_TRUE (writeNewFileExclusively (documents.getChildFile ("u.vantorpreset"), unicode));
    EXPECT_EQ (documents.getChildFile ("u.vantorpreset").getSize(), (juce::int64) unicode.getNumBytesAsUTF8());
}

// An impulse file is named by the SHA-256 of its content in lower-case hex. The result 2 is a,
// copied once, and b, already there with the right content. c is not counted because another
// content holds its name, and the repeated a, the factory module and the upper-case digest add
// nothing.
TEST_F (ChooserFlows, CompanionImpulsesCopiedOnceAndCountedWhenPresent)
{
    const auto digestOf = [] (const juce::String& content) {
        // Hashes the UTF-8 bytes without a terminator, the same bytes that replaceWithText puts in
        // the files, so names and contents agree.
        return juce::SHA256 (content.toRawUTF8(), content.getNumBytesAsUTF8()).toHexString().toLowerCase();
    };
    const auto a = digestOf ("ir a"), b = digestOf ("ir b"), c = digestOf ("ir c");
    irs.getChildFile (a + ".wav").replaceWithText ("ir a");
    irs.getChildFile (b + ".wav").replaceWithText ("ir b");
    irs.getChildFile (c + ".wav").replaceWithText ("ir c");
    const auto target = folder.getChildFile ("export");
    target.createDirectory();
    target.getChildFile (b + ".wav").replaceWithText ("ir b");      // already there with the right content
    target.getChildFile (c + ".wav").replaceWithText ("something"); // another content: left alone

    const auto preset = juce::parseXML ("<VantorPreset><Modules>"
                                        "<Module><WraithIR assetId=\"QWX_IR_USER\" sha256=\"" + a + "\"/></Module>"
                                        "<Module><WraithIR assetId=\"QWX_IR_USER\" sha256=\"" + a + "\"/></Module>"
                                        "<Module><WraithIR assetId=\"QWX_IR_USER\" sha256=\"" + b + "\"/></Module>"
                                        "<Module><WraithIR assetId=\"QWX_IR_USER\" sha256=\"" + c + "\"/></Module>"
                                        "<Module><WraithIR assetId=\"QWX_IR_FACTORY\" sha256=\"" + digestOf ("f") + "\"/></Module>"
                                        "<Module><WraithIR assetId=\"QWX_IR_USER\" sha256=\"" + a.toUpperCase() + "\"/></Module>"
                                        "</Modules></VantorPreset>");
    EXPECT_EQ (exportCompanionImpulses (*preset, target, irs), 2);
    EXPECT_EQ (target.getChildFile (a + ".wav").loadFileAsString(), "ir a");
    EXPECT_EQ (target.getChildFile (c + ".wav").loadFileAsString(), "something");
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFiles), 3);
}

// The first argument picks the dialog: a digest asks for that missing file, a default-constructed
// one for a plain import. Both share one slot, so the second request is refused while the first is
// open.
TEST_F (ChooserFlows, ImpulseImportAndLocate)
{
    choosers->chooseImpulse ("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", into (results));
    ASSERT_EQ (dialogs.launches.size(), 1u);
    EXPECT_EQ (dialogs.launches[0].request.title, "Locate the missing Wraith IR");
    EXPECT_EQ (dialogs.launches[0].request.filter, "*.wav");
    EXPECT_EQ (dialogs.launches[0].request.start, folder);
    choosers->chooseImpulse ({}, into (results));
    EXPECT_EQ (json (results.back()), R"({"ok":false,"message":"An IR dialog is already open.","cancelled":false})");
    dialogs.answerLaunch (0, std::nullopt);
    EXPECT_EQ (json (results.back()), R"({"ok":false,"message":"Cancelled.","cancelled":true})");
    settle();

    choosers->chooseImpulse ({}, into (results));
    EXPECT_EQ (dialogs.launches[1].request.title, "Import an IR for Wraith");
    // A file that exists but holds no audio, so the refusal has to come from reading it and not
    // from a missing path.
    folder.getChildFile ("not.wav").replaceWithText ("not a wave file");
    dialogs.answerLaunch (1, folder.getChildFile ("not.wav"));
    EXPECT_FALSE ((bool) results.back()["ok"]);
    EXPECT_FALSE ((bool) results.back()["cancelled"]);
    EXPECT_TRUE (results.back()["message"].toString().isNotEmpty());
    EXPECT_FALSE (results.back().hasProperty ("ir"));
}

// The callback is copied out, its owner destroyed, and then it runs with a file. It must notice by
// itself that the owner has gone, and reach neither the reply collector nor the import service.
TEST_F (ChooserFlows, ACompletionAfterTheOwnerHasGoneDoesNothing)
{
    choosers->importPreset (into (results));
    auto done = dialogs.launches[0].done; // a dialog that outlives its owner in the platform
    choosers.reset();
    done (documents.getChildFile ("late.vantorpreset"));
    EXPECT_TRUE (results.empty());
    EXPECT_TRUE (imported.isEmpty());
}
} // namespace
} // namespace vantor
