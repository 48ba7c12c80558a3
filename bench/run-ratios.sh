#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks and runs them on one processor, pinned with taskset,
# with repetitions interleaved at random, so that a change in the machine's
# load falls on every benchmark alike; prints their tables of libfec's time
# over ours, and for stripes ISA-L's time over ours (medians of the
# repetitions, in the same run), the codec's cells with the core's cost
# beside them, and keeps the full results as JSON beside the build.
#
#   bench/run-ratios.sh [cpu [repetitions]]
#
# cpu defaults to the last one, repetitions to 9.  ZEVDI_BUILD_DIR names the
# build directory (default build-bench), ZEVDI_KERNELS forces a kernel form,
# ZEVDI_JOBS the build's parallel jobs (default all processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEVDI_BUILD_DIR:-$root/build-bench}
cpu=${1:-$(($(nproc) - 1))}
repetitions=${2:-9}
"$root/scripts/ensure-packages" cmake make g++ libbenchmark-dev libfec-dev libisal-dev util-linux
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEVDI_BUILD_BENCHMARKS=ON -DZEVDI_BUILD_TESTS=OFF \
  -DZEVDI_BUILD_EXAMPLES=OFF ${ZEVDI_KERNELS:+-DZEVDI_KERNELS=$ZEVDI_KERNELS} >/dev/null
cmake --build "$build" -j "${ZEVDI_JOBS:-$(nproc)}" --target zevdi_bench_encode zevdi_bench_decode \
  zevdi_bench_small_codes zevdi_bench_stripes zevdi_bench_codec >/dev/null
echo "processor $cpu, $repetitions repetitions: $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- || true)"
echo "ISA-L $(dpkg-query -W -f '${Version}' libisal2 2>/dev/null || echo '(version unknown)');" \
  "the processor offers:$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'ssse3|avx2|avx512f|avx512bw|gfni' | tr '\n' ' ')"
for bench in encode decode small_codes stripes codec; do
  taskset -c "$cpu" "$build/bench/zevdi_bench_$bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$build/bench_$bench.json" --benchmark_out_format=json >"$build/bench_$bench.txt" 2>&1
  sed -n '/^Encoding\|^Decoding\|^Small codes\|^Stripes\|^Codec:/,$p' "$build/bench_$bench.txt"
done
