#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The libFuzzer targets, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of their own, each run for
# a bounded time from a copy of its seed corpus (runs add to the copy, never
# to fuzz/corpus).  Any finding fails the step; its input is kept under
# build-fuzz/findings/<target>/ for the reproduction printed with it.
#   ZEVDI_FUZZ_SECONDS  time per target in seconds (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ZEVDI_FUZZ_SECONDS:-60}
build=$PWD/build-fuzz

# clang does not pull in the libFuzzer runtime, which libclang-rt-14-dev holds.
scripts/ensure-packages cmake make clang libclang-rt-14-dev libxxhash-dev
if command -v clang-14 >/dev/null 2>&1; then cc=clang-14 cxx=clang++-14; else cc=clang cxx=clang++; fi
CC=$cc CXX=$cxx cmake -S . -B "$build" -DZEVDI_BUILD_FUZZERS=ON -DZEVDI_BUILD_TESTS=OFF \
  -DZEVDI_BUILD_EXAMPLES=OFF -DZEVDI_BUILD_BENCHMARKS=OFF -DZEVDI_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zevdi_fuzz_decoders zevdi_fuzz_codec zevdi_fuzz_shards zevdi_fuzz_poly zevdi_fuzz_field zevdi_fuzz_sidecar \
  zevdi_fuzz_file_table

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# target:largest input.  The field target's inputs are polynomials for the
# GF(2) tests, whose cost grows with the cube of the degree; the sidecar
# target's are patches and journals for a 64 KiB file.
for entry in decoders:2048 codec:2048 shards:4096 poly:2048 field:256 sidecar:4096 file_table:4096; do
  target=${entry%%:*}
  maxLength=${entry##*:}
  fuzzer="$build/fuzz/zevdi_fuzz_$target"
  findings="$build/findings/$target"
  mkdir -p "$work/$target" "$findings"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len="$maxLength" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "fuzz $target: FINDING; reproduce with: $fuzzer $findings/<file>" >&2
    exit 1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  echo "fuzz $target: $executions executions in ${seconds}s, no findings"
done
