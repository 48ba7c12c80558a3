#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The C++ interface from an installed tree: every job program built against
# it with g++ and clang++ under the header's strict warnings, as errors, and
# run; the C ones with cc.  A CMake project links zevdi::cpp with g++'s
# default standard.  The CMake package names a component it lacks, and the
# licence is installed.  Uses the build that scripts/test made.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEVDI_BUILD_DIR:-$PWD/build}
scripts/ensure-packages pkgconf clang cmake
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmp LICENSE "$prefix/share/doc/zevdi/LICENSE"
link=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zevdi_codec)
strict="-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror"
for cxx in g++ clang++; do
  flags=$strict
  [ "$cxx" = g++ ] && flags="$flags -Wuseless-cast"
  for job in qr_hello_world dvbt_packet ccsds_frame burst_buffer erasure_report; do
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 $flags "examples/$job.cpp" $link -Wl,-rpath,"$prefix/lib" -o "$prefix/$job"
    "$prefix/$job" >/dev/null
  done
done
for job in qr_hello_world erasure_report shards_storage; do
  # shellcheck disable=SC2086
  cc -std=c99 $strict "examples/$job.c" $link -Wl,-rpath,"$prefix/lib" -o "$prefix/${job}_c"
  "$prefix/${job}_c" >/dev/null
done

# zevdi::cpp brings C++20: the consumer sets no standard, and g++'s default
# is older.
CXX=g++ cmake -S tests/consumers/cpp -B "$prefix/cpp-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cpp-consumer" >/dev/null
"$prefix/cpp-consumer/cpp_consumer"

# A misspelt component: configuring fails and says which one.
mkdir "$prefix/misspelt"
cat >"$prefix/misspelt/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(misspelt LANGUAGES NONE)
find_package(zevdi REQUIRED COMPONENTS codex)
CMAKE
if cmake -S "$prefix/misspelt" -B "$prefix/misspelt/build" -DCMAKE_PREFIX_PATH="$prefix" >"$prefix/misspelt.log" 2>&1; then
  echo "find_package(zevdi COMPONENTS codex) succeeded" >&2
  exit 1
fi
said=$(tr -s ' \n' ' ' <"$prefix/misspelt.log")
if [[ $said != *"zevdi has no component 'codex'"* || $said != *"its components are: "*codec* ]]; then
  cat "$prefix/misspelt.log"
  echo "find_package(zevdi COMPONENTS codex) does not name the unknown component" >&2
  exit 1
fi
echo "C++ interface: installed header, job programs, zevdi::cpp, licence and package components ok"
