#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Turns the results of bench/run-ratios.sh into a Markdown table of libfec's
# time over ours for every case, then one of Berlekamp-Massey's time over
# Euclid's at each error count (on standard output), and a bar chart of the
# ratios against libfec on a logarithmic axis, the targets marked (a PNG, by
# gnuplot).
#
#   bench/plot-ratios.sh [chart.png]
#
# The chart goes to build-bench/ratios.png unless named; ZEVDI_BUILD_DIR names
# the build directory that holds bench_{encode,decode,small_codes}.json and
# .txt (default build-bench).  A ratio is the median time of libfec's
# repetitions over the median of ours, both from the same run; the cases are
# named by the closing lines each benchmark printed, in the order of its
# benchmark arguments.  With no median to compare (a run of one repetition
# has none), it fails and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEVDI_BUILD_DIR:-$root/build-bench}
chart=${1:-$build/ratios.png}
# Standard output is the Markdown; apt's progress goes with the messages.
"$root/scripts/ensure-packages" python3 gnuplot-nox >&2
for bench in encode decode small_codes; do
  for ext in json txt; do
    [ -f "$build/bench_$bench.$ext" ] || { echo "no $build/bench_$bench.$ext: run bench/run-ratios.sh first" >&2; exit 1; }
  done
done
data=$(mktemp)
trap 'rm -f "$data"' EXIT

python3 - "$build" "$data" <<'EOF'
import json
import math
import re
import sys

