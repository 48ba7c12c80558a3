#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as installed under PREFIX: its suites and the benchmark,
# run by Debian's interpreter from a copy outside the source tree, so that
# only the installed package and the libraries it finds itself are used.
# Then pip: a venv without setuptools or wheel, where the build names the
# one missing; a fresh virtual environment over Debian's packages, the
# package built and installed into it offline, and used from outside the tree.
set -euo pipefail
prefix=${1:?usage: .ci/python.sh PREFIX}
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-packages" python3 python3-numpy python3-venv python3-pip python3-setuptools python3-wheel \
  python3-pip-whl python3-setuptools-whl \
  python3-dev cmake g++ mypy
# The package's annotations, complete and consistent.
mypy --python-executable /usr/bin/python3 --disallow-untyped-defs --disallow-incomplete-defs "$root/python/zevdi"
# What a caller's checker sees: parity gives bytes, or the type of its out.
typed=$(mktemp -d)
cat >"$typed/caller.py" <<'PYTHON'
import zevdi
code = zevdi.Code(255, 223)
reveal_type(code.parity(b"data"))
reveal_type(code.parity(b"data", out=bytearray(32)))
reveal_type(code.encode_into(bytearray(255)))
PYTHON
revealed=$(cd "$typed" && MYPYPATH="$root/python" mypy --python-executable /usr/bin/python3 caller.py | grep -o '"[^"]*"' | tr '\n' ' ')
rm -rf "$typed"
[ "$revealed" = '"builtins.bytes" "builtins.bytearray" "builtins.bytearray" ' ] \
  || { echo "Code.parity and encode_into are typed $revealed" >&2; exit 1; }
site=$(find "$prefix" -path '*/dist-packages/zevdi/__init__.py' -printf '%h\n' | head -n 1)
[ -n "$site" ] || { echo "no installed Python package below $prefix" >&2; exit 1; }
site=$(dirname "$site")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/python/tests" "$root/python/pure_rs.py" "$root/python/bench.py" "$work/"
cd "$work"
unset ZEVDI_LIBRARY_PATH
suites="tests.test_field tests.test_code tests.test_interleaver tests.test_usage tests.test_shards tests.test_docs"
# Every file the package loads must come from below the given root.
check_origin() {
  "$1" - "$2" <<'PYTHON'
import os, sys
import zevdi, zevdi._native as native
root = os.path.realpath(sys.argv[1])
for path in (zevdi.__file__, native.core._name, native.codec._name, native.helper._name):
    if not os.path.realpath(path).startswith(root + os.sep):
        sys.exit("%s is not below %s" % (path, root))
print("zevdi", zevdi.__version__, "from", os.path.dirname(zevdi.__file__), "over", native.core._name)
PYTHON
}
# shellcheck disable=SC2086  # the suites are words
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 check_origin /usr/bin/python3 "$prefix"
# shellcheck disable=SC2086
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest $suites
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 bench.py --seconds 0.05 --words 1000

# A venv that lacks the build's modules: pip says which, in one line naming
# the Debian package, first both, then wheel once setuptools is there.
echo "pip: a venv without setuptools and wheel"
/usr/bin/python3 -m venv --without-pip "$work/bare"
wheels=/usr/share/python-wheels
"$work/bare/bin/python" "$(ls "$wheels"/pip-*.whl)/pip" install -q --no-index "$wheels"/pip-*.whl
for missing in "setuptools and wheel" wheel; do
  if "$work/bare/bin/pip" install --no-build-isolation --no-index "$root/python" >"$work/bare.log" 2>&1; then
    echo "pip install succeeded without $missing" >&2
    exit 1
  fi
  grep -q "zevdi: building the package needs $missing, which .* lacks: install $missing (Debian: python3-" \
    "$work/bare.log" || { cat "$work/bare.log"; echo "pip's failure does not name $missing" >&2; exit 1; }
  grep "zevdi: building" "$work/bare.log" | sed 's/^ *//'
  "$work/bare/bin/pip" install -q --no-index "$wheels"/setuptools-*.whl
done

echo "pip: /usr/bin/python3 -m venv --system-site-packages; pip install --no-build-isolation ./python"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
ZEVDI_JOBS=${ZEVDI_JOBS:-$(nproc)} "$work/venv/bin/pip" install --no-build-isolation --no-index "$root/python"
check_origin "$work/venv/bin/python" "$work/venv"
"$work/venv/bin/python" - <<'PYTHON'
import zevdi
code = zevdi.Code(255, 223)
word = bytearray(code.encode(bytes(range(223))))
for position in (0, 100, 254):
    word[position] ^= 0x5A
report = code.decode(word)
assert report.errors == (0, 100, 254) and word[:223] == bytes(range(223)), report
print("round trip through the pip-installed package:", report)
PYTHON
# shellcheck disable=SC2086
"$work/venv/bin/python" -m unittest $suites
