#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for the codec library: installed beside libzevdi, a C program finds it
# through pkg-config (zevdi_codec requires zevdi) and runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEVDI_BUILD_DIR:-$PWD/build}
scripts/ensure-packages pkgconf
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/codec/codec_c_header_test.c \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zevdi_codec) -Wl,-rpath,"$prefix/lib" \
  -o "$prefix/codec_check"
"$prefix/codec_check"
