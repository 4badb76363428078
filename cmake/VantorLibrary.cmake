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

# JUCE's headers are system headers to us: warnings in them are not ours to fix, and they would bury
# ours. Every target that sees them (the library, its consumers, the products, the host tool) gets
# -isystem; the library passes them on as system directories too.
set(VANTOR_JUCE_INCLUDE_DIRS "")
foreach(module IN LISTS VANTOR_JUCE_MODULES juce_audio_plugin_client)
    if(TARGET juce::${module})
        get_target_property(aliased juce::${module} ALIASED_TARGET)
        get_target_property(dirs ${aliased} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs)
            set_property(TARGET ${aliased} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
            list(APPEND VANTOR_JUCE_INCLUDE_DIRS ${dirs})
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES VANTOR_JUCE_INCLUDE_DIRS)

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
target_include_directories(vantor_core SYSTEM INTERFACE ${VANTOR_JUCE_INCLUDE_DIRS})

# The warnings every file of ours compiles with (the library, products, tests, tools, benchmarks, fuzz
# targets). A name that hides another is a fault waiting for a rename, so shadowing warns too; clang
# also checks a derived class's fields against its bases'.
set(VANTOR_WARNING_FLAGS -Wall -Wextra -Wshadow)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND VANTOR_WARNING_FLAGS -Wshadow-field)
endif()

add_library(vantor_warnings INTERFACE)
target_compile_options(vantor_warnings INTERFACE ${VANTOR_WARNING_FLAGS} -Wno-unused-parameter)
# Warnings for the system's own sources only: JUCE's translation units trip false positives in gcc 12.
set_source_files_properties(${VANTOR_SOURCES} PROPERTIES COMPILE_OPTIONS "${VANTOR_WARNING_FLAGS};-Wno-unused-parameter")

if(WIN32)
    # The editor's loopback bridge: Winsock and the system's random generator.
    target_link_libraries(vantor_core PUBLIC ws2_32 bcrypt)
endif()
