// Writes the design values of the compressor oversampler's four designed half-band sets, as
// Core/Shuntcomp/ShuntcompHalfbandSets.h holds them:
//   vantor_design_halfbands > Core/Shuntcomp/ShuntcompHalfbandSets.h
// A test designs them again and compares, so the committed numbers stay the ones this prints.
#include "Core/Shuntcomp/ShuntcompHalfbandDesign.h"

#include <cstdio>

int main()
{
    using namespace vantor::shuntcomp;
    std::printf ("#pragma once\n\n// Written by tools/halfband (vantor_design_halfbands); do not edit by hand.\n\n"
                 "#include <array>\n\nnamespace vantor::shuntcomp\n{\n");
    for (const auto& target : halfbandTargets)
    {
        const auto taps = designHalfband (target);
        std::printf ("inline constexpr std::array<double, %d> halfband%dDesign { {\n", target.sideTaps, target.sideTaps);
        for (size_t j = 0; j < taps.size(); ++j)
            std::printf ("%s%.17g,%s", j % 4 == 0 ? "    " : " ", taps[j], j % 4 == 3 || j + 1 == taps.size() ? "\n" : "");
        std::printf ("} };\n\n");
    }
    std::printf ("} // namespace vantor::shuntcomp\n");
    return 0;
}
