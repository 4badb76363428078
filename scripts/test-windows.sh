#!/usr/bin/env bash
# Runs the Windows build's unit suite under Wine (headless: Xvfb for what needs a message loop), in
# shards side by side, then proves the Windows bundles against the Linux ones (tests/windows/proof.mjs).
# Needs scripts/build.sh and scripts/build-windows.sh (with VANTOR_WIN_TESTS=ON) to have run.
#   VANTOR_WIN_SHARDS  unit-suite shards run at once (default: cores / 2, at most 8)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/build-win"
export WINEDEBUG=-all WINEPREFIX="$out/wine"
shards="${VANTOR_WIN_SHARDS:-$(( $(nproc) / 2 ))}"
[ "$shards" -ge 1 ] || shards=1
[ "$shards" -le 8 ] || shards=8

logs="$out/unit-logs"
rm -rf "$logs" && mkdir -p "$logs"
started=$(date +%s)
pids=()
for ((i = 0; i < shards; ++i)); do
    (cd "$out/tests" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i timeout 1500 \
        xvfb-run -a -s '-noreset -screen 0 1920x1080x24' /usr/lib/wine/wine64 ./vantor_tests.exe --gtest_brief=1 > "$logs/shard-$i.log" 2>&1) &
    pids+=($!)
done
failed=0
for ((i = 0; i < shards; ++i)); do
    wait "${pids[$i]}" || failed=1
done

passed=0 skipped=0 failures=0
for log in "$logs"/shard-*.log; do
    passed=$(( passed + $(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | head -1 | grep . || echo 0) ))
    skipped=$(( skipped + $(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | head -1 | grep . || echo 0) ))
    failures=$(( failures + $(grep -c '^\[  FAILED  \] [A-Za-z]' "$log" || true) ))
done
echo "windows unit suite under Wine: $passed passed, $skipped skipped, $shards shards, $(( $(date +%s) - started )) s"
# Every skip with its reason (Windows' own start with "Windows:").
cat "$logs"/shard-*.log | tr -d '\r' | grep -A1 ': Skipped$' | grep -v '^--$' | paste - - | sed 's/^/  skipped: /' || true
if [ "$failed" -ne 0 ]; then
    grep -h '^\[  FAILED  \] [A-Za-z]' "$logs"/shard-*.log | sort -u || true
    for log in "$logs"/shard-*.log; do
        grep -q '^\[  PASSED  \]' "$log" || { echo "$log did not finish:"; tail -20 "$log"; }
    done
    echo "windows unit suite: FAILED (logs in $logs)"
    exit 1
fi

node tests/windows/proof.mjs
