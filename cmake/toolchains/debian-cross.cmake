# SPDX-License-Identifier: MIT
# Shared part of the toolchain files for Debian's cross compilers
# (g++-<triplet>), whose target libraries live in /usr/<triplet>.  Programs
# run under qemu-user with that tree as their root, which is how the tests
# and their discovery run.  Set before including:
#   ZEVDI_CROSS_TRIPLET    GNU triplet of the compilers (i686-linux-gnu)
#   ZEVDI_CROSS_MULTIARCH  Debian's multiarch directory name (i386-linux-gnu)
#   ZEVDI_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   ZEVDI_CROSS_QEMU       the qemu-user program (qemu-i386)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZEVDI_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${ZEVDI_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEVDI_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEVDI_CROSS_MULTIARCH})
# The target's loader would read the host's /etc/ld.so.cache and might load
# the host's multilib or multiarch libc beside the cross one; the library
# path keeps it to the cross tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEVDI_CROSS_QEMU} -L /usr/${ZEVDI_CROSS_TRIPLET}
  -E LD_LIBRARY_PATH=/usr/${ZEVDI_CROSS_TRIPLET}/lib)

# Libraries and headers for the target only; GoogleTest and libfec built or
# unpacked elsewhere are given by path (GTest_DIR, FEC_LIBRARY, FEC_INCLUDE_DIR).
set(CMAKE_FIND_ROOT_PATH /usr/${ZEVDI_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
