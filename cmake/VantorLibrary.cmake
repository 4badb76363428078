# The system's code and the JUCE modules compile once into vantor_core; products, tests and tools
# link it and add only their own files.

# One JUCE configuration for every translation unit that sees JUCE headers: a mismatch here breaks
# the One Definition Rule without any diagnostic.
add_library(vantor_juce_config INTERFACE)
target_compile_definitions(vantor_juce_config INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_WEB_BROWSER=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_VST3_CAN_REPLACE_VST2=0)

set(VANTOR_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
    juce_audio_processors juce_dsp juce_graphics juce_gui_basics juce_gui_extra juce_cryptography)

file(GLOB_RECURSE VANTOR_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/*.cpp
    ${PROJECT_SOURCE_DIR}/Shared/*.cpp
    ${PROJECT_SOURCE_DIR}/Core/*.cpp)

add_library(vantor_core STATIC ${VANTOR_SOURCES})
foreach(module IN LISTS VANTOR_JUCE_MODULES)
    # PRIVATE: the module sources compile into this library only, never again in a consumer.
    target_link_libraries(vantor_core PRIVATE juce::${module})
endforeach()
target_link_libraries(vantor_core
    PRIVATE juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC vantor_juce_config ZLIB::ZLIB)
target_include_directories(vantor_core PUBLIC
    ${PROJECT_SOURCE_DIR}/source ${PROJECT_SOURCE_DIR})
# Consumers see exactly the definitions and include paths the library was compiled with.
target_compile_definitions(vantor_core INTERFACE $<TARGET_PROPERTY:vantor_core,COMPILE_DEFINITIONS>)
target_include_directories(vantor_core INTERFACE $<TARGET_PROPERTY:vantor_core,INCLUDE_DIRECTORIES>)

add_library(vantor_warnings INTERFACE)
target_compile_options(vantor_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
# Warnings for the system's own sources only: JUCE's translation units trip false positives in gcc 12.
set_source_files_properties(${VANTOR_SOURCES} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter")
