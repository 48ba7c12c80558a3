# SPDX-License-Identifier: MIT
# Compares the dynamic symbol table of a library with its public header: it
# exports exactly the declarations that begin with the header's API macro
# (COUNT of them, when given).  With VERSION_NODE, the library defines that
# version node and each of its exports carries it as default version
# (name@@VERSION_NODE); with UNVERSIONED, the library defines no version node
# and its exports carry no version (libisal.so.2, as real libisal's).  With
# ZEVCORE, libzevcore exports zevMalloc and zevFree and nothing else.
#   cmake -DNM=nm -DHEADER=zevdi.h -DAPI=ZEVDI_API -DLIBRARY=libzevdi.so [-DCOUNT=41]
#         [-DVERSION_NODE=ZEVDI_7 | -DUNVERSIONED=ON] [-DZEVCORE=libzevcore.so] -P check_exports.cmake

# Sets out to the exported names and versions to their version suffixes
# ("@@NODE", "@NODE" or empty); the definitions of version nodes (absolute
# symbols named as the node, llvm-nm adding @@NODE) are listed in nodes.
function(exported_symbols library out versions nodes)
  execute_process(COMMAND ${NM} -D --defined-only ${library}
    OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${table}")
  set(names)
  set(suffixes)
  set(defined_nodes)
  foreach(line IN LISTS lines)
    # Weak typeinfo of function types (_ZTIF..., _ZTSF...) comes from clang's
    # -fsanitize=function, which tags every instrumented function with it.
    if(line MATCHES " V _ZT[IS]F")
      continue()
    endif()
    # "address type name", the name possibly carrying a version suffix.
    if(line MATCHES "^[0-9a-fA-F]* *A ([^ @]+)(@@([^ @]+))?$" AND (NOT CMAKE_MATCH_3 OR CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_3))
      list(APPEND defined_nodes ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)(@*[^ ]*)")
      list(APPEND names ${CMAKE_MATCH_1})
      list(APPEND suffixes "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
  set(${versions} ${suffixes} PARENT_SCOPE)
  set(${nodes} ${defined_nodes} PARENT_SCOPE)
endfunction()

function(compare what expected actual)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  if(missing OR extra)
    list(JOIN missing " " missing)
    list(JOIN extra " " extra)
    message(SEND_ERROR "${what}:\n  declared but not exported: ${missing}\n  exported but not declared: ${extra}")
  endif()
endfunction()

file(READ ${HEADER} header)
# Declarations begin their line; the macro's own definition does not.
string(REGEX MATCHALL "\n${API}[^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared count)
if(count EQUAL 0 OR (COUNT AND NOT count EQUAL COUNT))
  message(FATAL_ERROR "expected ${COUNT} ${API} declarations in ${HEADER}, found ${count}: ${declared}")
endif()

get_filename_component(name ${LIBRARY} NAME)
exported_symbols(${LIBRARY} exports versioned nodes)
compare("${name}" "${declared}" "${exports}")
if(VERSION_NODE)
  compare("${name} version nodes" "${VERSION_NODE}" "${nodes}")
  list(TRANSFORM declared APPEND "@@${VERSION_NODE}" OUTPUT_VARIABLE expected_versioned)
  compare("${name} exports with their default version" "${expected_versioned}" "${versioned}")
endif()
if(UNVERSIONED)
  compare("${name} version nodes" "" "${nodes}")
  compare("${name} exports without a version" "${declared}" "${versioned}")
endif()
if(ZEVCORE)
  exported_symbols(${ZEVCORE} zevcore_exports zevcore_versioned zevcore_nodes)
  compare("libzevcore" "zevMalloc;zevFree" "${zevcore_exports}")
endif()
