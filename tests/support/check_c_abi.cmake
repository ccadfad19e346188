# SPDX-License-Identifier: MIT
# Checks what a C++ library with a C interface (libqzadv_isp_ctl.so,
# libqzadv_isp_io.so) offers and needs:
#  - its defined dynamic symbols are exactly the functions its header
#    declares with the API macro (API, e.g. QZCTL_API) and the prefix
#    (PREFIX, e.g. qzctl_);
#  - its NEEDED entries match ALLOWED (a regular expression); its SONAME the build's;
#  - it imports nothing of the C++ runtime (no operator new, no exceptions).
foreach(var LIB HEADER API PREFIX ALLOWED SONAME NM READELF)
  if(NOT ${var})
    message(FATAL_ERROR "check_ctl_abi: ${var} not set")
  endif()
endforeach()

file(READ ${HEADER} header)
string(REGEX MATCHALL "${API}[^(;]*[ *](${PREFIX}[a-z_]+)\\(" decls "${header}")
set(wanted)
foreach(decl IN LISTS decls)
  string(REGEX REPLACE ".*[ *](${PREFIX}[a-z_]+)\\($" "\\1" name "${decl}")
  list(APPEND wanted ${name})
endforeach()
list(SORT wanted)

include(${CMAKE_CURRENT_LIST_DIR}/abi_common.cmake)
exported_symbols(${LIB} defined)
if(NOT defined STREQUAL wanted)
  message(FATAL_ERROR "exported symbols differ from ${HEADER}\n  exported: ${defined}\n  declared: ${wanted}")
endif()

needed_of(${LIB} needed)
foreach(lib IN LISTS needed)
  if(NOT lib MATCHES "${ALLOWED}")
    message(FATAL_ERROR "NEEDED ${lib}: only ${ALLOWED} are allowed")
  endif()
endforeach()
string(REPLACE "." "\\." soname_re "${SONAME}")
if(NOT needed_dyn MATCHES "\\(SONAME\\)[^\n]*\\[${soname_re}\\]")
  message(FATAL_ERROR "SONAME is not ${SONAME}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE undef)
string(REGEX MATCHALL "[Uw] [^\n]+" imports "${undef}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^([Uw]) ([^@ ]+).*$" "\\1;\\2" parts "${line}")
  list(GET parts 0 kind)
  list(GET parts 1 name)
  if(name MATCHES "^(_Z|__cxa_|__gxx_|_Unwind_)" AND NOT (kind STREQUAL "w" AND name STREQUAL "__cxa_finalize"))
    message(FATAL_ERROR "imports ${name} of the C++ runtime")
  endif()
endforeach()
message(STATUS "ABI contract holds: exports ${defined}; NEEDED ${needed}; SONAME ${SONAME}")
