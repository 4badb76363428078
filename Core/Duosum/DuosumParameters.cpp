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
} // namespace

const ParamSpecList& parameterSpecs()
{
    static const ParamSpecList specs = [] {
        // The id is the engine control index.
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "2", "Tape Ena", "boolean", 0.0, 1.0, 1.0, 2, 0, {} },
            { "3", "Blend", "%", 0.0, 100.0, 30.0, 0, 0, {} },
            { "4", "Texture", "step", 0.0, 10.0, 3.0, 11, 0, {} },
            { "5", "Mode", "enum", 0.0, 2.0, 2.0, 3, 0, { "B", "Off", "A" } },
            { "6", "Width Ena", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "7", "Width", "%", 0.0, 600.0, 100.0, 0, 0, {} },
            { "8", "3d Ena", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "9", "3d", "%", 0.0, 160.0, 0.0, 0, 0, {} },
            { "10", "Delay", "ms", 0.0, 30.0, 0.0, 0, 0, {} },
        };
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
