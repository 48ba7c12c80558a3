#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: libisal.so.2 where ISA-L is used.  It installs its own packages (Ceph's
# pull in several hundred), builds the library and its conformance test, and
# checks, each against Debian's ISA-L:
#   - every call, both libraries in one process, under each kernel form;
#   - pyeclib: the same fragments, each library's decoded and rebuilt by the
#     other, and every shape liberasurecode takes;
#   - an all-in-one Swift on 127.0.0.1: stored over ISA-L, read degraded and
#     rebuilt over ours;
#   - Ceph's isa plugin with ours preloaded.
# The scratch directory is on disk, where Swift's devices get user extended
# attributes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
scripts/ensure-packages cmake make g++ libgtest-dev libfec-dev libisal-dev python3-pyeclib \
  swift swift-proxy swift-object swift-container swift-account python3-swiftclient memcached ceph-osd ceph-base
echo "== isal: packages ready after $((SECONDS - started))s"
mark=$SECONDS
lap() { echo "== isal: $1 in $((SECONDS - mark))s"; mark=$SECONDS; }

build=$root/build-isal
cmake -S . -B "$build" -DZEVDI_WERROR=ON -DZEVDI_BUILD_TESTS=ON -DZEVDI_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "${ZEVDI_JOBS:-$(nproc)}" --target zevdi_isal zevdi_isal_tests >/dev/null
ours=$build/isal/libisal.so.2
debian=$(realpath "$(/sbin/ldconfig -p | awk '$1 == "libisal.so.2" { print $NF; exit }')")
lap "built $ours"

work=$(mktemp -d /var/tmp/zevdi-isal.XXXXXX)
trap 'rm -rf "$work"' EXIT
[ "$(stat -f -c %T "$work")" != tmpfs ] || { echo "FAILED: $work is on tmpfs" >&2; exit 1; }

"$build/tests/isal/zevdi_isal_tests" >"$work/conformance.log" 2>&1 || { cat "$work/conformance.log"; exit 1; }
grep -E '^\[isal\]|^\[  PASSED|SKIPPED \]' "$work/conformance.log"
lap "call by call against $debian"

check=tests/isal/pyeclib_check.py
mkdir -p "$work/debian" "$work/ours"
"$check" "$debian" encode "$work/debian"
LD_LIBRARY_PATH=$(dirname "$ours") "$check" "$ours" encode "$work/ours"
LD_LIBRARY_PATH=$(dirname "$ours") "$check" "$ours" compare "$work/debian"
"$check" "$debian" compare "$work/ours"
LD_LIBRARY_PATH=$(dirname "$ours") "$check" "$ours" sweep | tee "$work/sweep-ours"
"$check" "$debian" sweep | tee "$work/sweep-debian"
[ "$(tail -n 1 "$work/sweep-ours")" = "$(tail -n 1 "$work/sweep-debian")" ] \
  || { echo "FAILED: the two libraries refuse different sets of fragments" >&2; exit 1; }
echo "pyeclib: both libraries refuse the same sets"
lap "pyeclib"

tests/isal/swift_check.sh "$ours" "$work/swift"
lap "Swift"
tests/isal/ceph_check.sh "$ours" "$work/ceph"
lap "Ceph"
echo "== isal: all checks passed in $((SECONDS - started))s"
