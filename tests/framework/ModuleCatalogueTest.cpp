#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using vantor::findModule;
using vantor::moduleCatalogue;

TEST (ModuleCatalogue, RowsInTableOrderWithSchemas)
{
    struct Row { int index; const char* typeId; const char* displayName; int schema; };
    const Row rows[] = {
        { 0, "tonara", "Tonara", 2 },      { 1, "stackpre", "Stackpre", 1 }, { 2, "lancet", "Lancet EQ", 3 },
        { 3, "sibilex", "Sibilex", 2 },    { 4, "snapcomp", "Snapcomp", 2 }, { 5, "deskstrip", "Deskstrip", 1 },
        { 6, "valveq", "Valveq", 1 },      { 7, "glowlev", "Glowlev", 1 },   { 8, "azurelev", "Azurelev", 1 },
        { 9, "clawcomp", "Clawcomp", 1 },  { 10, "ferrox", "Ferrox", 1 },    { 11, "emberly", "Emberly", 1 },
        { 12, "lofter", "Lofter", 1 },     { 13, "chorwell", "Chorwell", 1 }, { 14, "nether", "Nether", 1 },
        { 15, "edgecut", "Edgecut", 1 },   { 16, "twinnet", "Twinnet", 1 },  { 17, "throngel", "Throngel", 1 },
        { 18, "bandecho", "Bandecho", 1 }, { 19, "headrow", "Headrow", 1 },  { 20, "wobbler", "Wobbler", 1 },
        { 21, "plexhall", "Plexhall", 1 }, { 22, "glimmer", "Glimmer", 1 },  { 23, "wraith", "Wraith", 1 },
        { 24, "brimlock", "Brimlock", 1 }, { 25, "steadylev", "Steadylev", 1 }, { 26, "gluebox", "Gluebox", 1 },
        { 27, "stripwell", "Stripwell", 1 }, { 28, "sumline", "Sumline", 1 }, { 29, "duosum", "Duosum", 1 },
        { 30, "shuntcomp", "Shuntcomp", 1 },
    };
    ASSERT_EQ (moduleCatalogue.size(), std::size (rows));
    for (const auto& row : rows)
    {
        const auto& info = moduleCatalogue[(size_t) row.index];
        EXPECT_EQ (info.typeId, row.typeId);
        EXPECT_EQ (info.displayName, row.displayName);
        EXPECT_EQ (info.parameterSchema, row.schema) << row.typeId;
        EXPECT_TRUE (info.available);
        EXPECT_EQ (findModule (row.typeId), &info);
    }
}

TEST (ModuleCatalogue, FindModuleIsExact)
{
    EXPECT_EQ (findModule ("Lancet"), nullptr);
    EXPECT_EQ (findModule ("lancet "), nullptr);
    EXPECT_EQ (findModule (""), nullptr);
    EXPECT_EQ (findModule ("lance"), nullptr);
    ASSERT_NE (findModule ("lancet"), nullptr);
    EXPECT_EQ (findModule ("lancet"), &moduleCatalogue[2]);
}

TEST (ModuleCatalogue, ModelKindsAreNotKeys)
{
    int tapeEchoes = 0, consoles = 0;
    for (const auto& row : moduleCatalogue)
    {
        tapeEchoes += row.modelKind == "manual-tape-echo";
        consoles += row.modelKind == "reference-fitted-console";
    }
    EXPECT_EQ (tapeEchoes, 2);
    EXPECT_EQ (consoles, 2);
}

TEST (ModuleCatalogue, CoreModulesAreExactlyTheTwentySeven)
{
    const std::set<std::string> core { "snapcomp", "glowlev", "steadylev", "azurelev", "gluebox", "ferrox", "clawcomp",
                                       "stackpre", "brimlock", "sibilex", "emberly", "twinnet", "valveq", "wobbler",
                                       "chorwell", "throngel", "tonara", "plexhall", "lofter", "glimmer", "bandecho",
                                       "headrow", "nether", "deskstrip", "stripwell", "sumline", "shuntcomp" };
    ASSERT_EQ (core.size(), 27u);
    for (const auto& row : moduleCatalogue)
        EXPECT_EQ (vantor::isCoreModule (row.typeId), core.count (std::string (row.typeId)) == 1) << row.typeId;
    EXPECT_FALSE (vantor::isCoreModule ("Glowlev"));
    EXPECT_FALSE (vantor::isCoreModule (""));
}
