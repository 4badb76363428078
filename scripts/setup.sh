#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
    g++ make cmake pkg-config ninja-build ccache
    juce-modules-source zlib1g-dev libwebkit2gtk-4.0-dev libgtk-3-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev llvm-14 valgrind
    chromium nodejs xvfb x11-utils
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Debian's nodejs comes without npm; a Node.js build that carries its own npm needs no package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
else
    echo "setup: installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests' npm packages, exactly as the lockfile pins them (no browser download: they drive
# the chromium installed above).
cd "$(dirname "$0")/.."
lock_stamp="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ "$(cat node_modules/.installed-lock 2>/dev/null)" != "$lock_stamp" ]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
    echo "$lock_stamp" > node_modules/.installed-lock
fi
