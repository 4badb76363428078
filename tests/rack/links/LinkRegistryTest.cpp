// The link table on its own: which modules belong to which group, the scope rule, the key translation
// between the pitch corrector's and the harmoniser's forms, scope slots and the sequence-locked write.
#include "rack/links/LinkRegistry.h"

#include "framework/ParamSpec.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
// Starts from the type's defaults and overwrites only the named values, so a case shows just what
// matters to it. at() checks the index, so a bad position throws instead of writing outside the
// vector.
graph::ModuleRef moduleWith (const char* typeId, std::initializer_list<std::pair<const char*, float>> values)
{
    graph::ModuleRef module;
    module.typeId = typeId;
    module.values = defaultParameters (typeId);
    for (const auto& [id, value] : values)
        module.values.at ((size_t) paramIndex (typeId, id)) = value;
    return module;
}
} // namespace

// linkGroupOf reads the group from a module's values alone; no rack or registry is needed.
TEST (LinkRegistry, GroupOfAModule)
{
    struct Case
    {
        graph::ModuleRef module;
        int group;
        const char* second; // the second linked parameter, when in a group
    };
    // The group value times four gives the number: 0.25 is group 1, 0.5 is group 2 and 1.0 is
    // group 4. Group 5 comes from key-link instead, and both tonara and chorwell land in it.
    const Case cases[] = {
        { moduleWith ("stripwell", { { "group", 0.5f }, { "group-enable", 1.0f } }), 2, "group-output" },
        { moduleWith ("stripwell", { { "group", 1.0f }, { "group-enable", 1.0f } }), 4, "group-output" },
        { moduleWith ("sumline", { { "group", 0.25f }, { "group-enable", 1.0f } }), 1, "group-trim" },
        // round(0 x 4) = 0 is no group; an enable below 0.5 links nothing.
        { moduleWith ("stripwell", { { "group", 0.0f }, { "group-enable", 1.0f } }), 0, nullptr },
        { moduleWith ("sumline", { { "group", 0.75f }, { "group-enable", 0.0f } }), 0, nullptr },
        { moduleWith ("tonara", { { "key-link", 1.0f } }), 5, "scale" },
        { moduleWith ("chorwell", { { "key-link", 1.0f } }), 5, "scale" },
        { moduleWith ("chorwell", { { "key-link", 0.0f } }), 0, nullptr },
        { moduleWith ("gluebox", {}), 0, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.module.typeId);
        const auto definition = linkGroupOf (c.module);
        EXPECT_EQ (definition.group, c.group);
        // Rows without a group carry a null second id, so the string compare below must not run
        // for them.
        if (c.group == 0)
            continue;
        EXPECT_STREQ (definition.parameterIds[1], c.second);
        for (const char* id : definition.parameterIds)
            EXPECT_GE (paramIndex (toView (c.module.typeId), id), 0) << id << " is a parameter of its type";
    }
    // The third linked value has a different id in each of the two types, so the ids have to come
    // from the module's own type, not from the group number.
    EXPECT_STREQ (linkGroupOf (moduleWith ("chorwell", { { "key-link", 1.0f } })).parameterIds[2], "linked-notes");
    EXPECT_STREQ (linkGroupOf (moduleWith ("tonara", { { "key-link", 1.0f } })).parameterIds[2], "custom-notes");

    // Three values are too few to reach the group parameters, so the lookup has to check the size
    // before it reads them.
    graph::ModuleRef shortValues = moduleWith ("stripwell", {});
    shortValues.values.resize (3);
    EXPECT_EQ (linkGroupOf (shortValues).group, 0) << "a value vector without the group parameters links nothing";
}

TEST (LinkRegistry, ScopeRule)
{
    // The rows pin the length limit from both sides, 32 characters accepted and 33 refused, and
    // show that space, underscore, hyphen and dot are allowed while an accented letter is not.
    const std::pair<juce::String, bool> cases[] = {
        { "", false },
        { "Drums", true },
        { "bus A_2-left.mix", true },
        { juce::String::repeatedString ("x", 32), true },
        { juce::String::repeatedString ("x", 33), false },
        { "a/b", false },
        { "tab\there", false },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")), false },
        { "semi;colon", false },
    };
    for (const auto& [scope, valid] : cases)
        EXPECT_EQ (isValidLinkScope (scope), valid) << scope;
}

