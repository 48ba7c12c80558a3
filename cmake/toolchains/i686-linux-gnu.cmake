# SPDX-License-Identifier: MIT
# Debian's g++-i686-linux-gnu, running under qemu-i386.
set(ZEVDI_CROSS_TRIPLET i686-linux-gnu)
set(ZEVDI_CROSS_MULTIARCH i386-linux-gnu)
set(ZEVDI_CROSS_PROCESSOR i686)
set(ZEVDI_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
