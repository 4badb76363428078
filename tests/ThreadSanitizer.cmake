# Test groups run once more under ThreadSanitizer, each as one CTest test labelled "tsan" that the normal
# test run includes. The rack's sources (processor, runtime, graph, automation, macros, links) and the
# group's tests are instrumented; JUCE and the engines come uninstrumented from vantor_core (a group may
# ask for JUCE's core and event loop instrumented too). The tests' own watchdogs end a stuck wait; the
# timeout backs them up. The real-time probe replaces the allocator, which belongs to the sanitizer's
# runtime here, so probe tests stay out.
option(VANTOR_TSAN "Build and run the concurrency tests under ThreadSanitizer" ON)

file(GLOB VANTOR_TSAN_RACK_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/rack/*.cpp
    ${PROJECT_SOURCE_DIR}/source/rack/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/rack/graph/*.cpp
    ${PROJECT_SOURCE_DIR}/source/rack/links/*.cpp
    ${PROJECT_SOURCE_DIR}/source/rack/automation/*.cpp
    ${PROJECT_SOURCE_DIR}/source/rack/macros/*.cpp)

# JUCE's core and event loop, for a group whose tests start and end JUCE's threads (its timer thread
# ends with each message loop's shutdown): a JUCE thread reports its end through an atomic the
# sanitizer sees only when JUCE is instrumented too, and without it every quick end reads as a race.
# Compiled into the group's executable, ahead of the library's copy.
set(VANTOR_TSAN_JUCE_SOURCES
    ${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
    ${JUCE_MODULES_DIR}/juce_events/juce_events.cpp)
set_source_files_properties(${VANTOR_TSAN_JUCE_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")

# vantor_tsan_test(<name> FILTER <gtest filter> TESTS <test sources...> [SOURCES <more sources to instrument...>]
#                  [INSTRUMENT_JUCE] [SUPPRESSIONS <file>])
function(vantor_tsan_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "INSTRUMENT_JUCE" "FILTER;SUPPRESSIONS" "TESTS;SOURCES")
    if(NOT VANTOR_TSAN OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        return()
    endif()
    set(target vantor_${name}_tsan)
    if(arg_INSTRUMENT_JUCE)
        list(APPEND arg_SOURCES ${VANTOR_TSAN_JUCE_SOURCES})
    endif()
    add_executable(${target} ${arg_TESTS} ${VANTOR_TSAN_RACK_SOURCES} ${arg_SOURCES}
        ${CMAKE_CURRENT_SOURCE_DIR}/rack/RackTestEngines.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_compile_options(${target} PRIVATE -fsanitize=thread -g -O1)
    target_link_options(${target} PRIVATE -fsanitize=thread)
    target_link_libraries(${target} PRIVATE vantor_core vantor_warnings GTest::gtest)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME ${name}.threadsanitizer COMMAND ${target} --gtest_filter=${arg_FILTER})
    set(options "halt_on_error=1:second_deadlock_stack=1")
    if(arg_SUPPRESSIONS)
        string(APPEND options ":suppressions=${arg_SUPPRESSIONS}")
    endif()
    set_tests_properties(${name}.threadsanitizer PROPERTIES
        LABELS tsan
        TIMEOUT 900
        ENVIRONMENT "TSAN_OPTIONS=${options}")
endfunction()

file(GLOB rack_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rack/*.cpp)
list(FILTER rack_tests EXCLUDE REGEX "(RackRealtimeTest|RackTestEngines|AudioGateTest)\\.cpp$")
vantor_tsan_test(rack FILTER "Rack*" TESTS ${rack_tests})

# The audio gate and the writer flag alone: an audio thread entering and leaving in a loop while the
# message thread pauses and resumes.
vantor_tsan_test(gate FILTER "AudioGate*" TESTS ${CMAKE_CURRENT_SOURCE_DIR}/rack/AudioGateTest.cpp)

# Two processors' audio threads and the link timer share the group states without a lock. The
# message-loop test stays out: JUCE's own timer thread, uninstrumented, ends in a way the sanitizer
# cannot follow and reports as a race inside JUCE's shutdown.
file(GLOB link_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rack/links/*.cpp)
list(FILTER link_tests EXCLUDE REGEX "LinkRealtimeTest\\.cpp$")
vantor_tsan_test(links FILTER "Links*:-Links.TimerRunsOnTheMessageLoop" TESTS ${link_tests})

# An audio thread renders without pause while the message thread swaps, restores and saves states.
vantor_tsan_test(processor FILTER "ProcessorConcurrency*"
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/plugin/ProcessorConcurrencyTest.cpp)

# The compressor's display accumulators: its audio path adds while a query thread empties them. Its
# engine is compiled instrumented here, ahead of the library's copy.
vantor_tsan_test(shuntcomp FILTER "ShuntcompDisplayConcurrency*"
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/core/shuntcomp/ShuntcompDisplayConcurrencyTest.cpp
          ${PROJECT_SOURCE_DIR}/Core/Shuntcomp/ShuntcompEngine.cpp
          ${PROJECT_SOURCE_DIR}/Core/Shuntcomp/ShuntcompOversampler.cpp)

# The editor's bridge: connection threads answer pages while the message thread runs the sessions'
# functions, closes views and asks the processor; nothing but the shared session core may be touched
# off the message thread. The bridge, the editor and the dispatcher are instrumented, and JUCE's core
# and event loop with them: every test ends its message loop and JUCE's timer thread with it.
file(GLOB editor_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/editor/web/*.cpp
    ${PROJECT_SOURCE_DIR}/source/rack/processor/requests/*.cpp)
vantor_tsan_test(bridge FILTER "Bridge*:PluginEditor.APageRequest*:PluginEditor.PaletteRelays*:JuceThreadEnd*"
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/editor/BridgeTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/editor/PluginEditorTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/editor/JuceThreadEndTest.cpp
    SOURCES ${editor_sources}
    INSTRUMENT_JUCE)

# The recorder's shared tables: two engines preparing at once on two threads build them once. Its engine
# and tables are compiled instrumented here, ahead of the library's copy.
file(GLOB ferrox_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Core/Ferrox/Ferrox*.cpp)
list(FILTER ferrox_sources EXCLUDE REGEX "(FerroxTraits|FerroxParameters)\\.cpp$")
vantor_tsan_test(ferrox FILTER "FerroxTablesConcurrency*"
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/core/ferrox/FerroxTablesConcurrencyTest.cpp
    SOURCES ${ferrox_sources})

# The equaliser's analyser rings: the audio thread appends frames while the message thread measures them.
vantor_tsan_test(lancetanalyser FILTER "LancetAnalyserConcurrency*"
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/core/lancet/LancetAnalyserConcurrencyTest.cpp
    SOURCES ${PROJECT_SOURCE_DIR}/Core/Lancet/LancetAnalyser.cpp ${PROJECT_SOURCE_DIR}/Shared/Fft.cpp)

# The equaliser as the rack runs it: the audio thread processes while the message thread sends band-listen
# and spectrum queries; the band to listen to and the analyser's frames are the only values that cross.
vantor_tsan_test(lancetadapter FILTER "LancetAdapterConcurrency*"
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/core/lancet/LancetAdapterConcurrencyTest.cpp
    SOURCES ${PROJECT_SOURCE_DIR}/Core/Lancet/LancetAdapter.cpp ${PROJECT_SOURCE_DIR}/Core/Lancet/LancetRequests.cpp
            ${PROJECT_SOURCE_DIR}/Core/Lancet/LancetAnalyser.cpp ${PROJECT_SOURCE_DIR}/Shared/Fft.cpp)
