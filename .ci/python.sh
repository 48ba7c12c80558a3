#!/usr/bin/env bash
# The Python package as installed under PREFIX: its suites and the benchmark,
# run by Debian's interpreter from a copy outside the source tree, so that
# only the installed package and the libraries it finds itself are used.
set -euo pipefail
prefix=${1:?usage: .ci/python.sh PREFIX}
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-packages" python3
site=$(find "$prefix" -path '*/dist-packages/zevdi/__init__.py' -printf '%h\n' | head -n 1)
[ -n "$site" ] || { echo "no installed Python package below $prefix" >&2; exit 1; }
site=$(dirname "$site")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/python/tests" "$root/python/pure_rs.py" "$root/python/bench.py" "$work/"
cd "$work"
unset ZEVDI_LIBRARY_PATH
export PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 - "$prefix" <<'PYTHON'
import os, sys
import zevdi, zevdi._native as native
prefix = os.path.realpath(sys.argv[1])
for path in (zevdi.__file__, native.core._name, native.codec._name):
    if not os.path.realpath(path).startswith(prefix + os.sep):
        sys.exit("%s is not below %s" % (path, prefix))
print("zevdi from", os.path.dirname(zevdi.__file__), "over", native.core._name, "and", native.codec._name)
PYTHON
/usr/bin/python3 -m unittest tests.test_field tests.test_code tests.test_interleaver tests.test_docs
/usr/bin/python3 bench.py --seconds 0.05