build, data_path = sys.argv[1], sys.argv[2]
to_ns = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(bench):
    """Median real time (ns) of every benchmark, the run's context, and the
    closing lines of its printed table."""
    with open(f"{build}/bench_{bench}.json") as f:
        result = json.load(f)
    medians = {}
    for b in result["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median" and not b.get("error_occurred"):
            medians[b["run_name"]] = b["real_time"] * to_ns[b["time_unit"]]
    with open(f"{build}/bench_{bench}.txt") as f:
        lines = f.read().splitlines()
    closing = [l.strip() for l in lines if l.startswith("  RS(")]
    return medians, result["context"], closing


def ratio(medians, ours, theirs):
    a, b = medians.get(ours), medians.get(theirs)
    return b / a if a and b else None


# Targets: (code, errors, erasures) -> ratio; errors None for encoding.
def target(n, k, errors, erasures):
    if n == 255 and k == 223:
        return {(None, 0): 60, (0, 0): 75, (1, 0): 25, (8, 0): 20, (16, 0): 20, (0, 32): 20, (8, 16): 20}.get(
            (errors, erasures))
    if n == 255 and k == 127:
        return {(None, 0): 20, (0, 0): 30, (64, 0): 10, (0, 128): 10, (32, 64): 10}.get((errors, erasures))
    return 2 if n < 255 else None


def case_name(n, k, errors, erasures):
    if errors is None:
        return "encoding"
    if errors == 0 and erasures == 0:
        return "clean word"
    parts = []
    if errors:
        parts.append(f"{errors} error" + ("s" if errors > 1 else ""))
    if erasures:
        parts.append(f"{erasures} erasures" + (" (all)" if erasures == n - k and not errors else ""))
    return " + ".join(parts)


rows = []  # (n, k, field, errors, erasures, bm, euclid)

medians, context, closing = load("encode")
kernels = context.get("kernels", "?")
contexts = [context]
for b in sorted({name.split("/")[1] for name in medians if name.startswith("BM_EncodeZevdi/")},
                key=lambda arg: -int(arg.split(":")[1])):
    k = int(b.split(":")[1])
    rows.append((255, k, 256, None, 0, ratio(medians, f"BM_EncodeZevdi/{b}", f"BM_EncodeLibfec/{b}"), None))

medians, context, closing = load("decode")
contexts.append(context)
pattern = re.compile(r"RS\((\d+), (\d+)\), +(\d+) errors, +(\d+) erasures:")
for i, line in enumerate(closing):
    n, k, errors, erasures = map(int, pattern.match(line).groups())
    arg = f"scenario:{i}"
    rows.append((n, k, 256, errors, erasures, ratio(medians, f"BM_DecodeBerlekampMassey/{arg}", f"BM_DecodeLibfec/{arg}"),
                 ratio(medians, f"BM_DecodeEuclid/{arg}", f"BM_DecodeLibfec/{arg}")))

medians, context, closing = load("small_codes")
contexts.append(context)
pattern = re.compile(r"RS\((\d+), (\d+)\) over GF\((\d+)\), (?:(encoding)|(\d+) errors, (\d+) erasures):")
for i, line in enumerate(closing):
    n, k, q, encoding, errors, erasures = pattern.match(line).groups()
    theirs = f"BM_SmallLibfec/case:{i}/decoder:0"
    bm = ratio(medians, f"BM_SmallZevdi/case:{i}/decoder:0", theirs)
    if encoding:
        rows.append((int(n), int(k), int(q), None, 0, bm, None))
    else:
        rows.append((int(n), int(k), int(q), int(errors), int(erasures), bm,
                     ratio(medians, f"BM_SmallZevdi/case:{i}/decoder:1", theirs)))

# Each code's cases together, encoding first.
codes = list(dict.fromkeys((r[0], r[1]) for r in rows))
rows.sort(key=lambda r: codes.index((r[0], r[1])))

if all(r[5] is None and r[6] is None for r in rows):
    sys.exit(f"nothing to plot: {build}/bench_*.json hold no median of both zevDI and libfec; "
             "run bench/run-ratios.sh with at least 2 repetitions")

forms = {c.get("kernels", "?") for c in contexts}
if len(forms) != 1:
    sys.exit(f"the benchmarks ran different kernel forms: {sorted(forms)}")


def cell(r):
    if r is None:
        return ""
    return f"{r:.0f}" if r >= 100 else f"{r:.1f}"


def code_name(n, k, q):
    return f"RS({n}, {k})" + (f" over GF({q})" if q != 256 else "")


print(f"Libfec's time over zevDI's, medians of the repetitions of one run ({contexts[1]['date'][:10]}, "
      f"kernels: {kernels}); encoding has one encoder, its ratio in the first column.")
print()
print("| code | case | Berlekamp-Massey | Euclid | target |")
print("|---|---|---:|---:|---:|")
last = None
with open(data_path, "w") as out:
    out.write(f"# kernels {kernels}\n")
    x = 0
    for n, k, q, errors, erasures, bm, ee in rows:
        code = code_name(n, k, q)
        goal = target(n, k, errors, erasures)
        print(f"| {code if code != last else ''} | {case_name(n, k, errors, erasures)} | {cell(bm)} | {cell(ee)} | "
              f"{'≥ ' + str(goal) if goal else ''} |")
        if last is not None and code != last:
            x += 1  # a gap between codes
        label = "encode" if errors is None else (
            "clean" if errors == 0 and erasures == 0 else
            "+".join(p for p in (f"{errors} err" if errors else "", f"{erasures} eras" if erasures else "") if p))
        nan = lambda v: "NaN" if v is None else f"{v:.4g}"
        out.write(f'{x} "{label}" "{code}" {nan(bm if errors is not None else None)} {nan(ee)} '
                  f"{nan(bm if errors is None else None)} {nan(goal)}\n")
        last = code
        x += 1

# Berlekamp-Massey's time over Euclid's at each error count, same run.
medians = load("decode")[0]
counts = sorted(int(name.split(":")[1]) for name in medians if name.startswith("BM_ErrorsBerlekampMassey/errors:"))
if counts:
    print()
    print("Berlekamp-Massey's time over Euclid's, RS(255, 223), medians of the same run:")
    print()
    print("| errors | " + " | ".join(str(c) for c in counts) + " |")
    print("|---" * (len(counts) + 1) + "|")
    cells = []
    for c in counts:
        inverse = ratio(medians, f"BM_ErrorsBerlekampMassey/errors:{c}", f"BM_ErrorsEuclid/errors:{c}")
        cells.append(f"{1 / inverse:.2f}" if inverse else "")
    print("| BM / Euclid | " + " | ".join(cells) + " |")
EOF

# Columns: x, case, code, Berlekamp-Massey, Euclid, encoder, target.
groups=$(awk -F'"' '/^#/ { next } { if ($4 != last) { if (last != "") printf "%s:%s:%s;", first, prev, last; first = $1 + 0; last = $4 } prev = $1 + 0 }
  END { printf "%s:%s:%s", first, prev, last }' "$data")
top=$(awk '/^#/ { next } { for (i = NF - 3; i <= NF; ++i) if ($i != "NaN" && $i > m) m = $i } END { print m * 2.5 }' "$data")
labels=""
IFS=';' read -ra spans <<<"$groups"
for span in "${spans[@]}"; do
  IFS=':' read -r from to code <<<"$span"
  labels+="set label \"$code\" at $(awk "BEGIN { print ($from + $to) / 2 }"),graph 0.96 center font \",9\";"
  [ "$from" -gt 0 ] && labels+="set arrow from $((from - 1)),graph 0 to $((from - 1)),graph 1 nohead dt 3 lc rgb \"#999999\";"
done

gnuplot <<EOF
set terminal pngcairo size 800,500 font "sans,9"
set output "$chart"
set datafile missing "NaN"
set logscale y
set yrange [0.5:$top]
set ytics (0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500)
set grid ytics lc rgb "#dddddd"
set ylabel "libfec time / zevDI time (log scale)"
set title "zevDI against libfec, medians of one pinned run (kernels: $(sed -n '1s/^# kernels //p' "$data"))"
set xtics rotate by 55 right nomirror font ",8"
set xrange [-0.7:*]
set key tmargin center horizontal font ",8"
set bmargin 6.5
set style fill solid 0.85 noborder
$labels
plot "$data" using 1:(1):xtic(2) with dots lc rgb "white" notitle, \
     "" using (\$1 - 0.19):4:(\$1 - 0.37):(\$1 - 0.01):(1):4 with boxxyerror lc rgb "#1f77b4" title "Berlekamp-Massey", \
     "" using (\$1 + 0.19):5:(\$1 + 0.01):(\$1 + 0.37):(1):5 with boxxyerror lc rgb "#ff7f0e" title "Euclid", \
     "" using 1:6:(\$1 - 0.3):(\$1 + 0.3):(1):6 with boxxyerror lc rgb "#2ca02c" title "encoder", \
     "" using (\$1 - 0.45):7:(0.9):(0) with vectors nohead lw 2 lc rgb "black" title "target"
EOF
echo "chart: $chart" >&2
