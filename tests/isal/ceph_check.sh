#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ceph_check.sh LIBRARY WORK: Ceph's isa plugin, which embeds ISA-L, with
# LIBRARY (our libisal.so.2) in LD_PRELOAD serving its calls through the
# PLT.  For both techniques ceph-erasure-code-tool's chunks are the same with
# and without it, each side decodes the other's chunks with a data chunk and
# a parity chunk missing, and the loader binds the plugin's ec_encode_data to
# LIBRARY.
set -euo pipefail
library=$(realpath "$1")
work=$2
mkdir -p "$work"
tool() { ceph-erasure-code-tool "$@" 2>&1 | grep -v -e 'config file' -e 'ceph.conf' || true; }
fail() { echo "FAILED: $*" >&2; exit 1; }

size=1000003
/usr/bin/python3 -c "import random, sys; sys.stdout.buffer.write(random.Random(31).randbytes($size))" >"$work/object"
for technique in reed_sol_van cauchy; do
  for shape in 4,2 8,3 10,4; do
    k=${shape%,*} m=${shape#*,}
    profile=plugin=isa,technique=$technique,k=$k,m=$m
    all=$(seq -s, 0 $((k + m - 1)))
    for side in real ours; do
      mkdir -p "$work/$side"
      cp "$work/object" "$work/$side/object"
      if [ $side = ours ]; then
        LD_PRELOAD=$library tool encode $profile 4096 "$all" "$work/$side/object"
      else
        tool encode $profile 4096 "$all" "$work/$side/object"
      fi
    done
    for ((i = 0; i < k + m; i++)); do
      cmp -s "$work/real/object.$i" "$work/ours/object.$i" || fail "$profile: chunk $i differs"
    done
    # Without chunk 1 (data) and chunk k (parity), each decodes the other's.
    have=$(seq -s, 0 $((k + m - 1)) | tr , '\n' | grep -vx -e 1 -e $k | paste -sd,)
    for side in real ours; do
      rm -f "$work/$side/object" "$work/$side/object.1" "$work/$side/object.$k"
    done
    tool decode $profile 4096 "$have" "$work/ours/object"
    LD_PRELOAD=$library tool decode $profile 4096 "$have" "$work/real/object"
    for side in real ours; do
      cmp -s -n $size "$work/$side/object" "$work/object" || fail "$profile: the $side chunks decode to other bytes"
    done
    echo "ceph isa $technique k=$k m=$m: chunks identical; each side decodes the other's without chunks 1 and $k"
  done
done

bindings=$(LD_PRELOAD=$library LD_DEBUG=bindings ceph-erasure-code-tool encode plugin=isa,technique=cauchy,k=4,m=2 \
  4096 0,1,2,3,4,5 "$work/object" 2>&1 | grep -E "normal symbol \`(ec_encode_data|ec_init_tables|gf_gen_cauchy1_matrix)'" \
  | grep 'libec_isa.so' || true)
echo "$bindings" | sed 's/^ *[0-9]*:\s*/  /'
for symbol in ec_encode_data ec_init_tables gf_gen_cauchy1_matrix; do
  grep -q "to $library \[0\]: normal symbol \`$symbol'" <<<"$bindings" || fail "the plugin's $symbol is not bound to $library"
done
echo "ceph: the isa plugin's ec_encode_data, ec_init_tables and gf_gen_cauchy1_matrix bound to $library"
