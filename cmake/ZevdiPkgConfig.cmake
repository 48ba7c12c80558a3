# SPDX-License-Identifier: MIT
# zevdi_install_pkg_config(TEMPLATE): installs NAME.pc, for a TEMPLATE named
# NAME.pc.in, to the pkg-config directory of the install.  The template's
# @VARIABLES@ are replaced at configure time, except @ZEVDI_PC_PREFIX@,
# @ZEVDI_PC_LIBDIR@ and @ZEVDI_PC_INCLUDEDIR@: those are written at install
# time for the prefix installed to (cmake --install build --prefix P
# included), by cmake/ZevdiWritePkgConfig.cmake.
set(ZEVDI_PKG_CONFIG_WRITER ${CMAKE_CURRENT_LIST_DIR}/ZevdiWritePkgConfig.cmake)
function(zevdi_install_pkg_config template)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  foreach(kind PREFIX LIBDIR INCLUDEDIR)
    set(ZEVDI_PC_${kind} "@ZEVDI_PC_${kind}@")
  endforeach()
  set(pending ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.in)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name})
  configure_file(${template} ${pending} @ONLY)
  install(CODE "
    set(ZEVDI_PC_TEMPLATE \"${pending}\")
    set(ZEVDI_PC_OUTPUT \"${output}\")
    set(ZEVDI_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ZEVDI_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    include(\"${ZEVDI_PKG_CONFIG_WRITER}\")
  ")
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
