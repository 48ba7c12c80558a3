#!/usr/bin/env bash
# The C++ interface from an installed tree: every job program built against
# it with g++ and clang++ under the header's strict warnings, as errors, and
# run; the C ones with cc.  Uses the build that scripts/test made.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEVDI_BUILD_DIR:-$PWD/build}
scripts/ensure-packages pkgconf clang
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix" >/dev/null
link=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zevdi_codec)
strict="-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror"
for cxx in g++ clang++; do
  for job in qr_hello_world dvbt_packet ccsds_frame burst_buffer erasure_report; do
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 $strict "examples/$job.cpp" $link -Wl,-rpath,"$prefix/lib" -o "$prefix/$job"
    "$prefix/$job" >/dev/null
  done
done
for job in qr_hello_world erasure_report; do
  # shellcheck disable=SC2086
  cc -std=c99 $strict "examples/$job.c" $link -Wl,-rpath,"$prefix/lib" -o "$prefix/${job}_c"
  "$prefix/${job}_c" >/dev/null
done
echo "C++ interface: installed header and job programs ok"
