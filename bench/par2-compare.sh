#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zevdi protect/verify/repair against par2 create/verify/repair (Debian's
# par2cmdline) on one file from the page cache, at equal overhead: RS(255,223)
# adds 14.3 % of the data, so par2 runs with -r14.
#
#   bench/par2-compare.sh [SIZE_MIB] [ZEVDI] [EARLIER_ZEVDI]
#
# SIZE_MIB defaults to 1024; ZEVDI to build/tools/zevdi/zevdi.  EARLIER_ZEVDI,
# when given, is another build whose protect and verify are timed on the same
# file in the same run (for example the command before a change).  The work
# directory is under ${TMPDIR:-/tmp} and needs about 4 times SIZE_MIB.  Damage
# keeps the file's modification time, as bit rot does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
zevdi=$(realpath "${2:-$root/build/tools/zevdi/zevdi}")
earlier=${3:+$(realpath "$3")}
"$root/scripts/ensure-packages" par2 python3
[ -x "$zevdi" ] || { echo "no zevdi at $zevdi (build it first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/par2-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
# seconds NAME COMMAND...: runs it, prints and remembers its time; a failing
# command is reported with its exit status instead of stopping the script.
declare -A took status
seconds() {
  local name=$1; shift
  local start end rc=0
  start=$(now)
  "$@" >"$work/$name.log" 2>&1 || rc=$?
  end=$(now)
  took[$name]=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  status[$name]=$rc
}
rate() { awk -v m="$size_mib" -v t="${took[$1]}" 'BEGIN { printf "%.0f", m * 1.048576 / t }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", 100 * a / b }'; }

# damage KIND: regions (5 regions of 64 KiB, in stripes far apart) or
# scattered:COUNT (bytes anywhere).  Seeded, so both tools see the same damage.
damage() {
  python3 - "$1" data.bin <<'PY'
import random, sys
kind, path = sys.argv[1], sys.argv[2]
rng = random.Random(20261222)
with open(path, "r+b") as f:
    size = f.seek(0, 2)
    if kind == "regions":
        for i in range(5):
            at = i * size // 5 + rng.randrange(0, size // 10)
            f.seek(at); f.write(rng.randbytes(65536))
    else:
        for at in rng.sample(range(size), int(kind.split(":")[1])):
            f.seek(at); b = f.read(1)[0]
            f.seek(at); f.write(bytes([b ^ rng.randrange(1, 256)]))
PY
  touch -r pristine.bin data.bin
  sync  # the damage on the disk, as a repair finds it: no earlier write left for its sync
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "creating ${size_mib} MiB of random data in $work"
head -c $((size_mib * 1048576)) /dev/urandom > data.bin
touch -d @1700000000 data.bin
cp -p data.bin pristine.bin
cat data.bin pristine.bin > /dev/null
seconds read sh -c 'cat data.bin > /dev/null'
seconds zevdi_protect "$zevdi" protect -q data.bin
seconds par2_create par2 create -q -q -r14 data.bin.par2 data.bin
seconds zevdi_verify "$zevdi" verify -q data.bin
seconds par2_verify par2 verify -q -q data.bin.par2
if [ -n "$earlier" ]; then
  cp -p data.bin earlier.bin
  seconds earlier_protect "$earlier" protect -q earlier.bin
  seconds earlier_verify "$earlier" verify -q earlier.bin
  seconds zevdi_protect_again "$zevdi" protect -q -f data.bin
  seconds zevdi_verify_again "$zevdi" verify -q data.bin
  rm -f earlier.bin earlier.bin.zvd
fi

repair_case() {  # NAME DAMAGE
  local name=$1 kind=$2
  damage "$kind"
  seconds "zevdi_repair_$name" "$zevdi" repair -q data.bin
  cmp -s data.bin pristine.bin || status[zevdi_repair_$name]="${status[zevdi_repair_$name]} (wrong contents)"
  cp -p pristine.bin data.bin
  damage "$kind"
  seconds "par2_repair_$name" par2 repair -q -q data.bin.par2
  if [ "${status[par2_repair_$name]}" = 0 ]; then
    cmp -s data.bin pristine.bin || status[par2_repair_$name]="${status[par2_repair_$name]} (wrong contents)"
  fi
  rm -f data.bin.1
  cp -p pristine.bin data.bin
}
repair_case regions regions
repair_case scattered1000 scattered:1000
repair_case scattered100k scattered:100000

zevdi_overhead=$(percent "$(stat -c %s data.bin.zvd)" "$(stat -c %s data.bin)")
par2_overhead=$(percent "$(cat data.bin.*par2 | wc -c)" "$(stat -c %s data.bin)")
echo
echo "$size_mib MiB from the page cache, $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
echo "load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "overhead: zevdi ${zevdi_overhead} %, par2 ${par2_overhead} %; reading the file (cat): ${took[read]} s, $(rate read) MB/s"
printf '%-30s %10s %10s %8s   %s\n' "operation" "zevdi s" "par2 s" "ratio" "exit (zevdi, par2)"
row() {  # LABEL ZEVDI_KEY PAR2_KEY
  printf '%-30s %10.3f %10.3f %7.1fx   %s, %s\n' "$1" "${took[$2]}" "${took[$3]}" \
    "$(awk -v a="${took[$3]}" -v b="${took[$2]}" 'BEGIN { print a / b }')" "${status[$2]}" "${status[$3]}"
}
row "protect / create" zevdi_protect par2_create
row "verify, intact" zevdi_verify par2_verify
row "repair, 5 regions of 64 KiB" zevdi_repair_regions par2_repair_regions
row "repair, 1000 byte errors" zevdi_repair_scattered1000 par2_repair_scattered1000
row "repair, 100000 byte errors" zevdi_repair_scattered100k par2_repair_scattered100k
if [ -n "$earlier" ]; then
  printf '%-30s %10.3f %10.3f %7.2fx   (this build again, and the earlier one; exits %s, %s)\n' "protect, earlier build" \
    "${took[zevdi_protect_again]}" "${took[earlier_protect]}" \
    "$(awk -v a="${took[earlier_protect]}" -v b="${took[zevdi_protect_again]}" 'BEGIN { print a / b }')" \
    "${status[zevdi_protect_again]}" "${status[earlier_protect]}"
  printf '%-30s %10.3f %10.3f %7.2fx   (this build again, and the earlier one; exits %s, %s)\n' "verify, earlier build" \
    "${took[zevdi_verify_again]}" "${took[earlier_verify]}" \
    "$(awk -v a="${took[earlier_verify]}" -v b="${took[zevdi_verify_again]}" 'BEGIN { print a / b }')" \
    "${status[zevdi_verify_again]}" "${status[earlier_verify]}"
fi
echo "throughput (MB/s): zevdi protect $(rate zevdi_protect), verify $(rate zevdi_verify), repair $(rate zevdi_repair_regions);" \
  "par2 create $(rate par2_create), verify $(rate par2_verify), repair $(rate par2_repair_regions)"
