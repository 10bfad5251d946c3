#!/usr/bin/env bash
# A bounded fuzz run: every harness of the fuzz build, at each of its widths
# (64-bit and -m32, or 64-bit only for the viewer hosts), for
# SECONDS each (default 45), starting from its checked-in seed corpus. New
# inputs found go to build/fuzz/corpus/<name>/ (not the checked-in seeds);
# a crash or broken promise leaves its input in build/fuzz/artifacts/ and
# fails the run. Prints one line of figures per harness and width.
# Needs `cmake --preset fuzz && cmake --build --preset fuzz` first.
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build="$IFR42_ROOT/build/fuzz"
seconds=${1:-45}

[ -s "$build/fuzzers.txt" ] || { echo "fuzz.sh: no fuzzers in $build; build the fuzz preset" >&2; exit 1; }
mkdir -p "$build/artifacts"
status=0
while read -r name seeds widths; do
    for width in $widths; do
        fuzzer="$build/${name}_fuzzer_$width"
        work="$build/corpus/${name}_$width"
        log="$build/${name}_fuzzer_$width.log"
        mkdir -p "$work"
        if "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$build/artifacts/${name}_${width}-" \
            "$work" "$seeds" >"$log" 2>&1; then
            execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
            rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
            cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
            files=$(find "$work" -type f | wc -l)
            echo "fuzz $name $width-bit: ${seconds} s, $execs executions ($rate/s), coverage $cov, corpus $files"
        else
            echo "fuzz $name $width-bit: FAILED; input in $build/artifacts/, log $log"
            tail -40 "$log"
            status=1
        fi
    done
done <"$build/fuzzers.txt"
exit $status
