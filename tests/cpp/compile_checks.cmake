# SPDX-License-Identifier: MIT
# Programs that must not compile, each with the diagnostic it must give:
# dropped results (warnings as errors), and a standard below C++20.
#   cmake -DCXX=<compiler> -DINCLUDE=<include dir> -DWORK=<scratch dir> -P compile_checks.cmake
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

# check(NAME FLAGS EXPECT [ERRORS n] [CODE body]): the body of f, given code
# c, interleaver il, word w, data d, parity p (without CODE, the header
# alone) fails to compile with FLAGS, with a diagnostic matching EXPECT, and
# with exactly n lines reporting an error when ERRORS is given.
function(check name flags expect)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "ERRORS;CODE" "")
  set(source "${WORK}/${name}.cpp")
  file(WRITE "${source}" "#include \"zevdi.hpp\"\n")
  if(DEFINED arg_CODE)
    file(APPEND "${source}" "
#include <vector>
void f(const zevdi::Code& c, const zevdi::Interleaver& il, std::vector<unsigned char>& w,
       std::vector<unsigned char>& d, std::vector<unsigned char>& p) {
    (void)c; (void)il; (void)w; (void)d; (void)p;
    ${arg_CODE}
}
")
  endif()
  separate_arguments(flag_list UNIX_COMMAND "${flags}")
  execute_process(COMMAND "${CXX}" ${flag_list} -fsyntax-only "-I${INCLUDE}" "${source}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX MATCHALL "error:" errors "${output}")
  list(LENGTH errors error_count)
  if(result EQUAL 0)
    message(SEND_ERROR "${name}: compiled, but must not")
  elseif(NOT output MATCHES "${expect}")
    message(SEND_ERROR "${name}: no diagnostic matching '${expect}':\n${output}")
  elseif(DEFINED arg_ERRORS AND NOT error_count EQUAL arg_ERRORS)
    message(SEND_ERROR "${name}: ${error_count} errors, ${arg_ERRORS} expected:\n${output}")
  else()
    message(STATUS "${name}: refused as expected")
  endif()
endfunction()

set(strict "-std=c++20 -Wall -Werror")
check(dropped_decode_result "${strict}" "nodiscard" CODE "c.decode(w);")
check(dropped_two_buffer_decode "${strict}" "nodiscard" CODE "c.decode(d, p, {1, 2});")
check(dropped_encode_error "${strict}" "nodiscard" CODE "c.encode(w);")
check(dropped_stripe_result "${strict}" "nodiscard" CODE "il.decode(d, p);")
check(dropped_buffer_result "${strict}" "nodiscard" CODE "il.decodeBuffer(d, p);")
check(dropped_factory_result "${strict}" "nodiscard" CODE "zevdi::Code::make(255, 223);")
check(dropped_error_code "${strict}" "nodiscard" CODE "zevdi::toErrorCode(StatusOk);")
check(below_cxx20 "-std=c++17" "zevdi.hpp needs C\\+\\+20 \\(std::span\\)" ERRORS 1)
