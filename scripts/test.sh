#!/usr/bin/env bash
# Sets up, builds and runs every test, then fuzzes the outside-input readers briefly, then cross-builds
# for Windows and proves those bundles under Wine; ends with their summaries.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
# The editor pages in a real browser (headless chromium); screenshots land in build/page-screenshots.
node --test --test-concurrency=1 tests/pages/
VANTOR_FUZZ_SECONDS="${VANTOR_FUZZ_SECONDS:-20}" bash scripts/fuzz.sh
# 64-bit Windows: the cross-build with its unit suite, run under Wine, then the bundles proven there
# against the Linux ones.
VANTOR_WIN_TESTS=ON bash scripts/build-windows.sh
bash scripts/test-windows.sh
