#!/usr/bin/env bash
# Builds the fuzz targets (the separate CMake project in fuzz/, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on its seed corpus. A crash, a sanitizer
# report, a broken reader promise or an input slower than the per-input timeout fails the script; libFuzzer
# leaves the input as crash-*/timeout-* in the build folder.
#   VANTOR_FUZZ_SECONDS  run time per target (default 20)
#   VANTOR_FUZZ_BUILD    build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${VANTOR_FUZZ_SECONDS:-20}"
build="${VANTOR_FUZZ_BUILD:-build-fuzz}"

for tool in clang clang++; do
    command -v "$tool" > /dev/null || { echo "fuzz: $tool is missing (Debian packages clang, libclang-rt-14-dev)" >&2; exit 1; }
done

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target vantor_preset_fuzzer vantor_chunk_fuzzer vantor_vst3_fuzzer --parallel "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp}"

run() {
    local name="$1" seeds="$2" max_len="$3" dict="${4:-$1}"
    local found="$build/corpus-$name"
    mkdir -p "$found"
    # New inputs go to the first folder; the seeds in the source tree are only read. Inputs may grow at
    # once up to the reader's own size limit: the faults worth finding sit at sizes that libFuzzer's
    # gradual length control would not reach in a short run.
    "$build/vantor_${name}_fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -len_control=0 -max_len="$max_len" \
        -dict=fuzz/"$dict".dict -artifact_prefix="$build/$name-" -print_final_stats=1 "$found" "$seeds"
}

run preset fuzz/corpus/preset 4194304
run chunk fuzz/corpus/chunk 8388609
# The same chunks through JUCE's VST3 wrapper, as a host's IComponent::setState hands them over.
run vst3 fuzz/corpus/chunk 8388673 chunk
