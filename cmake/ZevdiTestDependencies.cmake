# SPDX-License-Identifier: MIT
# Decides whether the test suite is built, from ZEVDI_BUILD_TESTS:
#   AUTO  on when zevDI is the top-level project and the test tools are found,
#         otherwise off (with a message naming what is missing);
#   ON    the test tools must be found: their absence is an error;
#   OFF   no tests.
# Afterwards ZEVDI_BUILD_TESTS is ON or OFF in the calling scope.  The tools
# are GoogleTest and, unless ZEVDI_TEST_LIBFEC is OFF, libfec as the oracle.
macro(zevdi_resolve_tests)
  string(TOUPPER "${ZEVDI_BUILD_TESTS}" zevdi_tests_request)
  if(zevdi_tests_request STREQUAL "AUTO" AND NOT PROJECT_IS_TOP_LEVEL)
    set(ZEVDI_BUILD_TESTS OFF)
  elseif(zevdi_tests_request STREQUAL "AUTO" OR ZEVDI_BUILD_TESTS)
    set(zevdi_tests_missing)
    set(zevdi_tests_needs GoogleTest)
    set(zevdi_tests_packages libgtest-dev)
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      list(APPEND zevdi_tests_missing GoogleTest)
    endif()
    if(ZEVDI_TEST_LIBFEC)
      list(APPEND zevdi_tests_needs libfec)
      list(APPEND zevdi_tests_packages libfec-dev)
      find_library(FEC_LIBRARY fec)
      find_path(FEC_INCLUDE_DIR fec.h)
      if(NOT FEC_LIBRARY OR NOT FEC_INCLUDE_DIR)
        list(APPEND zevdi_tests_missing libfec)
      endif()
    endif()
    if(zevdi_tests_missing)
      list(JOIN zevdi_tests_needs " and " zevdi_tests_needs)
      list(JOIN zevdi_tests_missing " and " zevdi_tests_missing)
      list(JOIN zevdi_tests_packages " " zevdi_tests_packages)
      set(zevdi_tests_message "zevDI's tests need ${zevdi_tests_needs}, and ${zevdi_tests_missing} \
was not found: install the Debian packages ${zevdi_tests_packages} (apt-get install ${zevdi_tests_packages})")
      if(zevdi_tests_request STREQUAL "AUTO")
        message(STATUS "Tests off. ${zevdi_tests_message}")
        set(ZEVDI_BUILD_TESTS OFF)
      else()
        message(FATAL_ERROR "${zevdi_tests_message}, or configure with -DZEVDI_BUILD_TESTS=OFF")
      endif()
    else()
      find_package(Threads REQUIRED)
      set(ZEVDI_BUILD_TESTS ON)
    endif()
  else()
    set(ZEVDI_BUILD_TESTS OFF)
  endif()
endmacro()
