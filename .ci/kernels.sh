#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: one build, and the whole suite once for each kernel form this processor
# runs, chosen at run time with ZEVDI_KERNELS_FORM; the log names the form
# that ran.  (The suite itself compares every form it can run with the
# portable one, whichever form the library runs.)  A form the processor lacks
# is named as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$PWD/build-kernels"
ZEVDI_BUILD_DIR="$build" scripts/test -DZEVDI_WERROR=ON
runs=$("$build/tests/zevdi_tests" --gtest_filter='Kernels.TheLibraryRuns*' | sed -n 's/^\[kernels\] .*this processor runs: //p')
for form in portable ssse3 avx2 gfni256 gfni; do
  if ! grep -qw "$form" <<<"$runs"; then
    echo "== the $form kernels: not run by this processor, skipped"
    continue
  fi
  echo "== tests with the $form kernels"
  ZEVDI_KERNELS_FORM=$form ctest --test-dir "$build" --output-on-failure -j "${ZEVDI_JOBS:-$(nproc)}" | tail -n 3
  ZEVDI_KERNELS_FORM=$form "$build/tests/zevdi_tests" --gtest_filter='Kernels.*' | grep '^\[kernels\]'
done
