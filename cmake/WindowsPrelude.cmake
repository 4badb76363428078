# What a MinGW-w64 build for 64-bit Windows needs before the rest of the build is read
# (included from the top CMakeLists.txt when cross-building with cmake/MinGW64.cmake).

# Self-contained DLLs and programs: no MinGW runtime DLL has to sit beside a bundle.
add_link_options(-static -static-libgcc -static-libstdc++)
# Win64 GCC cannot realign the stack for 32-byte AVX spills, so aligned vector moves to the stack
# could fault: the assembler turns them into unaligned ones (same speed on aligned data).
add_compile_options(-Wa,-muse-unaligned-vector-move)

# The static zlib, never its import library.
find_library(VANTOR_WIN_ZLIB NAMES libz.a REQUIRED)
set(ZLIB_LIBRARY ${VANTOR_WIN_ZLIB} CACHE FILEPATH "The static MinGW zlib" FORCE)
set(ZLIB_LIBRARY_RELEASE ${VANTOR_WIN_ZLIB} CACHE FILEPATH "The static MinGW zlib" FORCE)
find_path(ZLIB_INCLUDE_DIR zlib.h REQUIRED)

# Debian's JUCE is repacked without its own png/jpeg code, so juce_graphics includes the system's
# headers; on Linux JUCE finds them through pkg-config targets that it makes on Linux only. The
# stand-ins carry the static MinGW builds (scripts/build-windows.sh) and nothing for the browser.
find_library(VANTOR_WIN_PNG NAMES libpng16.a libpng.a REQUIRED)
find_library(VANTOR_WIN_JPEG NAMES libjpeg.a REQUIRED)
find_path(VANTOR_WIN_IMAGE_INCLUDES png.h REQUIRED)
add_library(vantor_win_image_deps INTERFACE)
target_include_directories(vantor_win_image_deps SYSTEM INTERFACE ${VANTOR_WIN_IMAGE_INCLUDES})
target_link_libraries(vantor_win_image_deps INTERFACE ${VANTOR_WIN_PNG} ${VANTOR_WIN_JPEG} ${VANTOR_WIN_ZLIB})
add_library(vantor_win_browser_deps INTERFACE)
add_library(juce::pkgconfig_JUCE_IMG_LINUX_DEPS ALIAS vantor_win_image_deps)
add_library(juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS ALIAS vantor_win_browser_deps)
