#!/usr/bin/env bash
# Instructions per 64-sample chunk of the equaliser's spectral work under callgrind: the spectral stage
# alone with 24 per-bin dynamic bands (outside Linear Phase, and in it, where a frame's work spreads over
# the linear block), and the pair block that primes a crossfade (every band moved).
# Mean, 99th percentile and worst chunk; the counts repeat exactly from run to run.
#   scripts/lancet-spectral-cost.sh [build-dir]
set -euo pipefail
probe="${1:-build}/benchmarks/vantor_benchmarks"
[ -x "$probe" ] || { echo "no $probe: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for subject in lancet-spectral24 lancet-spectral24-linear lancet-priming24; do
    for rate in 48000 192000; do
        dir="$work/$subject-$rate"
        mkdir -p "$dir"
        valgrind --tool=callgrind --collect-atstart=no --toggle-collect='vantorMeasured*' \
            --callgrind-out-file="$dir/out" "$probe" --cost "$subject" "$rate" > /dev/null 2>&1
        python3 - "$dir" "$subject" "$rate" <<'PY'
import glob, re, sys
counts = []
for path in glob.glob(sys.argv[1] + "/out.*"):
    for line in open(path, errors="replace"):
        m = re.match(r"(?:summary|totals): (\d+)", line)
        if m:
            counts.append(int(m.group(1)))
            break
counts = sorted(c for c in counts if c > 0)
print("%-25s %6s Hz: mean %9.0f  p99 %10.0f  worst %10.0f instructions per chunk (%d chunks)"
      % (sys.argv[2], sys.argv[3], sum(counts) / len(counts), counts[int((len(counts) - 1) * 0.99)], counts[-1], len(counts)))
PY
    done
done
