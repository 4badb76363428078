// The page's module metadata, as the build wrote it, describes exactly the catalogue and its layouts.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleQueries.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"

#include <gtest/gtest.h>

namespace vantor
{
namespace
{
// A missing or malformed file ends up as a void var instead of an exception, so it shows as a
// failed "format" check in the test.
juce::var readMetadata()
{
    const juce::File file (VANTOR_MODULE_METADATA);
    return juce::JSON::parse (file.loadFileAsString());
}

TEST (ModuleMetadataFile, DescribesEveryCatalogueTypeInOrderWithItsLayout)
{
    const auto root = readMetadata();
    ASSERT_EQ (root["format"].toString(), "vantor.module-meta/1");
    const auto* modules = root["modules"].getArray();
    ASSERT_NE (modules, nullptr);
    // The loops below index the file's arrays by catalogue position, so each size is asserted
    // before its entries are read.
    ASSERT_EQ (modules->size(), (int) moduleCatalogue.size());

    for (size_t row = 0; row < moduleCatalogue.size(); ++row)
    {
        const auto& info = moduleCatalogue[row];
        const auto& entry = modules->getReference ((int) row);
        // The catalogue holds views with a length, so the juce::String is built from pointer and
        // size and does not rely on a terminator.
        const juce::String typeId (info.typeId.data(), info.typeId.size());
        SCOPED_TRACE (typeId.toStdString());
        EXPECT_EQ (entry["typeId"].toString(), typeId);
        EXPECT_EQ (entry["name"].toString(), juce::String (info.displayName.data(), info.displayName.size()));
        // Availability in the file follows hasIntegratedEngine, not the catalogue's own available
        // flag.
        EXPECT_EQ ((bool) entry["available"], hasIntegratedEngine (info.typeId));
        EXPECT_EQ ((int) entry["parameterSchema"], info.parameterSchema);

        const auto* traits = findTraits (info.typeId);
        ASSERT_NE (traits, nullptr);
        const auto* meters = entry["meters"].getArray();
        ASSERT_NE (meters, nullptr);
        ASSERT_EQ (meters->size(), (int) traits->meterFields.size());
        for (size_t i = 0; i < traits->meterFields.size(); ++i)
        {
            const auto& field = traits->meterFields[i];
            const auto& m = meters->getReference ((int) i);
            EXPECT_EQ (m["key"].toString(), juce::String (field.key.data(), field.key.size()));
            // The "readout" property must be absent, not just empty, for a field without a
            // readout; a field with one also needs a label that isn't empty.
            EXPECT_EQ (m.hasProperty ("readout"), field.readout != MeterReadout::none) << field.key;
            if (field.readout != MeterReadout::none)
            {
                EXPECT_EQ (m["label"].toString(), juce::String (field.label.data(), field.label.size()));
                EXPECT_FALSE (m["label"].toString().isEmpty()) << field.key << ": a field spelled out needs words";
            }
        }
        juce::StringArray displays, declared;
        for (const auto& name : *entry["displays"].getArray())
            displays.add (name.toString());
        // The index doubles as the ModuleDisplay value, so moduleDisplayNames must keep the order
        // of that enum. The comparison is sensitive to order, so the file has to list displays in
        // enum order as well.
        for (size_t d = 0; d < moduleDisplayNames.size(); ++d)
            if (traits->displays.contains ((ModuleDisplay) d))
                declared.add (juce::String (moduleDisplayNames[d].data(), moduleDisplayNames[d].size()));
        EXPECT_EQ (displays, declared);

        const auto specs = paramSpecs (info.typeId);
        const auto* parameters = entry["parameters"].getArray();
        ASSERT_NE (parameters, nullptr);
        ASSERT_EQ (parameters->size(), (int) specs.size());
        for (size_t i = 0; i < specs.size(); ++i)
        {
            const auto& spec = specs[i];
            const auto& p = parameters->getReference ((int) i);
            // Nested inside the type's trace, so a failure names both the module and the
            // parameter.
            SCOPED_TRACE (spec.id.toStdString());
            EXPECT_EQ (p["id"].toString(), spec.id);
            EXPECT_EQ (p["name"].toString(), spec.name);
            EXPECT_EQ (p["unit"].toString(), spec.unit);
            // Range limits are compared exactly, so the file has to hold enough digits to give
            // back the same double.
            EXPECT_EQ ((double) p["min"], spec.min);
            EXPECT_EQ ((double) p["max"], spec.max);
            EXPECT_EQ ((int) p["steps"], spec.steps);
            EXPECT_EQ (p["scale"].toString(), spec.scale == paramScale::logarithmic ? "log" : "linear");
            // JSON numbers arrive as doubles while the spec keeps a float, so the value is
            // narrowed before the exact comparison.
            EXPECT_EQ ((float) (double) p["default"], spec.defaultNormalised);
            EXPECT_EQ (p["defaultText"].toString(), spec.defaultText);
            juce::StringArray choices;
            // A parameter without choices may leave the property out; the list then stays empty
            // and matches an empty spec.
            if (const auto* list = p["choices"].getArray())
                for (const auto& choice : *list)
                    choices.add (choice.toString());
            EXPECT_EQ (choices, spec.choices);
        }
    }
}
} // namespace
} // namespace vantor
