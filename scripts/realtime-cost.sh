#!/usr/bin/env bash
# Worst blocks against the mean, counted by callgrind inside the measured calls only (the counts repeat
# exactly from run to run):
#   - every registered engine at 48 and 192 kHz in 64-sample chunks through its live setting changes
#     (each stepped parameter that keeps the latency moved in turn, then the module bypass on and off);
#   - the equaliser's spectral work with 24 per-bin dynamic bands, outside and in Linear Phase, and the
#     block that primes a crossfade with every band moved (scripts/lancet-spectral-cost.sh), and one band's
#     changes (every shape, slopes, frequency, Q, gain) with 16 bands on;
#   - the open rack with eight modules at 4x (128-sample host blocks);
#   - a single product (Gluebox) playing, bypassed once its crossfade has ended, and at rest in silence;
#   - each engine as the one module of a rack with the module's own bypass on, past its crossfade.
#   scripts/realtime-cost.sh [build-dir] [type ...]     (default: build, every registered engine)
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
    rm -rf "$dir"
}
export -f measure
export work probe

if [ $# -gt 0 ]; then types=("$@"); else
    mapfile -t types < <("$probe" --benchmark_list_tests | sed -n 's#^\([a-z0-9]*\)/audio$#\1#p')
fi

{
    for t in "${types[@]}"; do
        echo "changes-$t-48000 engine-changes $t 48000"
        echo "changes-$t-192000 engine-changes $t 192000"
        echo "bypassed-$t rack $t bypassed"
    done
    for rate in 48000 192000; do
        echo "spectral-$rate lancet-spectral24 $rate"
        echo "spectral-linear-$rate lancet-spectral24-linear $rate"
        echo "priming-$rate lancet-priming24 $rate"
        echo "heavy-$rate lancet-heavy-changes $rate"
    done
    echo "open-rack-8 open-rack-8-modules-4x"
    echo "product-loud product gluebox loud"
    echo "product-bypassed product gluebox bypassed"
    echo "product-rest product gluebox rest"
} | xargs -P 4 -L 1 bash -c 'measure "$@"' _

col() { cut -d' ' -f"$2" "$work/$1"; }
ratio() { python3 -c "print('%.2f' % ($2 / $1))" 2>/dev/null || echo -; }
row() { # label name
    local mean worst
    mean=$(col "$2" 1); worst=$(col "$2" 2)
    printf '%-46s %9s %9s %6s\n' "$1" "$mean" "$worst" "$(ratio "$mean" "$worst")"
}
printf '%-46s %9s %9s %6s\n' "instructions per frame" mean worst "worst/mean"
for t in "${types[@]}"; do
    for rate in 48000 192000; do
        row "$t at $rate Hz through its setting changes" "changes-$t-$rate"
    done
done
for rate in 48000 192000; do
    row "equaliser, 24 spectral bands, $rate Hz" "spectral-$rate"
    row "  the same in Linear Phase" "spectral-linear-$rate"
    row "  crossfade priming, every band moved" "priming-$rate"
    row "equaliser, 16 bands, one band moved, $rate Hz" "heavy-$rate"
done
row "open rack, 8 modules at 4x (processBlock)" open-rack-8
row "gluebox product playing (processBlock)" product-loud
row "gluebox product bypassed, after the crossfade" product-bypassed
row "gluebox product at rest in silence" product-rest
for t in "${types[@]}"; do
    row "$t bypassed in a rack, after its crossfade" "bypassed-$t"
done
