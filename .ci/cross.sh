#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# .ci/cross.sh TARGET: the suite built by Debian's cross compiler for TARGET
# (i686, s390x or aarch64) and run under qemu-user, in build-cross-TARGET/;
# it closes with the kernel form the suite ran, which on aarch64 must be NEON.
# GoogleTest is built for the target from /usr/src/googletest.  libfec for
# the target is unpacked from Debian's libfec-dev of that architecture (the
# architecture is added to dpkg for this); where it cannot be had, the tests
# against libfec are skipped and the rest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
case $target in
  i686) triplet=i686-linux-gnu debian_arch=i386 multiarch=i386-linux-gnu qemu=qemu-i386 ;;
  s390x) triplet=s390x-linux-gnu debian_arch=s390x multiarch=s390x-linux-gnu qemu=qemu-s390x ;;
  aarch64) triplet=aarch64-linux-gnu debian_arch=arm64 multiarch=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  *) echo "unknown target $target (i686, s390x, aarch64)" >&2; exit 2 ;;
esac
build=$PWD/build-cross-$target
toolchain=$PWD/cmake/toolchains/$triplet.cmake
jobs=${ZEVDI_JOBS:-$(nproc)}
scripts/ensure-packages cmake make googletest qemu-user "g++-$triplet"
mkdir -p "$build"

if [ ! -f "$build/googletest/installed" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$build/googletest" >/dev/null
  cmake --build "$build/googletest/build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest/build" >/dev/null
  touch "$build/googletest/installed"
fi

# libfec-dev:ARCH unpacked, not installed: installing it would tie the
# host's libc6 to that architecture's version.
download_libfec() {
  rm -rf "$build/libfec" && mkdir -p "$build/libfec/deb"
  (cd "$build/libfec/deb" && apt-get -q download "libfec-dev:$debian_arch" >/dev/null 2>&1)
}
fetch_libfec() {
  [ -f "$build/libfec/usr/lib/$multiarch/libfec.a" ] && return 0
  if ! download_libfec; then
    [ "$(id -u)" -eq 0 ] || return 1
    dpkg --print-foreign-architectures | grep -qx "$debian_arch" || dpkg --add-architecture "$debian_arch"
    apt-get -o DPkg::Lock::Timeout=600 -qq update >/dev/null || return 1
    download_libfec || return 1
  fi
  dpkg-deb -x "$build/libfec/deb"/libfec-dev_*.deb "$build/libfec"
  [ -f "$build/libfec/usr/lib/$multiarch/libfec.a" ]
}
if fetch_libfec; then
  libfec=(-DZEVDI_TEST_LIBFEC=ON -DFEC_LIBRARY="$build/libfec/usr/lib/$multiarch/libfec.a"
          -DFEC_INCLUDE_DIR="$build/libfec/usr/include")
else
  echo "libfec-dev:$debian_arch could not be had: the tests against libfec are skipped on $target"
  libfec=(-DZEVDI_TEST_LIBFEC=OFF)
fi

cmake -S . -B "$build/zevdi" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEVDI_BUILD_TESTS=ON -DZEVDI_WERROR=ON \
  -DGTest_DIR="$build/googletest/lib/cmake/GTest" "${libfec[@]}" >/dev/null
cmake --build "$build/zevdi" -j "$jobs" >/dev/null
# Under emulation the decoders' sweep beyond the radius takes fewer words.
ZEVDI_TEST_BEYOND_WORDS=5000 ctest --test-dir "$build/zevdi" --output-on-failure -j "$jobs"
# The form the suite ran: on aarch64 it must be NEON.
form=$("$qemu" -L "/usr/$triplet" -E "LD_LIBRARY_PATH=/usr/$triplet/lib" \
  "$build/zevdi/tests/zevdi_tests" --gtest_filter='Kernels.TheLibraryRuns*' | grep '^\[kernels\]')
echo "$form"
if [ "$target" = aarch64 ] && ! grep -q '^\[kernels\] running neon;' <<<"$form"; then
  echo "the aarch64 suite did not run the neon kernels" >&2
  exit 1
fi
