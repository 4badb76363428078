# The bundles compile a patched copy of JUCE 7.0.5's VST3 wrapper instead of Debian's original (which
# stays untouched): the copy is made here at configure time from the installed file, each change is
# checked to apply, and the wrapper's shared interface target is pointed at the copy.
#
# The changes: the wrapper's input remapping (in juce_VST3Common.h, which only the wrapper includes in a
# plug-in) copied each bus's channel mapping, a std::vector, on every process call: one allocation and
# one free per input bus and block on the audio thread. It now reads the mapping by reference. And a
# process call with more samples than prepared, which overran the wrapper's scratch buffers, is
# processed in slices of the prepared size. And a state chunk whose private-data trailer declares more
# bytes than the chunk holds is refused instead of being read far outside the chunk. And the
# controller reports a stepped parameter's step as soon as the host sets a value between steps, also
# for a parameter whose steps are only known at run time (an open-rack automation slot), while playing.

get_target_property(vantor_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(vantor_vst3_entry "")
foreach(source IN LISTS vantor_vst3_sources)
    if(source MATCHES "/juce_audio_plugin_client_VST3\\.cpp$")
        set(vantor_vst3_entry "${source}")
    endif()
endforeach()
if(vantor_vst3_entry STREQUAL "")
    message(FATAL_ERROR "JUCE's VST3 wrapper source was not found on juce_audio_plugin_client_VST3")
endif()
get_filename_component(vantor_client_dir "${vantor_vst3_entry}" DIRECTORY)
get_filename_component(vantor_modules_dir "${vantor_client_dir}" DIRECTORY)
set(vantor_wrapper_dir "${PROJECT_BINARY_DIR}/juce-vst3-wrapper")

function(vantor_patch_copy original copy)
    file(READ "${original}" text)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 2 ${last} 2)
        math(EXPR j "${i} + 1")
        set(from "${ARGV${i}}")
        set(to "${ARGV${j}}")
        string(FIND "${text}" "${from}" found)
        if(found EQUAL -1)
            message(FATAL_ERROR "VST3 wrapper patch does not apply to ${original}: ${from}")
        endif()
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
    file(WRITE "${copy}.new" "${text}")
    file(COPY_FILE "${copy}.new" "${copy}" ONLY_IF_DIFFERENT)
    file(REMOVE "${copy}.new")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
endfunction()

vantor_patch_copy("${vantor_modules_dir}/juce_audio_processors/format_types/juce_VST3Common.h"
                  "${vantor_wrapper_dir}/juce_VST3Common.h"
    "            const auto mapping = map[busIndex];"
    "            const auto& mapping = map[busIndex]; // patched: a copy allocated on the audio thread")
