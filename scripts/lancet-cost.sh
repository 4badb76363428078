#!/usr/bin/env bash
# Instructions per stereo frame of the equaliser under callgrind (scripts/engine-cost.sh) for the loads of
# benchmarks/LancetEngineBenchmarks.cpp: no bands, 24 one-section bells (band b at 30 x 1.33^b Hz,
# +3 / -3 dB alternately), and the same bells dynamic (threshold -45 dB, range -9 / +6 dB alternately),
# whose gains hold at their range in the noise and release through the silence after it.
#   scripts/lancet-cost.sh [none|static|dynamic ...]     (default: all three)
#   scripts/lancet-cost.sh --settings <load>             (prints the load's id=value arguments)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

settingsOf() {
    [ "$1" = none ] && return 0
    for b in $(seq 1 24); do
        local hz gain range
        hz=$(awk -v b="$b" 'BEGIN { printf "%.6f", 30 * 1.33 ^ (b - 1) }')
        gain=$([ $((b % 2)) -eq 1 ] && echo 3 || echo -3)
        printf '%s\n' "band.$b.enabled=1" "band.$b.frequency=$hz" "band.$b.gain=$gain"
        if [ "$1" = dynamic ]; then
            range=$([ $((b % 2)) -eq 1 ] && echo -9 || echo 6)
            printf '%s\n' "band.$b.dynamic=1" "band.$b.threshold=-45" "band.$b.range=$range"
        fi
    done
}

if [ "${1:-}" = --settings ]; then
    settingsOf "$2"
    exit 0
fi
loads=("$@")
[ ${#loads[@]} -eq 0 ] && loads=(none static dynamic)
for load in "${loads[@]}"; do
    mapfile -t settings < <(settingsOf "$load")
    echo "== $load"
    "$here/engine-cost.sh" lancet "${settings[@]}"
done