TEST (LinkRegistry, KeyTranslationTable)
{
    // Both tables are indexed by the shared scale choice. The harmoniser has three scales (0, 0.5
    // and 1), so choices 3 to 8 fall back to one of them and add a note mask; -1 marks a choice
    // that adds none.
    constexpr std::array<float, 9> harmoniserScale { 0.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f };
    constexpr std::array<int, 9> impliedMask { -1, -1, -1, 0x9AD, 0xAAD, 0x9B5, 0x295, 0x4A9, 0x4E9 };
    const float key = 7.0f / 11.0f;
    for (int choice = 0; choice < 9; ++choice)
    {
        SCOPED_TRACE (choice);
        // Nine choices spread over 0 to 1 in steps of 0.125, which a float holds exactly. Choice 5
        // is 0.625 and expects scale 0 with the mask 0x9B5, that is 2485 / 4095 or about 0.607.
        const float shared = (float) choice * 0.125f;
        const auto module = toModuleKeyValues ({ key, shared, 0.0f });
        EXPECT_EQ (module[0], key) << "the key passes unchanged";
        EXPECT_EQ (module[1], harmoniserScale[(size_t) choice]);
        EXPECT_EQ (module[2], impliedMask[(size_t) choice] < 0 ? 0.0f : (float) impliedMask[(size_t) choice] / 4095.0f)
            << "only scales the harmoniser lacks bring a note set";
        // An explicit note set always passes unchanged.
        EXPECT_EQ (toModuleKeyValues ({ key, shared, 100.0f / 4095.0f })[2], 100.0f / 4095.0f);
        // The harmoniser's values are valid for its parameters.
        const auto specs = paramSpecs ("chorwell");
        EXPECT_TRUE (specs[(size_t) paramIndex ("chorwell", "scale")].isValidNormalised (module[1]));
        EXPECT_TRUE (specs[(size_t) paramIndex ("chorwell", "linked-notes")].isValidNormalised (module[2]));
    }
    // Back to the shared form: major, minor and chromatic become the first three shared scales.
    EXPECT_EQ (toSharedKeyScale (0.0f), 0.0f);
    EXPECT_EQ (toSharedKeyScale (0.5f), 0.125f);
    EXPECT_EQ (toSharedKeyScale (1.0f), 0.25f);
    EXPECT_EQ (toSharedKeyScale (3.0f), 0.25f) << "clamped";
    // Only these three scales survive the trip. Choices 1, 3, 4, 7 and 8 all become 0.5 on the
    // harmoniser, and 0.5 leads back to choice 1 alone.
    for (float scale : { 0.0f, 0.5f, 1.0f })
        EXPECT_EQ (toModuleKeyValues ({ 0.0f, toSharedKeyScale (scale), 0.0f })[1], scale) << "a round trip keeps the scale";
}

TEST (LinkRegistry, ScopeSlotsAreNamedOnceAndRunOut)
{
    // A table of its own rather than the process-wide instance: this test fills all the slots,
    // which would leave none for other tests.
    LinkRegistry table;
    // A refused scope or group number must not use up a slot. The counts below rely on it: "Scope
    // 0" still gets slot 0 after these three calls.
    EXPECT_EQ (table.groupFor ("too/long", 1), nullptr);
    EXPECT_EQ (table.groupFor ("Fine", 0), nullptr);
    EXPECT_EQ (table.groupFor ("Fine", 6), nullptr);

    auto* first = table.groupFor ("Scope 0", 2);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (table.groupFor ("Scope 0", 2), first) << "the same scope and group share one state";
    EXPECT_NE (table.groupFor ("Scope 0", 3), first);
    EXPECT_NE (table.groupFor ("scope 0", 2), first) << "names are case-sensitive";
    // Starts at 2 because "Scope 0" and "scope 0" already hold slots 0 and 1. Each name then sits
    // in the slot of its own number, up to "Scope 31" in slot 31.
    for (int i = 2; i < LinkRegistry::scopeSlots; ++i)
        ASSERT_NE (table.groupFor ("Scope " + juce::String (i), 1), nullptr) << i;
    EXPECT_EQ (table.findScope ("Scope 31"), 31);

    EXPECT_EQ (table.groupFor ("One too many", 1), nullptr) << "all 32 slots hold other scopes";
    EXPECT_EQ (table.findScope ("One too many"), -1);
    EXPECT_EQ (table.groupFor ("Scope 0", 5), &table.groupAt (0, 5)) << "taken scopes keep working";
}

TEST (LinkRegistry, WritesAreSequencedAndReadersNeverWait)
{
    LinkRegistry table;
    auto& group = *table.groupFor ("Sequence", 1);
    LinkSnapshot snapshot;
    // Version 0 is even, so reading a group that was never written succeeds, and the caller has to
    // look at the version to tell that the values mean nothing yet.
    ASSERT_TRUE (tryReadLinkGroup (group, snapshot));
    EXPECT_EQ (snapshot.version, 0) << "never written";

    LinkSnapshot current;
    // A finished write moves the version on by two, from 0 to 2; odd numbers are kept for a write
    // under way.
    EXPECT_TRUE (table.writeFirstOrRead (group, { 0.1f, 0.2f, 0.3f }, 11, current));
    EXPECT_EQ (current.version, 2);
    // The refused call still fills current with what the group holds, which is how a later member
    // learns the values it has to take over.
    EXPECT_FALSE (table.writeFirstOrRead (group, { 0.9f, 0.9f, 0.9f }, 12, current)) << "only the first member writes";
    EXPECT_EQ (current.writer, 11);
    EXPECT_EQ (current.values, (LinkValues { 0.1f, 0.2f, 0.3f }));

    // Unlike writeFirstOrRead, write replaces the values of a group that already has some, and
    // returns the new version.
    EXPECT_EQ (table.write (group, { 0.4f, 0.5f, 0.6f }, 12), 4);
    ASSERT_TRUE (tryReadLinkGroup (group, snapshot));
    EXPECT_EQ (snapshot.version, 4);
    EXPECT_EQ (snapshot.writer, 12);
    EXPECT_EQ (snapshot.values, (LinkValues { 0.4f, 0.5f, 0.6f }));

    // A write under way (odd version) is not read: the reader gives up at once instead of waiting.
    group.version.store (5);
    EXPECT_FALSE (tryReadLinkGroup (group, snapshot));
    EXPECT_EQ (snapshot.version, 4) << "the failed read leaves the copy alone";
}
} // namespace vantor::test
