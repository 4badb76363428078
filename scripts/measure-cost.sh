#!/usr/bin/env bash
# Instructions per stereo frame of every registered engine and of the rack around it, counted by callgrind
# inside the measured process calls only (48 kHz, -6 dBFS noise; engines in 64-sample chunks, the rack and
# the plug-in in 128-sample blocks). The counts repeat exactly from run to run.
#   scripts/measure-cost.sh [build-dir] [type ...]     (default: build, every registered engine)
# Columns: loud = mean per frame; worst = the costliest 64-sample chunk, per frame; in rack = one module in
# the rack; after silence = the same once the input has been silent for longer than the tail; at rest = after
# a further 8 s of silence (decayed state settled, engines the rack skips show it); ratio = each over in rack.
set -euo pipefail
build=${1:-build}
shift || true
probe="$build/benchmarks/vantor_benchmarks"
[ -x "$probe" ] || { echo "no $probe: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME ARGS...: writes "mean worst" (instructions per frame) to $work/NAME.
measure() {
    local name=$1; shift
    local dir="$work/$name.d"
    mkdir -p "$dir"
    local frames
    frames=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect='vantorMeasured*' \
        --callgrind-out-file="$dir/out" "$probe" --cost "$@" 2>/dev/null \
        | sed -n 's/^frames-per-call //p')
    python3 - "$dir" "$frames" > "$work/$name" <<'PY'
import glob, re, sys
counts = []
for path in glob.glob(sys.argv[1] + "/out.*"):
    for line in open(path, errors="replace"):
        m = re.match(r"(?:summary|totals): (\d+)", line)
        if m:
            counts.append(int(m.group(1)))
            break
counts = [c for c in counts if c > 0]
frames = int(sys.argv[2] or 0)
if not counts or frames == 0:
    print("nan nan")
else:
    print("%.0f %.0f" % (sum(counts) / len(counts) / frames, max(counts) / frames))
PY
}
export -f measure
export work probe

if [ $# -gt 0 ]; then types=("$@"); else
    mapfile -t types < <("$probe" --benchmark_list_tests | sed -n 's#^\([a-z0-9]*\)/audio$#\1#p')
fi

{
    for t in "${types[@]}"; do
        echo "engine-$t engine $t loud"
        echo "rack-$t rack $t loud"
        echo "silent-$t rack $t silence"
        echo "rest-$t rack $t rest"
    done
    echo "frame frame"
    echo "frame-1x frame-without-oversampling"
    echo "open-rack open-rack"
    echo "open-rack-8 open-rack-8-modules-4x"
    echo "product-gluebox product gluebox loud"
    echo "product-gluebox-bypassed product gluebox bypassed"
} | xargs -P 4 -L 1 bash -c 'measure "$@"' _

col() { cut -d' ' -f"$2" "$work/$1"; }
printf '%-12s %8s %8s %9s %13s %6s %8s %6s\n' type loud worst "in rack" "after silence" ratio "at rest" ratio
for t in "${types[@]}"; do
    loud=$(col "rack-$t" 1); silent=$(col "silent-$t" 1); rest=$(col "rest-$t" 1)
    printf '%-12s %8s %8s %9s %13s %6s %8s %6s\n' "$t" "$(col "engine-$t" 1)" "$(col "engine-$t" 2)" "$loud" "$silent" \
        "$(python3 -c "print('%.2f' % ($silent / $loud))" 2>/dev/null || echo -)" "$rest" \
        "$(python3 -c "print('%.2f' % ($rest / $loud))" 2>/dev/null || echo -)"
done
echo
printf '%-44s %8s %8s\n' subject loud worst
printf '%-44s %8s %8s\n' "engine frame alone (empty core)" "$(col frame 1)" "$(col frame 2)"
printf '%-44s %8s\n' "  of which the 2x up/down pair (frame - 1x)" "$(( $(col frame 1) - $(col frame-1x 1) ))"
printf '%-44s %8s %8s\n' "open rack, no modules (processBlock)" "$(col open-rack 1)" "$(col open-rack 2)"
printf '%-44s %8s %8s\n' "open rack, 8 modules at 4x (processBlock)" "$(col open-rack-8 1)" "$(col open-rack-8 2)"
printf '%-44s %8s %8s\n' "gluebox product (processBlock)" "$(col product-gluebox 1)" "$(col product-gluebox 2)"
printf '%-44s %8s %8s\n' "gluebox product, bypassed" "$(col product-gluebox-bypassed 1)" "$(col product-gluebox-bypassed 2)"
if [ -f "$work/engine-gluebox" ]; then
    printf '%-44s %8s\n' "rack around one engine (product - engine)" \
        "$(( $(col product-gluebox 1) - $(col engine-gluebox 1) ))"
fi
