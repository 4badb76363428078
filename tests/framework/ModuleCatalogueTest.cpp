/*
 * Pins the module catalogue row by row, then holds it against the other tables that use the same
 * type ids. A literal copy of the rows fixes order, names and schema numbers, and findModule must
 * lead back to the catalogue's own rows. The later tests use the type id as the key that joins the
 * catalogue to the core engine split, the product table, the parameter lists and the engine
 * factory. An empty type id in the product table marks the open rack, which has no catalogue row.
 * No state passes between the tests.
 */
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "products/ProductTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using vantor::findModule;
using vantor::moduleCatalogue;

// The rows are stored truth: type ids and schema versions are written into every saved state, the
// display names are what users and hosts see, and the order is the one the catalogue is defined in.
TEST (ModuleCatalogue, RowsInTableOrderWithSchemas)
{
    struct Row { int index; const char* typeId; const char* displayName; int schema; };
    // A new module type needs a row here at its catalogue position, and a raised parameter schema
    // needs its number changed here too.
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
    // Equal sizes make the indexing below valid, and also catch a catalogue row that was added
    // without a literal one.
    ASSERT_EQ (moduleCatalogue.size(), std::size (rows));
    for (const auto& row : rows)
    {
        const auto& info = moduleCatalogue[(size_t) row.index];
        EXPECT_EQ (info.typeId, row.typeId);
        EXPECT_EQ (info.displayName, row.displayName);
        EXPECT_EQ (info.parameterSchema, row.schema) << row.typeId;
        EXPECT_TRUE (info.available);
        // Compares addresses, so findModule has to return the row inside moduleCatalogue and not
        // an equal copy.
        EXPECT_EQ (findModule (row.typeId), &info);
    }
}

// Lookup neither folds case, trims spaces nor matches a prefix; near misses and the empty id give
// null.
TEST (ModuleCatalogue, FindModuleIsExact)
{
    EXPECT_EQ (findModule ("Lancet"), nullptr);
    EXPECT_EQ (findModule ("lancet "), nullptr);
    EXPECT_EQ (findModule (""), nullptr);
    EXPECT_EQ (findModule ("lance"), nullptr);
    ASSERT_NE (findModule ("lancet"), nullptr);
    EXPECT_EQ (findModule ("lancet"), &moduleCatalogue[2]);
}

// Two rows share each of these model kinds, so a search by modelKind could not name a single
// module. The comparisons add as 0 or 1.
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

// Every type is run by a core engine except the four that bring adapters of their own.
TEST (ModuleCatalogue, CoreModulesAreEveryTypeButTheOwnAdapterOnes)
{
    const std::set<std::string> ownAdapters { "lancet", "edgecut", "duosum", "wraith" };
    int core = 0;
    for (const auto& row : moduleCatalogue)
    {
        // A type added to the catalogue is expected to be a core module unless it is also named in
        // ownAdapters.
        const bool expected = ownAdapters.count (std::string (row.typeId)) == 0;
        EXPECT_EQ (vantor::isCoreModule (row.typeId), expected) << row.typeId;
        core += expected ? 1 : 0;
    }
    // The 31 rows less the four with their own adapters leave 27. A misspelt name in the set would
    // exclude nothing and push the count to 28.
    EXPECT_EQ (core, 27);
    for (const auto& type : ownAdapters)
        EXPECT_NE (findModule (type), nullptr) << type;
    // isCoreModule is as strict about case as findModule, and an empty id counts as not core.
    EXPECT_FALSE (vantor::isCoreModule ("Glowlev"));
    EXPECT_FALSE (vantor::isCoreModule (""));
}

// The catalogue against the other tables that name module types: each product runs a catalogue type
// under the same name, every type has a parameter list, and every engine the factory builds is of a
// catalogue type with that list.
TEST (ModuleCatalogue, AgreesWithTheProductTableAndTheParameterLists)
{
    // insert reports false in its second member when the value is already present, so each set
    // doubles as a check for repeats.
    std::set<std::string> ids, names, codes;
    for (const auto& row : moduleCatalogue)
    {
        EXPECT_TRUE (ids.insert (std::string (row.typeId)).second) << row.typeId << " listed twice";
        EXPECT_TRUE (names.insert (std::string (row.displayName)).second) << row.displayName << " listed twice";
        EXPECT_FALSE (vantor::paramSpecs (row.typeId).empty()) << row.typeId << " has no parameter list";
        EXPECT_GE (row.parameterSchema, 1) << row.typeId;
    }

    int singleModuleProducts = 0;
    for (const auto& product : vantor::productIdentities)
    {
        EXPECT_TRUE (codes.insert (std::string (product.pluginCode)).second) << product.pluginCode;
        EXPECT_EQ (product.pluginCode.size(), 4u) << product.pluginCode;
        // A product without a type id must have no display name either, and skips the catalogue
        // checks because there is no row to find.
        if (product.typeId.empty())
        {
            EXPECT_TRUE (product.displayName.empty());
            continue;
        }
        ++singleModuleProducts;
        const auto* row = findModule (product.typeId);
        ASSERT_NE (row, nullptr) << product.typeId << " is not in the catalogue";
        EXPECT_EQ (row->displayName, product.displayName) << product.typeId;
        EXPECT_TRUE (row->available) << product.typeId;
        EXPECT_GT (product.panelAspect, 0.0) << product.typeId;
    }
    // Exactly one product may lack a type id: a second open rack, or none, breaks this sum.
    EXPECT_EQ (singleModuleProducts + 1, (int) vantor::productIdentities.size()) << "exactly one open rack";

    for (const auto& row : moduleCatalogue)
    {
        // Types for which the factory gives null are passed over; for the rest, the default values
        // must pass the type's own parameter validation.
        if (vantor::createModuleEngine (row.typeId) != nullptr)
        {
            EXPECT_TRUE (vantor::validateParameters (row.typeId, vantor::defaultParameters (row.typeId), 2).wasOk()) << row.typeId;
        }
    }
}
