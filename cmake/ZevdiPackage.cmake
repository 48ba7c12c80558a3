# SPDX-License-Identifier: MIT
# Install rules for the CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

set(ZEVDI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zevdi)
install(EXPORT zevdiTargets NAMESPACE zevdi:: DESTINATION ${ZEVDI_CMAKE_DIR})
configure_package_config_file(cmake/zevdiConfig.cmake.in ${PROJECT_BINARY_DIR}/zevdiConfig.cmake
  INSTALL_DESTINATION ${ZEVDI_CMAKE_DIR} PATH_VARS ZEVDI_ISAL_INSTALL_DIR NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zevdiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zevdiConfig.cmake ${PROJECT_BINARY_DIR}/zevdiConfigVersion.cmake
  DESTINATION ${ZEVDI_CMAKE_DIR})

# zevdi.pc is written at install time, for the prefix of that install.
zevdi_install_pkg_config(${PROJECT_SOURCE_DIR}/cmake/zevdi.pc.in)

# The licence, where Debian keeps a package's documents.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zevdi)
