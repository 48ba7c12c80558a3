#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# .ci/packaging.sh CHECK WORK: how users take zevDI, checked in the scratch
# directory WORK.
#   shared          build/ (or ZEVDI_BUILD_DIR) installed; a CMake project finds the package, C
#                   programs link libzevdi and libzevdi_codec with pkg-config --libs
#   static          BUILD_SHARED_LIBS=OFF built, tested and installed; the same
#                   consumers, pkg-config with --static, each program free of
#                   zevDI's shared libraries
#   subproject      a parent project adds zevDI with add_subdirectory; its cache
#                   gains nothing but zevDI's own options
#   no-test-tools   GoogleTest hidden: configuring succeeds with the tests off,
#                   and fails when -DZEVDI_BUILD_TESTS=ON asks for them
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
check=$1
work=$2
jobs=${ZEVDI_JOBS:-$(nproc)}
consumers=$root/tests/consumers

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# libisal.so.2 in its private directory, which pkg-config names: off the
# loader's path, with no link name and no header beside libisal-dev's, and
# needing no other zevDI library.
isal() {
  local dir
  dir=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=isaldir zevdi)
  [ "$dir" = "$prefix/lib/zevdi/isal" ] || fail "pkg-config's isaldir is $dir, not $prefix/lib/zevdi/isal"
  [ "$(ls "$dir")" = libisal.so.2 ] || fail "$dir holds $(ls "$dir"), not libisal.so.2 alone"
  ! ls "$prefix"/lib/libisal* "$prefix"/include/isa-l* >/dev/null 2>&1 || fail "an ISA-L library or header outside $dir"
  ! readelf -d "$dir/libisal.so.2" | grep NEEDED | grep -q zev || fail "libisal.so.2 needs a zevDI library"
  echo "libisal.so.2 in $dir (pkg-config --variable=isaldir zevdi), needing $(readelf -d "$dir/libisal.so.2" \
    | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | paste -sd' ')"
}

# A CMake project and a C program built against the tree installed at $1;
# $2 is --static for static archives.
consume() {
  local prefix=$1 static=${2:-} flags
  cmake -S "$consumers/package" -B "$prefix-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$prefix-package" -j "$jobs" >/dev/null
  "$prefix-package/consumer"
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs $static zevdi)
  echo "pkg-config --cflags --libs${static:+ $static} zevdi: $flags"
  case " $flags " in
    *" -I$prefix/include "*"-L$prefix/lib "*) ;;
    *) fail "pkg-config does not give the install's normalised directories" ;;
  esac
  isal
  # shellcheck disable=SC2086  # the flags are words
  cc -std=c99 -Wall -Werror "$consumers/consumer.c" $flags -Wl,-rpath,"$prefix/lib" -o "$prefix-consumer"
  "$prefix-consumer"
  # Both libraries in one program: the engine they share must be linked once.
  "$prefix-package/codec_consumer"
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs $static zevdi_codec)
  echo "pkg-config --cflags --libs${static:+ $static} zevdi_codec: $flags"
  # shellcheck disable=SC2086  # the flags are words
  cc -std=c99 -Wall -Werror "$consumers/codec_consumer.c" $flags -Wl,-rpath,"$prefix/lib" -o "$prefix-codec-consumer"
  "$prefix-codec-consumer"
}

case $check in
shared)
  prefix=$work/shared
  cmake --install "${ZEVDI_BUILD_DIR:-build}" --prefix "$prefix" >/dev/null
  grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/zevdi.pc" || fail "zevdi.pc does not name the prefix $prefix"
  consume "$prefix"
  cc examples/demo.c $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zevdi) \
    -Wl,-rpath,"$prefix/lib" -o "$prefix-demo"
  "$prefix-demo" >/dev/null
  ;;
static)
  build=$root/build-static
  cmake -S . -B "$build" -DBUILD_SHARED_LIBS=OFF -DZEVDI_BUILD_TESTS=ON -DZEVDI_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
  prefix=$work/static
  cmake --install "$build" --prefix "$prefix" >/dev/null
  [ -f "$prefix/lib/libzevdi.a" ] && [ -f "$prefix/lib/libzevcore.a" ] || fail "no static archives installed"
  ! ls "$prefix"/lib/*.so* >/dev/null 2>&1 || fail "a static build installed shared libraries"
  consume "$prefix" --static
  for program in "$prefix-package/consumer" "$prefix-consumer" "$prefix-package/codec_consumer" \
    "$prefix-codec-consumer"; do
    ! ldd "$program" | grep -q zev || fail "$program loads a zevDI shared library"
  done
  ;;
subproject)
  cmake -S "$consumers/parent" -B "$work/parent" -DPARENT_ZEVDI_SOURCE="$root" >/dev/null
  cmake --build "$work/parent" -j "$jobs" >/dev/null
  "$work/parent/consumer"
  [ ! -e "$work/parent/zevdi/tests" ] && [ ! -e "$work/parent/zevdi/examples" ] \
    || fail "a subproject built its tests or examples"
  cmake -S "$consumers/parent" -B "$work/parent-alone" -DPARENT_ZEVDI_SOURCE="$root" -DPARENT_USES_ZEVDI=OFF \
    >/dev/null 2>&1
  # Settings (not CMake's INTERNAL and STATIC bookkeeping) with their values.
  settings() {
    grep -E '^[A-Za-z_][^:]*:[A-Z]+=' "$1/CMakeCache.txt" | grep -vE ':(INTERNAL|STATIC)=|^PARENT_USES_ZEVDI:' | sort
  }
  added=$(comm -13 <(settings "$work/parent-alone") <(settings "$work/parent") | grep -v '^ZEVDI_' || true)
  removed=$(comm -23 <(settings "$work/parent-alone") <(settings "$work/parent") || true)
  echo "zevDI's entries in the parent's cache:"
  comm -13 <(settings "$work/parent-alone") <(settings "$work/parent") | sed 's/^/  /'
  [ -z "$added$removed" ] || fail "the subproject changed the parent's cache: ${added}${removed}"
  ;;
no-test-tools)
  build=$work/no-test-tools
  output=$(cmake -S . -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE 2>&1) || fail "configure failed: $output"
  echo "$output" | grep "Tests off"
  echo "$output" | grep -q "libgtest-dev libfec-dev" || fail "the message names no Debian packages"
  [ ! -e "$build/tests" ] || fail "tests configured without GoogleTest"
  cmake --build "$build" -j "$jobs" >/dev/null
  "$build/examples/zevdi_demo" >/dev/null
  if output=$(cmake -S . -B "$build-on" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DZEVDI_BUILD_TESTS=ON 2>&1); then
    fail "configure with -DZEVDI_BUILD_TESTS=ON succeeded without GoogleTest"
  fi
  echo "$output" | grep -q "libgtest-dev libfec-dev" || fail "the error names no Debian packages: $output"
  echo "with -DZEVDI_BUILD_TESTS=ON: configuring fails, naming libgtest-dev libfec-dev"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
