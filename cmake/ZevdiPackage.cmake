# Install rules for the CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

set(ZEVDI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zevdi)
install(EXPORT zevdiTargets NAMESPACE zevdi:: DESTINATION ${ZEVDI_CMAKE_DIR})
configure_package_config_file(cmake/zevdiConfig.cmake.in ${PROJECT_BINARY_DIR}/zevdiConfig.cmake
  INSTALL_DESTINATION ${ZEVDI_CMAKE_DIR} NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zevdiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zevdiConfig.cmake ${PROJECT_BINARY_DIR}/zevdiConfigVersion.cmake
  DESTINATION ${ZEVDI_CMAKE_DIR})

# zevdi.pc is written at install time, for the prefix of that install
# (cmake --install build --prefix P included).
set(zevdi_pc ${PROJECT_BINARY_DIR}/pkgconfig/zevdi.pc)
install(CODE "
  set(ZEVDI_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/zevdi.pc.in\")
  set(ZEVDI_PC_OUTPUT \"${zevdi_pc}\")
  set(ZEVDI_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZEVDI_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/ZevdiWritePkgConfig.cmake\")
")
install(FILES ${zevdi_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
