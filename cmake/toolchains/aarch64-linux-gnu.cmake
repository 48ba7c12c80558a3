# SPDX-License-Identifier: MIT
# Debian's g++-aarch64-linux-gnu, running under qemu-aarch64.
set(ZEVDI_CROSS_TRIPLET aarch64-linux-gnu)
set(ZEVDI_CROSS_MULTIARCH aarch64-linux-gnu)
set(ZEVDI_CROSS_PROCESSOR aarch64)
set(ZEVDI_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
