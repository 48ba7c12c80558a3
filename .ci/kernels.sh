#!/usr/bin/env bash
# CI: the whole suite once for each kernel form this processor runs, the
# library forced to that form with ZEVDI_KERNELS; the log names the form that
# ran.  (The suite itself compares every form it can run with the portable
# one, whichever form the library runs.)
set -euo pipefail
cd "$(dirname "$0")/.."
forms=(portable)
if [ -r /proc/cpuinfo ]; then
  grep -qw ssse3 /proc/cpuinfo && forms+=(ssse3)
  grep -qw avx2 /proc/cpuinfo && forms+=(avx2)
fi
for form in "${forms[@]}"; do
  echo "== tests with the $form kernels"
  build="$PWD/build-kernels-$form"
  ZEVDI_BUILD_DIR="$build" scripts/test -DZEVDI_WERROR=ON -DZEVDI_KERNELS="$form"
  "$build/tests/zevdi_tests" --gtest_filter='Kernels.*' | grep '^\[kernels\]'
done
