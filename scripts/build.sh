#!/usr/bin/env bash
# Sets up the machine, builds the library, the 23 VST3 bundles, the host, tests and benchmarks into
# build/, then renders a short demo through one product.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
bash scripts/demo.sh
