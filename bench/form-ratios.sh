#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times one kernel form against another in one build, pinned to one
# processor: each round runs the encode and decode benchmarks once with
# ZEVDI_KERNELS_FORM=BASE and once with ZEVDI_KERNELS_FORM=FORM, alternately,
# so that a disturbance on a shared machine meets both; then the row-sum
# benchmark, which calls every form and ISA-L in one process.  Prints BASE's
# median time over FORM's for each case.
#
#   bench/form-ratios.sh [cpu [rounds [form [base]]]]
#
# cpu defaults to the last one, rounds to 9, form to gfni and base to avx2.
# ZEVDI_BUILD_DIR names the build directory (default build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEVDI_BUILD_DIR:-$root/build-bench}
cpu=${1:-$(($(nproc) - 1))}
rounds=${2:-9}
form=${3:-gfni}
base=${4:-avx2}
"$root/scripts/ensure-packages" cmake make g++ libbenchmark-dev libfec-dev libisal-dev python3 util-linux
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEVDI_BUILD_BENCHMARKS=ON -DZEVDI_BUILD_TESTS=OFF \
  -DZEVDI_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "${ZEVDI_JOBS:-$(nproc)}" --target zevdi_bench_encode zevdi_bench_decode \
  zevdi_bench_kernels >/dev/null
out="$build/form-ratios"
rm -rf "$out" && mkdir -p "$out"
echo "processor $cpu, $rounds rounds, $form against $base:$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
echo "flags: $(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'ssse3|avx2|avx512f|avx512bw|avx512vl|gfni|vpclmulqdq' | tr '\n' ' ')"
for ((r = 0; r < rounds; ++r)); do
  for f in "$base" "$form"; do
    ZEVDI_KERNELS_FORM=$f taskset -c "$cpu" "$build/bench/zevdi_bench_encode" --benchmark_filter=Zevdi \
      --benchmark_repetitions=1 --benchmark_out="$out/encode-$f-$r.json" --benchmark_out_format=json >/dev/null 2>&1
    ZEVDI_KERNELS_FORM=$f taskset -c "$cpu" "$build/bench/zevdi_bench_decode" --benchmark_filter=BerlekampMassey \
      --benchmark_repetitions=1 --benchmark_out="$out/decode-$f-$r.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done
taskset -c "$cpu" "$build/bench/zevdi_bench_kernels" --benchmark_filter="/($base|$form|isal)/" \
  --benchmark_repetitions="$rounds" --benchmark_out="$out/kernels.json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$out" "$form" "$base" <<'PY'
import glob, json, statistics, sys
out, form, base = sys.argv[1:]
def times(pattern):
    t = {}
    for path in glob.glob(f"{out}/{pattern}"):
        for b in json.load(open(path))["benchmarks"]:
            if b.get("run_type") == "iteration":
                t.setdefault(b["name"], []).append(b["real_time"])
    return {name: statistics.median(v) for name, v in t.items()}
# The decode scenarios of bench/decode_bench.cpp: (k, errors, erasures).
scenarios = [(223, 0, 0), (223, 1, 0), (223, 8, 0), (223, 16, 0), (223, 0, 32), (223, 8, 16),
             (127, 0, 0), (127, 1, 0), (127, 64, 0), (127, 0, 128), (127, 32, 64)]
print(f"\n{base} time / {form} time (medians of the rounds)")
for kind in ("encode", "decode"):
    a, b = times(f"{kind}-{base}-*.json"), times(f"{kind}-{form}-*.json")
    for name in sorted(a, key=lambda n: (len(n), n)):
        label = name
        if "scenario:" in name:
            k, e, s = scenarios[int(name.split("scenario:")[1])]
            label = f"decode RS(255,{k}), {e} errors, {s} erasures"
        elif "k:" in name:
            label = f"encode RS(255,{name.split('k:')[1]})"
        print(f"  {label:45s} {a[name] / b[name]:5.2f}   ({a[name]:9.0f} ns / {b[name]:9.0f} ns)")
k = times("kernels.json")
def order(name):
    case, length = name.split(f"/{form}/length:")
    return case, int(length)
for name in sorted((n for n in k if f"/{form}/" in n), key=order):
    case, length = name.split(f"/{form}/")
    other, isal = k.get(f"{case}/{base}/{length}"), k.get(f"{case}/isal/{length}")
    line = f"  {case[3:] + ' ' + length:45s} {other / k[name]:5.2f}"
    if isal:
        line += f"   ISA-L time / {form} time {isal / k[name]:5.2f}"
    print(line)
PY
