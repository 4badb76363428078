#!/usr/bin/env bash
# Instructions per stereo frame of one engine under callgrind (48 kHz, 128-sample blocks, -6 dBFS noise):
# the mean over a counted second and the worst 64-sample chunk, for audio and for silence after audio.
#   scripts/engine-cost.sh <type> [parameter-id=plain-value ...]
set -euo pipefail
driver="${VANTOR_BUILD_DIR:-build}/benchmarks/vantor_engine_cost"
type="$1"; shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for run in audio loud-then-silence; do
    extra=()
    [ "$run" = loud-then-silence ] && extra=(loud-then-silence)
    rm -f "$work"/cg.*
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.%p" \
        "$driver" "$type" "${extra[@]}" "$@" > /dev/null 2> "$work/log" || { cat "$work/log"; exit 1; }
    # Each chunk's dump holds one "totals:" line; the final dump at exit holds nothing counted.
    grep -h '^totals:' "$work"/cg.* | awk -v run="$run" -v type="$type" '
        { if ($2 > 0) { n++; sum += $2; if ($2 > worst) worst = $2 } }
        END { printf "%s %s: mean %.0f, worst chunk %.0f instructions per stereo frame (%d chunks)\n",
                     type, run, sum / n / 64, worst / 64, n }'
done
