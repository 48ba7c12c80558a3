# Compares the dynamic symbol table of libzevdi_codec with the ZEVDI_CODEC_API
# declarations of its header: exactly those are exported.
#   cmake -DNM=nm -DHEADER=zevdi_codec.h -DLIBRARY=libzevdi_codec.so -P check_codec_exports.cmake

file(READ ${HEADER} header)
string(REGEX MATCHALL "\nZEVDI_CODEC_API[^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
list(SORT declared)
if(NOT declared)
  message(FATAL_ERROR "no declarations found in ${HEADER}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
  # Weak typeinfo of function types comes from clang's -fsanitize=function;
  # the version node itself is an absolute symbol.
  if(line MATCHES " V _ZT[IS]F" OR line MATCHES " A ZEVDI_CODEC_")
    continue()
  endif()
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra)
  list(JOIN missing " " missing)
  list(JOIN extra " " extra)
  message(FATAL_ERROR "libzevdi_codec:\n  declared but not exported: ${missing}\n  exported but not declared: ${extra}")
endif()
