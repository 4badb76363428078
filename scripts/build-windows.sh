#!/usr/bin/env bash
# Cross-builds the 23 VST3 bundles and vantor-host.exe for 64-bit Windows into build-win/ with Debian's
# MinGW-w64 (posix threads) against Debian's JUCE, and prepares a Wine prefix to prove them in.
# Installs what it needs from Debian's archive first; builds static MinGW libpng and libjpeg from
# Debian's source packages (the archive has none) into build-win/deps once.
#   VANTOR_WIN_JOBS   parallel compile jobs (default: all cores)
#   VANTOR_WIN_TESTS  ON to build the unit suite for Windows too (default OFF)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/build-win"
deps="$out/deps"
jobs="${VANTOR_WIN_JOBS:-$(nproc)}"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 xvfb xauth dpkg-dev cmake ninja-build)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "build-windows: installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

# Static MinGW libpng and libjpeg from Debian's own source packages, fetched through a private apt
# configuration (its own source list and state), so the system's lists stay untouched.
build_image_libraries() {
    local apt="$deps/apt" src="$deps/src"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$src" "$deps/prefix"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" > "$apt/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
                -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" update -qq
    (cd "$src" && apt-get "${opts[@]}" source --download-only -qq libpng1.6 libjpeg-turbo \
        && for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done)

    local cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
                 -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres
                 -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
                 -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
                 -DCMAKE_INSTALL_PREFIX="$deps/prefix")
    local png jpeg
    png="$(find "$src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)"
    jpeg="$(find "$src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)"

    cmake -S "$png" -B "$deps/build-png" "${cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >/dev/null
    cmake --build "$deps/build-png" --parallel "$jobs" >/dev/null
    cmake --install "$deps/build-png" >/dev/null

    cmake -S "$jpeg" -B "$deps/build-jpeg" "${cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$deps/build-jpeg" --parallel "$jobs" >/dev/null
    cmake --install "$deps/build-jpeg" >/dev/null
    # JUCE compiles libjpeg's internals (JPEG_INTERNALS) inside a namespace after windows.h: it needs
    # jpegint.h, and jconfig.h's boolean must not hide behind the RPC header's guard.
    cp "$jpeg/jpegint.h" "$deps/prefix/include/"
    sed -i -e '/#ifndef __RPCNDR_H__/,/#endif/c\typedef unsigned char boolean;' "$deps/prefix/include/jconfig.h"
    touch "$deps/prefix/.complete"
}
[ -f "$deps/prefix/.complete" ] || build_image_libraries

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW64.cmake" \
    -DVANTOR_WIN_DEPS="$deps/prefix" -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
    -DVANTOR_BUILD_BENCHMARKS=OFF -DVANTOR_BUILD_TESTS="${VANTOR_WIN_TESTS:-OFF}"
cmake --build "$out" --parallel "$jobs"

# The Wine prefix the proofs run in (once).
if [ ! -f "$out/wine/system.reg" ]; then
    # Without Wine's .NET and HTML engines (not installable offline), so it never asks for them.
    WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$out/wine" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    # Wait for its server to end, so the test runs start one of their own on their display.
    WINEPREFIX="$out/wine" /usr/lib/wine/wineserver64 -w 2>/dev/null || true
fi
echo "build-windows: bundles listed in $out/bundles.tsv"
