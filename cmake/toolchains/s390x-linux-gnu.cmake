# SPDX-License-Identifier: MIT
# Debian's g++-s390x-linux-gnu, running under qemu-s390x.
set(ZEVDI_CROSS_TRIPLET s390x-linux-gnu)
set(ZEVDI_CROSS_MULTIARCH s390x-linux-gnu)
set(ZEVDI_CROSS_PROCESSOR s390x)
set(ZEVDI_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
