#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
    g++ make cmake pkg-config ninja-build ccache
    juce-modules-source zlib1g-dev libwebkit2gtk-4.0-dev libgtk-3-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev llvm-14 valgrind
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
