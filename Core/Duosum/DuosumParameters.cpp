#include "Core/Duosum/DuosumParameters.h"

#include <iterator>

namespace vantor::duosum
{
namespace
{
// Labels are the module's own short captions; the default texts are the engine's value texts of the
// defaults (switches keep their trailing blank).
struct Caption
{
    const char* label;
    const char* defaultText;
};

// The id is the engine control index.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "2", "Tape Ena", "boolean", 0.0, 1.0, 1.0, 2, paramScale::linear, {} },
    { "3", "Blend", "%", 0.0, 100.0, 30.0, 0, paramScale::linear, {} },
    { "4", "Texture", "step", 0.0, 10.0, 3.0, 11, paramScale::linear, {} },
    { "5", "Mode", "enum", 0.0, 2.0, 2.0, 3, paramScale::linear, { "B", "Off", "A" } },
    { "6", "Width Ena", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "7", "Width", "%", 0.0, 600.0, 100.0, 0, paramScale::linear, {} },
    { "8", "3d Ena", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "9", "3d", "%", 0.0, 160.0, 0.0, 0, paramScale::linear, {} },
    { "10", "Delay", "ms", 0.0, 30.0, 0.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIds<Param> (rows, { { Param::tapeEnable, "2" }, { Param::blend, "3" }, { Param::texture, "4" },
                                           { Param::mode, "5" }, { Param::widthEnable, "6" }, { Param::width, "7" },
                                           { Param::threeDEnable, "8" }, { Param::threeD, "9" }, { Param::delay, "10" } }));
} // namespace

const ParamSpecList& parameterSpecs()
{
    static const ParamSpecList specs = [] {
        const Caption captions[] = {
            { "TAPE", "On " },
            { "MIX", "30.0 %" },
            { "PIQUE", "3" },
            { "MODE", "A" },
            { "WIDTH ENABLE", "Off " },
            { "WIDTH", "100.0 %" },
            { "3D ENABLE", "Off " },
            { "3D", "0.0 %" },
            { "PHASE", "0.0 ms" },
        };
        static_assert (std::size (rows) == std::size (captions));
        auto list = buildParamSpecs (rows);
        for (size_t i = 0; i < list.size(); ++i)
        {
            list[i].label = captions[i].label;
            list[i].defaultText = captions[i].defaultText;
        }
        return list;
    }();
    return specs;
}
} // namespace vantor::duosum
