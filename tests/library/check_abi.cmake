# SPDX-License-Identifier: MIT
# Checks what libqzadv_isp.so offers and needs:
#  - its defined dynamic symbols are exactly the names of the version script;
#  - its only NEEDED entry is the toolchain's C library (the one a trivial
#    shared object of the same toolchain needs) and its SONAME the build's;
#  - it imports nothing from libstdc++, no allocator, and leaves the platform
#    calls undefined for the application to resolve.
foreach(var LIB MAP SONAME LIBC_PROBE NM READELF)
  if(NOT ${var})
    message(FATAL_ERROR "check_abi: ${var} not set")
  endif()
endforeach()

file(READ ${MAP} map)
string(REGEX MATCH "global:([^}]*)local:" _ "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" wanted "${CMAKE_MATCH_1}")
list(TRANSFORM wanted REPLACE ";" "")
list(SORT wanted)

include(${CMAKE_CURRENT_LIST_DIR}/../support/abi_common.cmake)
exported_symbols(${LIB} defined)
if(NOT defined STREQUAL wanted)
  message(FATAL_ERROR "exported symbols differ from ${MAP}\n  exported: ${defined}\n  listed:   ${wanted}")
endif()

needed_of(${LIBC_PROBE} libc)
if(NOT libc)
  message(FATAL_ERROR "the C library probe ${LIBC_PROBE} records no NEEDED entry")
endif()
needed_of(${LIB} needed)
if(NOT needed STREQUAL libc)
  message(FATAL_ERROR "NEEDED entries are '${needed}', want only the C library '${libc}'")
endif()
string(REPLACE "." "\\." soname_re "${SONAME}")
if(NOT needed_dyn MATCHES "\\(SONAME\\)[^\n]*\\[${soname_re}\\]")
  message(FATAL_ERROR "SONAME is not ${SONAME}")
endif()

# No division routine linked in either: without a divide instruction each
# would be over a kilobyte of libgcc (and an import of raise).
execute_process(COMMAND ${NM} ${LIB} OUTPUT_VARIABLE symtab ERROR_QUIET)
string(REGEX MATCHALL "[^\n]*(__aeabi_[a-z]*div|__u?div[sd]i3|__u?mod[sd]i3)[^\n]*" division "${symtab}")
if(division)
  message(FATAL_ERROR "links a division routine: ${division}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE undef)
string(REGEX MATCHALL "[Uw] [^\n]+" imports "${undef}")
set(platform_calls)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^([Uw]) ([^@ ]+).*$" "\\1;\\2" parts "${line}")
  list(GET parts 0 kind)
  list(GET parts 1 name)
  if(name MATCHES "^(API_ISP_|QZ_VPSS_|qz_sys_)")
    list(APPEND platform_calls ${name})
  elseif(kind STREQUAL "w" AND name MATCHES "^(__cxa_finalize|__gmon_start__|_ITM_.*)$")
    # the toolchain's weak start-up references, resolved or not by libc
  elseif(NOT name MATCHES "^(puts|printf|snprintf|putchar|memcpy|memset|memmove|__stack_chk_fail|__stack_chk_guard|__[a-z]*printf_chk|__mem[a-z]*_chk)$")
    message(FATAL_ERROR "imports ${name}, which is neither a platform call nor a libc output or byte function")
  endif()
endforeach()
if(NOT platform_calls)
  message(FATAL_ERROR "no platform call is left undefined")
endif()
message(STATUS "ABI contract holds: exports ${defined}; NEEDED ${needed}; SONAME ${SONAME}; platform calls ${platform_calls}")
