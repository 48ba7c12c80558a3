# SPDX-License-Identifier: MIT
# Run at install time: writes ZEVDI_PC_OUTPUT from ZEVDI_PC_TEMPLATE for the
# prefix being installed to.  Paths are normalised, and those below the
# prefix are written relative to ${prefix}, so that pkg-config recognises
# and filters the system directories.
cmake_path(SET ZEVDI_PC_PREFIX NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" ZEVDI_PC_PREFIX "${ZEVDI_PC_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  cmake_path(SET dir NORMALIZE "${ZEVDI_PC_${kind}}")
  string(REGEX REPLACE "(.)/+$" "\\1" dir "${dir}")
  if(IS_ABSOLUTE "${dir}")
    set(ZEVDI_PC_${kind} "${dir}")
  elseif(ZEVDI_PC_PREFIX STREQUAL "/")
    set(ZEVDI_PC_${kind} "\${prefix}${dir}")
  else()
    set(ZEVDI_PC_${kind} "\${prefix}/${dir}")
  endif()
endforeach()
configure_file("${ZEVDI_PC_TEMPLATE}" "${ZEVDI_PC_OUTPUT}" @ONLY)
