#!/usr/bin/env bash
# Instructions per stereo frame of one engine under callgrind: the mean over loud -6 dBFS noise, the
# worst 64-sample chunk, and the mean once the input has gone silent (which must not be slower).
#   scripts/engine-cost.sh wobbler [--rate 192000] [--set mode=5]...
set -euo pipefail
build="${BUILD_DIR:-build}"
type="$1"; shift
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.%p" \
    "$build/benchmarks/vantor_engine_cost" "$type" --seconds 0.5 --silence 0.5 --dump-chunks "$@" >/dev/null 2>"$out/log"
python3 - "$out" "$type" "$*" <<'PY'
import glob, os, re, sys
folder, kind, extra = sys.argv[1:4]
def cost(path):
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    return 0
def part(path):
    m = re.search(r"\.(\d+)$", path)
    return int(m.group(1)) if m else 0
dumps = sorted((p for p in glob.glob(os.path.join(folder, "cg.*")) if re.search(r"\.\d+\.\d+$", p)), key=part)
chunks = [cost(p) / 64.0 for p in dumps]
half = len(chunks) // 2
loud, quiet = chunks[:half], chunks[half:]
print(f"{kind} {extra}".strip())
print(f"  mean {sum(loud) / len(loud):.0f} instructions per frame, worst chunk {max(chunks):.0f}, "
      f"after silence {sum(quiet) / len(quiet):.0f} (worst {max(quiet):.0f}); {len(chunks)} chunks")
PY