vantor_patch_copy("${vantor_client_dir}/VST3/juce_VST3_Wrapper.cpp"
                  "${vantor_wrapper_dir}/juce_VST3_Wrapper.cpp"
    "#include <juce_audio_processors/format_types/juce_VST3Common.h>"
    "#include \"juce_VST3Common.h\" // patched copy, see cmake/PatchedVst3Wrapper.cmake\n#include \"framework/SnappingHostParameter.h\" // patched: see Param::setNormalized"
    "                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);\n                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);"
    "                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);\n\n                // patched: the trailer's declared length comes from outside; unchecked, a bogus one\n                // wraps the size and hands the plug-in a pointer and length far outside the chunk.\n                // Such a chunk is refused as an empty one, the plug-in keeping its state.\n                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)\n                     || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))\n                {\n                    pluginInstance->setStateInformation (data, 0);\n                    return;\n                }\n\n                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);"
    "        bool setNormalized (Vst::ParamValue v) override\n        {\n            v = jlimit (0.0, 1.0, v);\n\n            if (v != valueNormalized)\n            {\n                valueNormalized = v;\n\n                // Only update the AudioProcessor here if we're not playing,\n                // otherwise we get parallel streams of parameter value updates\n                // during playback\n                if (! owner.vst3IsPlaying)\n                    setValueAndNotifyIfChanged (param, (float) v);"
    "        bool setNormalized (Vst::ParamValue v) override\n        {\n            v = jlimit (0.0, 1.0, v);\n\n            // patched: the controller reported the host's value between two steps of a stepped\n            // parameter until the next restore, while the processor used and saved the step. It\n            // now takes the step at once (in float, as the processor does); a parameter that snaps\n            // by steps it only learns at run time says which value it will hold, which also covers\n            // playback, when the value reaches the processor later on the audio thread; and\n            // otherwise the controller reports what the processor holds once it has taken the value.\n            if (info.stepCount > 0)\n                v = (double) ((float) std::round ((double) info.stepCount * (double) (float) v) / (float) info.stepCount);\n            else if (const auto* snapping = dynamic_cast<const vantor::SnappingHostParameter*> (&param))\n            {\n                // (A float's own rounding of a continuous value is no snap: that value stays.)\n                if (const auto step = (double) snapping->snappedHostValue ((float) v); std::abs (step - v) > 1.0e-6)\n                    v = step;\n            }\n\n            if (v != valueNormalized)\n            {\n                valueNormalized = v;\n\n                // Only update the AudioProcessor here if we're not playing,\n                // otherwise we get parallel streams of parameter value updates\n                // during playback\n                if (! owner.vst3IsPlaying)\n                {\n                    setValueAndNotifyIfChanged (param, (float) v);\n                    // (A float's own rounding of a continuous value is no snap: that value stays.)\n                    if (const auto held = (double) param.getValue(); std::abs (held - v) > 1.0e-6)\n                        valueNormalized = held;\n                }"
    "            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);\n            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);"
    "            // patched: a host may pass more samples than it prepared for, which would overrun the\n            // wrapper's scratch buffers; such a call is processed in slices of the prepared size.\n            if      (processSetup.symbolicSampleSize == Vst::kSample32) processInSlices<float>  (data);\n            else if (processSetup.symbolicSampleSize == Vst::kSample64) processInSlices<double> (data);"
    "    //==============================================================================\n    template <typename FloatType>\n    void processAudio (Vst::ProcessData& data)\n    {"
    "    //==============================================================================\n    // patched: see the call in process().\n    template <typename FloatType>\n    void processInSlices (Vst::ProcessData& data)\n    {\n        const auto limit = processSetup.maxSamplesPerBlock;\n        constexpr int maxBuses = 8, maxChannels = 64;\n        if (data.numSamples <= limit || limit <= 0 || data.numInputs > maxBuses || data.numOutputs > maxBuses)\n        {\n            processAudio<FloatType> (data);\n            return;\n        }\n        Vst::AudioBusBuffers inputs[maxBuses], outputs[maxBuses];\n        FloatType* pointers[maxChannels];\n        for (Steinberg::int32 start = 0; start < data.numSamples; start += limit)\n        {\n            int used = 0;\n            auto shift = [&] (Vst::AudioBusBuffers* from, Vst::AudioBusBuffers* to, Steinberg::int32 count) {\n                for (Steinberg::int32 b = 0; b < count; ++b)\n                {\n                    to[b] = from[b];\n                    auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, from[b]);\n                    if (channels == nullptr || used + from[b].numChannels > maxChannels)\n                        continue;\n                    for (Steinberg::int32 c = 0; c < from[b].numChannels; ++c)\n                        pointers[used + c] = channels[c] != nullptr ? channels[c] + start : nullptr;\n                    getAudioBusPointer (detail::Tag<FloatType>{}, to[b]) = pointers + used;\n                    used += from[b].numChannels;\n                }\n            };\n            Vst::ProcessData slice = data;\n            shift (data.inputs, inputs, data.numInputs);\n            shift (data.outputs, outputs, data.numOutputs);\n            slice.inputs = inputs;\n            slice.outputs = outputs;\n            slice.numSamples = jmin (limit, data.numSamples - start);\n            processAudio<FloatType> (slice);\n        }\n    }\n\n    template <typename FloatType>\n    void processAudio (Vst::ProcessData& data)\n    {")
file(WRITE "${vantor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp.new" "#include \"juce_VST3_Wrapper.cpp\"\n")
file(COPY_FILE "${vantor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp.new"
     "${vantor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp" ONLY_IF_DIFFERENT)
file(REMOVE "${vantor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp.new")

list(TRANSFORM vantor_vst3_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$"
     "${vantor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${vantor_vst3_sources}")
# The copy's own relative includes ("../utility/...") resolve against the original folder.
set_property(TARGET juce_audio_plugin_client_VST3 APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             "${vantor_client_dir}/VST3")
