#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zevdi repair racing a process that swaps files, directories and symlinks,
# on the build of the first step: nothing outside the protected tree or file
# may change.  A fresh seed each run, printed; ZEVDI_RACE_SEED repeats one.
set -euo pipefail
cd "$(dirname "$0")/.."
zevdi=${ZEVDI_BUILD_DIR:-build}/tools/zevdi/zevdi
[ -x "$zevdi" ] || { echo "race: $zevdi not built (run scripts/test first)"; exit 1; }
seed=${ZEVDI_RACE_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
python3 tests/tool/race_test.py --zevdi "$zevdi" --seed "$seed" --iterations "${ZEVDI_RACE_ITERATIONS:-300}"
