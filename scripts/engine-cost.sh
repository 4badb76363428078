#!/usr/bin/env bash
# Instructions per stereo frame of one engine under callgrind: mean and worst 64-sample chunk of a noise
# run, and of the silence after half a second of noise (which must not cost more: no denormal slow paths).
# Usage: scripts/engine-cost.sh <type id> [build dir]
set -euo pipefail
type="$1"
build="${2:-build}"
driver="$build/benchmarks/vantor_engine_driver"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for mode in audio loud-then-silence; do
    valgrind --tool=callgrind --dump-after='*runChunk*' --combine-dumps=yes \
        --callgrind-out-file="$out/$mode.out" "$driver" "$type" "$mode" 2 >/dev/null 2>"$out/$mode.log"
    # One "totals:" line per dump; the first holds the chunk after preparation, which is dropped
    # with the setup it carries.
    grep '^totals:' "$out/$mode.out" | awk '{ print $2 }' | tail -n +2 >"$out/$mode.chunks"
done

awk -v type="$type" '
    FNR == 1 { file++ }
    file == 1 { n++; sum += $1; if ($1 > worst) worst = $1 }
    file == 2 && FNR > 373 { s++; silent += $1; if ($1 > silentWorst) silentWorst = $1 } # 374 noise chunks (less the dropped first), then silence
    END {
        printf "%s: mean %.0f, worst chunk %.0f instructions per stereo frame; silence after noise mean %.0f, worst %.0f\n",
            type, sum / n / 64, worst / 64, silent / s / 64, silentWorst / 64
    }' "$out/audio.chunks" "$out/loud-then-silence.chunks"
