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

wineserver=/usr/lib/wine/wineserver64

# One X server and one Wine server for every shard. Wine's desktop belongs to the display of the first
# process that starts the server: a server left from the prefix's creation (no display) or a shard's own
# X server closing under the others leaves the rest with a tiny screen and a message loop that never runs.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
displayfile=$(mktemp)
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$displayfile" 2>/dev/null &
xvfb=$!
stop_servers() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -f "$displayfile"
}
trap stop_servers EXIT
for ((waited = 0; waited < 300; ++waited)); do
    [ -s "$displayfile" ] && break
    sleep 0.1
done
[ -s "$displayfile" ] || { echo "test-windows: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$displayfile")"
"$wineserver" -p

logs="$out/unit-logs"
rm -rf "$logs" && mkdir -p "$logs"
started=$(date +%s)
pids=()
for ((i = 0; i < shards; ++i)); do
    (cd "$out/tests" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i timeout 1500 \
        /usr/lib/wine/wine64 ./vantor_tests.exe --gtest_brief=1 > "$logs/shard-$i.log" 2>&1) &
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

# The proof runs without a display: end the shards' servers first so none of it meets their desktop.
stop_servers
trap - EXIT
node tests/windows/proof.mjs
