#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/isal-pyeclib.sh LIBRARY [ROUNDS] [CORE]: pyeclib's 10+4 on 1 MiB
# segments over Debian's ISA-L and over LIBRARY (our libisal.so.2), in
# separate processes taking turns, pinned to one core; prints the medians,
# the ratios (Debian's time over ours) and the share of ec_encode_data.
set -euo pipefail
library=$(realpath "$1")
rounds=${2:-5}
core=${3:-0}
here=$(dirname "$0")
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((round = 0; round < rounds; round++)); do
  echo "debian $(taskset -c "$core" "$here/isal_pyeclib.py" 1 | cut -d' ' -f2-)" >>"$results"
  echo "ours $(LD_LIBRARY_PATH=$(dirname "$library") taskset -c "$core" "$here/isal_pyeclib.py" 1 | cut -d' ' -f2-)" \
    >>"$results"
done
/usr/bin/python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    side, *values = line.split()
    rows.setdefault(side, []).append([float(v) for v in values])
med = {side: [statistics.median(column) for column in zip(*values)] for side, values in rows.items()}
for side in ("debian", "ours"):
    e, d, pe, pd = med[side]
    print(f"{side:7} encode {e:8.1f} us (ec_encode_data {pe:6.1f} us, {100 * pe / e:4.1f} %)"
          f"   decode {d:8.1f} us (ec_encode_data {pd:6.1f} us, {100 * pd / d:4.1f} %)")
print(f"Debian's time / ours: encode {med['debian'][0] / med['ours'][0]:.3f}, decode {med['debian'][1] / med['ours'][1]:.3f}")
PY
